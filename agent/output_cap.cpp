/*
 * Cuts the middle out of an oversized text, moving the cuts apart so that a UTF-8 character
 * straddling either one is dropped whole.
 */
#include "agent/output_cap.h"

#include <fmt/format.h>

namespace agent {

namespace {

bool is_continuation(char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; }

}  // namespace

std::string cap_output(std::string_view text) {
  if (text.size() <= kCapLimit) return std::string(text);
  size_t head = kCapHead;
  while (head > 0 && is_continuation(text[head])) --head;
  // Past kCapLimit this is at least 22001, beyond any head, so `tail - head` cannot wrap; 50000
  // ASCII bytes give 42000 - 20000 = 22000 omitted.
  size_t tail = text.size() - kCapTail;
  while (tail < text.size() && is_continuation(text[tail])) ++tail;
  const size_t omitted = tail - head;
  std::string notice =
      fmt::format("\n\n…[중간 {} bytes 생략 — 출력이 커서 head/tail 만 표시. 더 좁은 명령/패턴으로 다시 시도하세요]…\n\n", omitted);
  std::string out;
  out.reserve(head + notice.size() + (text.size() - tail));
  out.append(text.substr(0, head));
  out += notice;
  out.append(text.substr(tail));
  return out;
}

}  // namespace agent
