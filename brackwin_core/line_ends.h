#pragma once
// A file's line ends, line by line. The editor edits text whose lines all end in "\n";
// the file on disk may mix "\r\n" and "\n" lines (a lone "\r" is an ordinary character
// of its line). These functions take the ends off when a file is opened, carry them
// across the user's edits and put them back when it is saved, so that a save changes
// only the lines the user changed.
//
//   LinedText opened = split_line_ends(bytes);           // edit opened.text ...
//   auto ends = carry_line_ends(opened.text, opened.ends, edited);
//   std::string to_disk = join_line_ends(edited, ends);

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

namespace brackwin_core::state {

enum class LineEnd : uint8_t { Lf, CrLf };

// Text with "\n" line ends and, for each "\n" of it in order, how that line ended.
struct LinedText {
  std::string text;
  std::vector<LineEnd> ends;
};

// A file's bytes as text with "\n" line ends: every "\r\n" becomes "\n" and is
// remembered as CrLf, every other "\n" as Lf.
LinedText split_line_ends(std::string_view bytes);

// The text with the line ends put back: the i-th "\n" written as `ends[i]`
// ("\n" past the end of `ends`).
std::string join_line_ends(std::string_view text, const std::vector<LineEnd>& ends);

// The ends for each "\n" of `edited`, given the text it was edited from and that
// text's ends. A line found unchanged keeps its own end; a changed line takes the end
// of the old line it replaces, and a line split off another (Enter) the end of the line
// it was split from; a line added where nothing was replaced, or one that now needs an
// end where its old line had none (the last line), takes the end of the line before it,
// else the file's most common end. Unchanged lines are found by a line diff, bounded so
// that a text replaced wholesale costs no more than a few times its length.
std::vector<LineEnd> carry_line_ends(std::string_view old_text, const std::vector<LineEnd>& old_ends,
                                     std::string_view edited);

}  // namespace brackwin_core::state
