// The editor's save of the largest editable file (400,000 bytes, one character typed):
// the bytes with each line's end, and their write to disk through a temporary file or,
// where the folder refuses one, in place, flushed as the editor flushes. The file lives
// in a temporary folder (tmpfs on most machines: the figure is the program's cost, not
// the disk's). BRACKWIN_BENCH_QUICK=1 uses a tenth of the size.

#include <benchmark/benchmark.h>

#include <errno.h>

#include <cstdlib>
#include <string>

#include "base/file_io.h"
#include "brackwin_core/file_editor.h"
#include "testsupport/testsupport.h"

namespace {

using brackwin_core::state::FileEditor;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q != nullptr && *q != '\0' && *q != '0';
}

// Source lines of `size` bytes in all; every third line ends in "\r\n" when `mixed`.
std::string file_bytes(size_t size, bool mixed) {
  std::string text;
  for (size_t line = 0; text.size() < size; ++line) {
    text += "    let value = compute(alpha, beta); // value computed here";
    text += mixed && line % 3 == 0 ? "\r\n" : "\n";
  }
  return text;
}

size_t size() { return quick() ? 40000 : 400000; }

// The editor's bytes of a file with one character typed in its middle line.
void BM_SaveBytes(benchmark::State& state) {
  FileEditor editor = FileEditor::create("f", "/nowhere/f", file_bytes(size(), state.range(0) != 0), false);
  editor.buffer.move_to(editor.buffer.text.size() / 2, false);
  editor.buffer.insert("x");
  for (auto _ : state) benchmark::DoNotOptimize(editor.bytes_to_save());
}
BENCHMARK(BM_SaveBytes)->Arg(0)->Arg(1)->ArgName("mixed")->Unit(benchmark::kMicrosecond);

// The write, as the editor saves: flushed to the disk.
void BM_SaveUserFile(benchmark::State& state) {
  testsupport::TempDir dir;
  const auto path = dir / "f.txt";
  const std::string bytes = file_bytes(size(), false);
  testsupport::write_file(path, bytes);
  base::ReplaceOptions options{.sync = true, .create_temp = nullptr};
  if (state.range(0) != 0) {
    options.create_temp = [](int, const char*, mode_t) {
      errno = EACCES;
      return -1;
    };
  }
  for (auto _ : state) {
    if (!base::save_user_file(path, bytes, options).ok()) state.SkipWithError("save failed");
  }
}
BENCHMARK(BM_SaveUserFile)->Arg(0)->Arg(1)->ArgName("in_place")->Unit(benchmark::kMicrosecond);

}  // namespace

BENCHMARK_MAIN();
