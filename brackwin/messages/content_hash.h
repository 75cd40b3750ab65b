#pragma once
// Content hashes that key the render caches: SipHash-1-3 with both key halves zero,
// fed incrementally so that lists hash without being copied into one buffer. A text is
// its UTF-8 bytes then one byte 0xFF; a list is its element count as an unsigned
// 64-bit little-endian number, then each element in order.
//
// It is the hash behind session ids in the stored records; this hasher takes whole
// 8-byte blocks at a time, since every shown text is hashed on every frame.
//
// The keys are public (anyone can compute them), so a map holding them must not use
// them as its bucket hash unmixed; see GenCache.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "base/siphash.h"
#include "brackwin/messages/segments.h"

namespace brackwin {



// Feeds texts and lists in the content-hash encoding.
class ContentHasher {
 public:
  ContentHasher& text(std::string_view s);
  ContentHasher& count(uint64_t n);  // a list's length, or any unsigned 64-bit number
  ContentHasher& byte(uint8_t b);
  ContentHasher& texts(const std::vector<std::string>& list);
  uint64_t finish() const { return sip_.finish(); }

 private:
  base::SipHash13 sip_;
};

// Key of a text in the parsed-segments and rendered-texts caches.
uint64_t text_key(std::string_view text);

// Key of a table in the tables cache: the header list, then the rows as a list of
// lists. The aligns do not enter: they change nothing in the table's text.
uint64_t table_key(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows);

// Key of a list segment's display form in the rendered-texts cache: the byte 1, then
// the items (count, then each item's indent as unsigned 64-bit, marker and text).
uint64_t list_key(const std::vector<ListItem>& items);

}  // namespace brackwin
