#pragma once
// UTF-8 text handling. Text positions everywhere are byte offsets into UTF-8 text on
// character boundaries; whitespace means the Unicode White_Space property.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

namespace base::utf8 {

bool is_valid(std::string_view s);

// True when every byte is below 0x80 (a text that needs no decoding at all).
bool is_ascii(std::string_view s);

// True at 0, at s.size(), and before the lead byte of every character. Invalid bytes
// are split as lossy decoding splits them: each maximal invalid subpart (e.g. a
// 3-byte sequence cut short after 2 bytes, or one stray byte) is one character.
bool is_boundary(std::string_view s, size_t offset);

// The boundary after / before `offset` (clamped to [0, size]).
size_t next_boundary(std::string_view s, size_t offset);
size_t prev_boundary(std::string_view s, size_t offset);

// The nearest boundary at or below / at or above `offset`.
size_t floor_boundary(std::string_view s, size_t offset);
size_t ceil_boundary(std::string_view s, size_t offset);

// Decodes the character starting at `offset`; an invalid sequence gives U+FFFD and
// `len` covers its maximal invalid subpart.
char32_t decode_at(std::string_view s, size_t offset, size_t* len = nullptr);
void append(std::string& out, char32_t cp);
std::string encode(char32_t cp);

// Valid UTF-8 with one U+FFFD per maximal invalid subpart.
std::string lossy(std::string_view bytes);

// Number of characters (code points; an invalid subpart counts as one).
size_t char_count(std::string_view s);
// Byte offset of the n-th character (s.size() when past the end).
size_t offset_of_char(std::string_view s, size_t n);

// UTF-16 code units before the byte offset, and the byte offset of a UTF-16 offset
// (clamped; a UTF-16 offset inside a surrogate pair maps to the pair's start).
size_t utf16_offset(std::string_view s, size_t byte_offset);
size_t byte_offset_from_utf16(std::string_view s, size_t utf16_offset);
std::u16string to_utf16(std::string_view s);
std::string from_utf16(std::u16string_view s);

// The Unicode White_Space property.
bool is_whitespace(char32_t cp);
std::string_view trim(std::string_view s);
std::string_view trim_start(std::string_view s);
std::string_view trim_end(std::string_view s);

// Full Unicode lowercase mapping of one character (may give several characters; no
// context rules such as final sigma), through ICU.
std::u32string to_lower_full(char32_t cp);
std::string to_lower(std::string_view s);
// Full Unicode uppercase mapping, likewise ("ß" gives "SS").
std::u32string to_upper_full(char32_t cp);
std::string to_upper(std::string_view s);
bool is_lowercase(char32_t cp);
bool is_uppercase(char32_t cp);
bool is_alphanumeric(char32_t cp);
// A character of a right-to-left script: Hebrew to N'Ko and the extended Arabic
// blocks, their presentation forms, and those beyond the first plane.
bool is_right_to_left(char32_t cp);
// Whether any character of `s` is of a right-to-left script (invalid bytes count as
// U+FFFD).
bool has_right_to_left(std::string_view s);

// Columns a character takes in a terminal's cell grid, as the programs writing to it
// count them: 0 for combining marks, format characters and Hangul medial and final
// jamo (joined to the character before), 2 for East Asian Wide and Fullwidth
// characters (which include the emoji shown as pictures), else 1. Controls count 1;
// the caller handles them before asking.
int cell_width(char32_t cp);

}  // namespace base::utf8
