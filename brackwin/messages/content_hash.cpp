/*
 * Feeds texts, tables and lists into one running hash state to get 64-bit cache keys, so the order
 * of the calls is part of the key.
 */
#include "brackwin/messages/content_hash.h"

namespace brackwin {

ContentHasher& ContentHasher::text(std::string_view s) {
  sip_.update(s);
  // The byte 0xFF never occurs in valid UTF-8, so it marks where a text ends: "ab","c" and
  // "a","bc" hash as different streams.
  sip_.update_byte(0xFF);
  return *this;
}

ContentHasher& ContentHasher::count(uint64_t n) {
  unsigned char le[8];
  // Shifting gives the same byte order on every machine: 258 is fed as 2, 1 and six zeros.
  for (int i = 0; i < 8; ++i) le[i] = static_cast<unsigned char>(n >> (8 * i));
  sip_.update(le, sizeof le);
  return *this;
}

ContentHasher& ContentHasher::byte(uint8_t b) {
  sip_.update_byte(b);
  return *this;
}

ContentHasher& ContentHasher::texts(const std::vector<std::string>& list) {
  count(list.size());
  for (const auto& s : list) text(s);
  return *this;
}

uint64_t text_key(std::string_view text) { return ContentHasher().text(text).finish(); }

uint64_t table_key(const std::vector<std::string>& header,
                   const std::vector<std::vector<std::string>>& rows) {
  ContentHasher h;
  h.texts(header);
  h.count(rows.size());
  for (const auto& row : rows) h.texts(row);
  return h.finish();
}

uint64_t list_key(const std::vector<ListItem>& items) {
  ContentHasher h;
  h.byte(1);
  h.count(items.size());
  for (const auto& item : items) {
    h.count(item.indent);
    h.text(item.marker);
    h.text(item.text);
  }
  return h.finish();
}

}  // namespace brackwin
