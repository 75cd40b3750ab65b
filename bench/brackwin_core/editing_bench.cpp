// The editing model's hot paths: one keystroke into the largest editable file (a
// 400,000-byte buffer, its undo step included), the message search over
// 2,000 messages of 2 KB, the palette and slash matching, and the input method's
// offset conversions over a 400 KB text. BRACKWIN_BENCH_QUICK=1 uses a tenth of the
// sizes.

#include <benchmark/benchmark.h>

#include <cstdlib>
#include <string>

#include "brackwin_core/editbuffer.h"
#include "brackwin_core/state.h"

namespace {

using brackwin_core::editbuffer::EditBuffer;
using brackwin_core::state::AppState;
using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// Integer division: 400000 becomes 40000 and 2000 becomes 200 in a quick run.
size_t scaled(size_t full) { return quick() ? full / 10 : full; }

std::string source_text(size_t size) {
  const std::string line = "    let value = compute(alpha, beta); // 값을 계산한다\n";
  std::string text;
  while (text.size() < size) text += line;
  // The cut is by bytes and can fall inside a three-byte Korean character, which the next steps
  // remove.
  text.resize(size);
  // Keep the end on a character boundary.
  while (!text.empty() && (static_cast<unsigned char>(text.back()) & 0xC0) == 0x80) text.pop_back();
  // With the continuation bytes gone, a lead byte left at the end has nothing to lead. A cut after
  // EA B0 of the character EA B0 92 drops B0 above and EA here. A complete character at the end
  // goes the same way, so the result can be up to three bytes short of `size`.
  if (!text.empty() && static_cast<unsigned char>(text.back()) >= 0xC0) text.pop_back();
  return text;
}

// A buffer whose undo list is already full, so each edit also drops the oldest state.
EditBuffer full_buffer(size_t size) {
  EditBuffer b(source_text(size));
  // Editing in the middle leaves about half the text after the caret, which an edit has to shift.
  b.move_to(b.text.size() / 2, false);
  for (size_t i = 0; i < brackwin_core::editbuffer::kUndoLimit; ++i) b.insert("x");
  return b;
}

void report_undo_memory(benchmark::State& state, const EditBuffer& b) {
  size_t bytes = 0;
  // Capacity counts what the strings have reserved, not just the bytes they hold. This runs after
  // the timed loop and so adds nothing to the figure.
  for (const auto& s : b.undo_stack) bytes += s.removed.capacity() + s.inserted.capacity() + sizeof(s);
  state.counters["undo_MB"] = static_cast<double>(bytes) / (1024.0 * 1024.0);
  state.counters["undo_states"] = static_cast<double>(b.undo_stack.size());
}

void BM_Insert(benchmark::State& state) {
  EditBuffer b = full_buffer(scaled(400000));
  for (auto _ : state) {
    b.insert("y");
    benchmark::DoNotOptimize(b.text.data());
  }
  report_undo_memory(state, b);
}
BENCHMARK(BM_Insert)->Unit(benchmark::kMicrosecond);

void BM_DeleteBackward(benchmark::State& state) {
  EditBuffer b = full_buffer(scaled(400000));
  // With S bytes of source and K = kUndoLimit inserts, the caret starts near S/2 + K and the floor
  // is S/2 + K/2. About K/2 deletes, each taking one of the inserted x's, therefore run before the
  // buffer is rebuilt off the clock. The floor stays valid because each rebuilt buffer has the
  // same size.
  const size_t floor = b.text.size() / 2;
  for (auto _ : state) {
    if (b.caret() < floor) {
      state.PauseTiming();
      b = full_buffer(scaled(400000));
      state.ResumeTiming();
    }
    b.delete_backward();
    benchmark::DoNotOptimize(b.text.data());
  }
  report_undo_memory(state, b);
}
BENCHMARK(BM_DeleteBackward)->Unit(benchmark::kMicrosecond);

void BM_SearchMatches(benchmark::State& state) {
  AppState s;
  const size_t count = scaled(2000);
  std::string body;
  while (body.size() < 2048) body += "The build failed in module 빌드 because of a Missing Header. ";
  body.resize(2048);
  for (size_t i = 0; i < count; ++i) {
    s.messages.push_back(ChatMessage{i % 2 ? ChatRole::User : ChatRole::Assistant,
                                     body + (i % 100 == 0 ? " needle" : "")});
  }
  // The stored word is lower case with no space after it, so the search must trim the query and
  // ignore case to find it.
  s.search_query = " Needle ";
  for (auto _ : state) {
    auto m = s.search_matches();
    // Rounded up because index 0 also holds the word: 2000 messages give 20 matches, and 200 give
    // 2.
    if (m.size() != (count + 99) / 100) state.SkipWithError("wrong match count");
    benchmark::DoNotOptimize(m);
  }
}
BENCHMARK(BM_SearchMatches)->Unit(benchmark::kMillisecond);

void BM_PaletteMatches(benchmark::State& state) {
  AppState s;
  s.palette_query = "토글";
  for (auto _ : state) benchmark::DoNotOptimize(s.palette_matches());
}
BENCHMARK(BM_PaletteMatches)->Unit(benchmark::kMicrosecond);

void BM_SlashMatches(benchmark::State& state) {
  AppState s;
  s.set_draft("/re");
  for (auto _ : state) benchmark::DoNotOptimize(s.slash_matches());
}
BENCHMARK(BM_SlashMatches)->Unit(benchmark::kMicrosecond);

void BM_ImeOffsets(benchmark::State& state) {
  AppState s;
  // The emoji takes four bytes in UTF-8 but two units in UTF-16, and a Korean character three
  // bytes but one unit, so the two offsets differ.
  s.set_draft(source_text(scaled(400000)) + "😀");
  const size_t end = s.draft.size();
  for (auto _ : state) {
    // Converting at the very end makes both directions cover the whole text, the second starting
    // from the first one's result.
    const size_t u = s.ime_utf16_from_utf8(end);
    benchmark::DoNotOptimize(s.ime_utf8_from_utf16(u));
  }
}
BENCHMARK(BM_ImeOffsets)->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
