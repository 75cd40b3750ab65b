#include "brackwin_core/suggest.h"

#include "base/utf8.h"

namespace brackwin_core::suggest {

namespace {

constexpr std::string_view kMarker = "\xE2\x9F\xA6suggest";  // ⟦suggest
constexpr std::string_view kOpen = "\xE2\x9F\xA6";          // ⟦
constexpr std::string_view kClose = "\xE2\x9F\xA7";         // ⟧
constexpr std::string_view kEnd = "\xE2\x9F\xA6/suggest\xE2\x9F\xA7";
constexpr size_t kMaxChars = 80;

// Whitespace runs become one space; leading and trailing whitespace is dropped.
std::string fold_whitespace(std::string_view piece) {
  std::string out;
  bool pending_space = false;
  size_t i = 0;
  while (i < piece.size()) {
    size_t len = 1;
    const char32_t cp = base::utf8::decode_at(piece, i, &len);
    if (base::utf8::is_whitespace(cp)) {
      pending_space = !out.empty();
    } else {
      if (pending_space) out.push_back(' ');
      pending_space = false;
      out.append(piece.substr(i, len));
    }
    i += len;
  }
  return out;
}

}  // namespace

SplitAnswer split_suggestions(std::string_view text) {
  SplitAnswer out;
  const size_t at = text.rfind(kMarker);
  if (at == std::string_view::npos) {
    out.text = std::string(base::utf8::trim_end(text));
    return out;
  }
  out.text = std::string(base::utf8::trim_end(text.substr(0, at)));

  std::string_view rest = text.substr(at + kMarker.size());
  if (rest.starts_with(kClose) || rest.starts_with(kOpen)) rest.remove_prefix(kClose.size());

  size_t end = rest.find(kEnd);
  if (end == std::string_view::npos) end = rest.find("\xE2\x9F\xA7\xE2\x9F\xA7");
  if (end == std::string_view::npos) end = rest.rfind(kClose);
  const std::string_view region = end == std::string_view::npos ? rest : rest.substr(0, end);

  size_t start = 0;
  while (start <= region.size()) {
    size_t bar = region.find('|', start);
    if (bar == std::string_view::npos) bar = region.size();
    std::string item = fold_whitespace(region.substr(start, bar - start));
    start = bar + 1;
    if (item.empty()) continue;
    item.resize(base::utf8::offset_of_char(item, kMaxChars));
    out.suggestions.push_back(std::move(item));
    break;
  }
  return out;
}

}  // namespace brackwin_core::suggest
