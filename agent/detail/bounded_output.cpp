/*
 * Keeps a bounded head and tail of a byte stream, decoded as UTF-8, and joins two such streams
 * into one capped text. feed passes complete characters to append_decoded, which updates size_,
 * head_ and tail_ together; capped_combination then works from those three alone. Call finish on
 * both streams before combining them, since bytes still in pending_ are in none of the three.
 */
#include "agent/detail/bounded_output.h"

#include <algorithm>

#include <fmt/format.h>

#include "agent/output_cap.h"
#include "base/utf8.h"

namespace agent::detail {

namespace {

// Bytes that cannot lead a longer character, such as C0 or F5, count as 1, so feed does not wait
// for more after them.
size_t sequence_length(unsigned char lead) {
  if (lead >= 0xC2 && lead <= 0xDF) return 2;
  if (lead >= 0xE0 && lead <= 0xEF) return 3;
  if (lead >= 0xF0 && lead <= 0xF4) return 4;
  return 1;
}

}  // namespace

void BoundedText::feed(std::string_view bytes) {
  std::string joined;
  if (!pending_.empty()) {
    joined = pending_ + std::string(bytes);
    pending_.clear();
    bytes = joined;
  }
  // Hold back a character cut short by the read; a lead byte always starts a new
  // character, so decoding in pieces equals decoding in one.
  size_t cut = bytes.size();
  // For a read ending in E2 82, the first two bytes of a three-byte character, the loop passes
  // over 82, finds E2 at back = 2, and 3 > 2 moves both into pending_. Three steps are enough
  // because a character has at most four bytes.
  for (size_t back = 1; back <= 3 && back <= bytes.size(); ++back) {
    unsigned char c = static_cast<unsigned char>(bytes[bytes.size() - back]);
    if ((c & 0xC0) == 0x80) continue;
    if (sequence_length(c) > back) cut = bytes.size() - back;
    break;
  }
  pending_.assign(bytes.substr(cut));
  std::string_view ready = bytes.substr(0, cut);
  if (base::utf8::is_ascii(ready) || base::utf8::is_valid(ready)) {
    append_decoded(ready);
  } else {
    append_decoded(base::utf8::lossy(ready));
  }
}

void BoundedText::finish() {
  if (pending_.empty()) return;
  std::string rest = base::utf8::lossy(pending_);
  pending_.clear();
  append_decoded(rest);
}

void BoundedText::append_decoded(std::string_view text) {
  size_ += text.size();
  // Bytes stop entering head_ only once it is full, so size_ equals head_.size() exactly while
  // nothing has been left out; whole() relies on that.
  if (head_.size() < kHead) head_.append(text.substr(0, kHead - head_.size()));
  tail_.append(text.size() > kTail ? text.substr(text.size() - kTail) : text);
  // Trimming waits for four times kTail so that the buffer is not shifted on each append; tail()
  // hides the surplus.
  if (tail_.size() > 4 * kTail) tail_.erase(0, tail_.size() - kTail);
}

std::string_view BoundedText::tail() const {
  std::string_view t = tail_;
  return t.size() > kTail ? t.substr(t.size() - kTail) : t;
}

char BoundedText::last_byte() const { return tail_.empty() ? '\0' : tail_.back(); }

std::string capped_combination(const BoundedText& out, const BoundedText& err, std::string_view note) {
  const bool separator = err.size() > 0 && out.size() > 0 && out.last_byte() != '\n';
  const std::string_view sep = separator ? "\n" : "";
  const uint64_t total = out.size() + sep.size() + err.size() + note.size();
  if (total <= kCapLimit) {
    // Both streams are shorter than the cap, so both are whole.
    std::string all = out.head();
    all.append(sep);
    all += err.head();
    all.append(note);
    return cap_output(all);
  }
  // The cap looks at the first kCapHead + 1 bytes and the last kCapTail bytes only.
  const size_t need_head = kCapHead + 1;
  std::string prefix = out.head().substr(0, need_head);
  if (prefix.size() < need_head && out.whole()) {
    prefix.append(sep);
    prefix += err.head().substr(0, need_head);
    if (prefix.size() < need_head && err.whole()) prefix.append(note);
  }
  prefix.resize(std::min(prefix.size(), need_head));

  std::string suffix(note);
  auto prepend = [&](std::string_view piece) {
    if (suffix.size() >= kCapTail) return;
    size_t want = kCapTail - suffix.size();
    suffix.insert(0, piece.size() > want ? piece.substr(piece.size() - want) : piece);
  };
  prepend(err.tail());
  if (err.size() + note.size() < kCapTail) {
    prepend(sep);
    prepend(out.tail());
  }
  if (suffix.size() > kCapTail) suffix.erase(0, suffix.size() - kCapTail);

  auto is_continuation = [](char c) { return (static_cast<unsigned char>(c) & 0xC0) == 0x80; };
  // prefix holds one byte past the cut, which shows whether the cut would split a character. If
  // so, head steps back and the whole character is left out.
  size_t head = kCapHead;
  while (head > 0 && is_continuation(prefix[head])) --head;
  size_t skip = 0;  // forward steps of the tail's start
  while (skip < suffix.size() && is_continuation(suffix[skip])) ++skip;
  // total - kCapTail is where suffix starts in the joined text, so the distance from head counts
  // the bytes shown in neither part, including those dropped at the two cuts.
  const uint64_t tail_start = total - kCapTail + skip;
  const uint64_t omitted = tail_start - head;
  std::string result = prefix.substr(0, head);
  // The cap's own notice, with the count of bytes left out.
  std::string notice = fmt::format(
      "\n\n…[중간 {} bytes 생략 — 출력이 커서 head/tail 만 표시. 더 좁은 명령/패턴으로 다시 시도하세요]…\n\n", omitted);
  result += notice;
  result += suffix.substr(skip);
  return result;
}

}  // namespace agent::detail
