// Throughput of the terminal's screen model and of the pty path into it, beside bare
// libvterm (its screen layer, and its parser and state alone, which the screen model
// used to run on) on the same bytes, plus the UI-thread operations on a full scrollback.
//
// Instructions per byte (no hardware counters needed): run this program under
// valgrind --tool=callgrind --toggle-collect='terminal::ScreenModel::feed*' with
// BRACKWIN_BENCH_QUICK=1 --benchmark_filter=ScreenModel/plain/24 --benchmark_min_time=0.001
// and divide the instructions collected by the 1 MiB fed.
//
// After the table, each input's screen-model throughput is given beside libvterm's
// state and screen from the same run, with the ratios.
//
// Inputs are generated at start: BRACKWIN_BENCH_QUICK=1 uses 1 MB each; otherwise
// --input_mb=N (default 16; 100 for the figures on the issue).

#include <malloc.h>
#include <sys/stat.h>
#include <unistd.h>
#include <vterm.h>

#include <benchmark/benchmark.h>
#include <fmt/format.h>

#include <algorithm>
#include <chrono>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <optional>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "terminal/pty_terminal.h"
#include "terminal/screen_model.h"
#include "terminal/term_search.h"

namespace {

namespace fs = std::filesystem;
constexpr size_t kChunk = 8192;

size_t g_input_bytes = 16u << 20;
size_t g_flood_mb = 1024;
fs::path g_dir;

std::string plain_text(size_t size) {
  std::mt19937 rng(1);
  std::string out;
  out.reserve(size + 100);
  while (out.size() < size) {
    size_t len = 40 + rng() % 40;
    for (size_t i = 0; i < len; ++i) out += char(' ' + 1 + rng() % 94);
    out += "\r\n";
  }
  return out;
}

std::string escape_heavy(size_t size) {
  std::mt19937 rng(2);
  std::string out;
  size_t line = 0;
  while (out.size() < size) {
    for (int w = 0; w < 8; ++w) {
      switch (rng() % 3) {
        case 0: out += fmt::format("\x1b[38;5;{}m", rng() % 256); break;
        case 1: out += fmt::format("\x1b[38;2;{};{};{}m", rng() % 256, rng() % 256, rng() % 256); break;
        default: out += "\x1b[1m"; break;
      }
      out += "word";
      out += char('a' + rng() % 26);
      out += "\x1b[0m ";
    }
    out += "\r\n";
    if (++line % 5 == 0) out += fmt::format("\x1b[{};1H\x1b[K", 1 + rng() % 14);
  }
  return out;
}

// Coloured listings as `ls --color` and `git log --color` write them: a few short runs
// of text per line, each in one of the 16 colours, bold now and then.
std::string coloured(size_t size) {
  std::mt19937 rng(4);
  std::string out;
  while (out.size() < size) {
    for (int w = 0; w < 6; ++w) {
      out += fmt::format("\x1b[{};{}m", rng() % 2, 30 + rng() % 8 + (rng() % 2 ? 60 : 0));
      for (size_t n = 4 + rng() % 10; n > 0; --n) out += char('a' + rng() % 26);
      out += "\x1b[0m  ";
    }
    out += "\r\n";
  }
  return out;
}

std::string seq_lines(size_t size) {
  std::string out;
  for (size_t i = 1; out.size() < size; ++i) out += fmt::format("{}\r\n", i);
  return out;
}

std::string hangul(size_t size) {
  std::mt19937 rng(3);
  std::string out;
  while (out.size() < size) {
    for (int i = 0; i < 30; ++i) {
      char32_t cp = 0xAC00 + rng() % 11172;
      out += char(0xE0 | (cp >> 12));
      out += char(0x80 | ((cp >> 6) & 0x3f));
      out += char(0x80 | (cp & 0x3f));
      if (i % 5 == 4) out += ' ';
    }
    out += "\r\n";
  }
  return out;
}

const std::string& input(const std::string& kind) {
  static std::map<std::string, std::string> cache;
  auto it = cache.find(kind);
  if (it != cache.end()) return it->second;
  std::string data = kind == "plain" ? plain_text(g_input_bytes)
                     : kind == "escapes" ? escape_heavy(g_input_bytes)
                     : kind == "coloured" ? coloured(g_input_bytes)
                     : kind == "seq" ? seq_lines(g_input_bytes)
                                     : hangul(g_input_bytes);
  return cache.emplace(kind, std::move(data)).first->second;
}

const char* const kKinds[] = {"plain", "escapes", "coloured", "seq", "hangul"};

void feed_in_chunks(const std::string& data, const std::function<void(const char*, size_t)>& fn) {
  for (size_t off = 0; off < data.size(); off += kChunk) fn(data.data() + off, std::min(kChunk, data.size() - off));
}

void BM_ScreenModel(benchmark::State& state, std::string kind, int rows) {
  const std::string& data = input(kind);
  for (auto _ : state) {
    terminal::ScreenModel model(uint16_t(rows), 80);
    feed_in_chunks(data, [&](const char* p, size_t n) { model.feed(std::string_view(p, n)); });
    benchmark::DoNotOptimize(model.scrollback_len());
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

int noop_pushline(int, const VTermScreenCell*, void*) { return 1; }

void BM_BareLibvterm(benchmark::State& state, std::string kind, int rows) {
  const std::string& data = input(kind);
  static VTermScreenCallbacks callbacks;
  callbacks.sb_pushline = &noop_pushline;
  for (auto _ : state) {
    VTerm* vt = vterm_new(rows, 80);
    vterm_set_utf8(vt, 1);
    VTermScreen* screen = vterm_obtain_screen(vt);
    vterm_screen_set_callbacks(screen, &callbacks, nullptr);
    vterm_screen_enable_altscreen(screen, 1);
    vterm_screen_reset(screen, 1);
    feed_in_chunks(data, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
    vterm_free(vt);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// libvterm's parser and state alone, every callback a no-op: the floor under any grid.
void BM_BareState(benchmark::State& state, std::string kind, int rows) {
  const std::string& data = input(kind);
  static VTermStateCallbacks callbacks;
  callbacks.putglyph = [](VTermGlyphInfo*, VTermPos, void*) { return 1; };
  callbacks.scrollrect = [](VTermRect, int, int, void*) { return 1; };
  callbacks.moverect = [](VTermRect, VTermRect, void*) { return 1; };
  callbacks.erase = [](VTermRect, int, void*) { return 1; };
  for (auto _ : state) {
    VTerm* vt = vterm_new(rows, 80);
    vterm_set_utf8(vt, 1);
    VTermState* vs = vterm_obtain_state(vt);
    vterm_state_set_callbacks(vs, &callbacks, nullptr);
    vterm_state_reset(vs, 1);
    feed_in_chunks(data, [&](const char* p, size_t n) { vterm_input_write(vt, p, n); });
    vterm_free(vt);
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// `cat` of the input as the spawned program, from spawn to the end of its output.
void BM_PtyToScreen(benchmark::State& state, std::string kind, bool opost) {
  const std::string& data = input(kind);
  fs::path file = g_dir / (kind + ".txt");
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << data;
  fs::path script = g_dir / (opost ? "cat.sh" : "cat-raw.sh");
  std::ofstream(script) << "#!/bin/sh\n" << (opost ? "" : "stty -opost\n") << "exec cat \"$BENCH_FILE\"\n";
  ::chmod(script.c_str(), 0755);
  ::setenv("BENCH_FILE", file.c_str(), 1);
  for (auto _ : state) {
    auto term = terminal::PtyTerminal::spawn(script.string(), std::nullopt, 24, 80);
    if (!term.ok()) {
      state.SkipWithError(term.error().chain().c_str());
      return;
    }
    term->wait_reader_finished(std::chrono::minutes(5));
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

// The pty alone: the same `cat`, its output read and dropped.
void BM_PtyOnly(benchmark::State& state, bool opost) {
  const std::string& data = input("plain");
  fs::path file = g_dir / "plain.txt";
  if (!fs::exists(file)) std::ofstream(file, std::ios::binary) << data;
  std::string cmd = fmt::format("script -qfec '{}cat {}' /dev/null > /dev/null", opost ? "" : "stty -opost; ", file.string());
  for (auto _ : state) {
    if (std::system(cmd.c_str()) != 0) {
      state.SkipWithError("script failed");
      return;
    }
  }
  state.SetBytesProcessed(int64_t(state.iterations() * data.size()));
}

terminal::ScreenModel& full_model() {
  static terminal::ScreenModel* model = [] {
    auto* m = new terminal::ScreenModel(14, 80);
    std::string lines;
    for (int i = 0; i < 10100; ++i) {
      lines += fmt::format("\x1b[38;5;{}m{:05} ", i % 256, i);
      for (int w = 0; w < 12; ++w) lines += fmt::format("\x1b[3{}mword{}", w % 8, w);
      lines += "\x1b[0m\r\n";
    }
    m->feed(lines);
    return m;
  }();
  return *model;
}

void BM_Snapshot(benchmark::State& state) {
  auto& m = full_model();
  for (auto _ : state) benchmark::DoNotOptimize(m.snapshot());
}

void BM_HistoryLines(benchmark::State& state) {
  auto& m = full_model();
  for (auto _ : state) benchmark::DoNotOptimize(m.history_lines());
  state.counters["lines"] = double(m.history_lines().size());
}

void BM_TermSearch(benchmark::State& state) {
  auto lines = full_model().history_lines();
  terminal::TermSearch search;
  for (auto _ : state) {
    search.recompute("word7", lines, 14);
    benchmark::DoNotOptimize(search.hits().size());
  }
}

long rss_kb() {
  std::ifstream in("/proc/self/statm");
  long size = 0, resident = 0;
  in >> size >> resident;
  return resident * (sysconf(_SC_PAGESIZE) / 1024);
}

// Every cell in a colour of its own (the most a line can cost), or plain text.
void BM_ScrollbackMemory(benchmark::State& state, bool coloured) {
  for (auto _ : state) {
    // Memory freed by the runs before goes back first, so that reusing it does not
    // hide what the lines take.
    ::malloc_trim(0);
    long before = rss_kb();
    auto* m = new terminal::ScreenModel(14, 80);
    std::string lines;
    for (int i = 0; i < 10014; ++i) {
      for (int c = 0; c < 80; ++c) {
        if (coloured) {
          lines += fmt::format("\x1b[38;5;{}m{}", (i + c) % 256, char('a' + c % 26));
        } else {
          lines += char('a' + (i + c) % 26);
        }
      }
      lines += "\r\n";
    }
    m->feed(lines);
    lines.clear();
    lines.shrink_to_fit();
    state.counters["scrollback_MB"] = double(rss_kb() - before) / 1024.0;
    state.counters["lines"] = double(m->scrollback_len());
    delete m;
  }
}

// write() on the UI thread while the program reads nothing: it only queues. Timed by
// hand around the call alone; spawn and drop stay outside.
// The reader holds the screen lock while one chunk is fed: its p99 with `seq` output.
void BM_LockHoldPerChunk(benchmark::State& state) {
  const std::string& data = input("seq");
  std::vector<double> us;
  for (auto _ : state) {
    terminal::ScreenModel model(14, 80);
    us.clear();
    feed_in_chunks(data, [&](const char* p, size_t n) {
      auto start = std::chrono::steady_clock::now();
      model.feed(std::string_view(p, n));
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
    });
  }
  std::sort(us.begin(), us.end());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
}

// How long the UI thread waits for the screen while `yes` floods the session: a call
// that does almost nothing under the lock, once a millisecond, for the whole flood
// (--flood_mb, default 1024; 8 in quick mode).
void BM_UiLockWaitDuringFlood(benchmark::State& state) {
  fs::path script = g_dir / "flood.sh";
  std::ofstream(script) << "#!/bin/sh\nyes | head -c " << (g_flood_mb << 20) << "\n";
  ::chmod(script.c_str(), 0755);
  std::vector<double> us;
  for (auto _ : state) {
    auto term = terminal::PtyTerminal::spawn(script.string(), std::nullopt, 40, 160);
    if (!term.ok()) {
      state.SkipWithError(term.error().chain().c_str());
      return;
    }
    us.clear();
    while (!term->reader_finished()) {
      auto start = std::chrono::steady_clock::now();
      benchmark::DoNotOptimize(term->scroll_offset());
      us.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - start).count());
      std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
  }
  std::sort(us.begin(), us.end());
  if (us.empty()) return;
  state.counters["waits"] = double(us.size());
  state.counters["p50_us"] = us[us.size() / 2];
  state.counters["p99_us"] = us[std::min(us.size() - 1, us.size() * 99 / 100)];
  state.counters["max_us"] = us.back();
}

void BM_Write5MiB(benchmark::State& state) {
  fs::path script = g_dir / "sleep.sh";
  std::ofstream(script) << "#!/bin/sh\nexec sleep 100\n";
  ::chmod(script.c_str(), 0755);
  std::string data(5u << 20, 'x');
  for (auto _ : state) {
    auto term = terminal::PtyTerminal::spawn(script.string(), std::nullopt, 14, 80);
    if (!term.ok()) {
      state.SkipWithError("spawn failed");
      return;
    }
    std::optional<terminal::PtyTerminal> session(std::move(term).value());
    session->set_hangup_grace(std::chrono::milliseconds(2000));
    auto start = std::chrono::steady_clock::now();
    session->write(data);
    auto took = std::chrono::steady_clock::now() - start;
    state.SetIterationTime(std::chrono::duration<double>(took).count());
    auto drop_start = std::chrono::steady_clock::now();
    session.reset();
    state.counters["drop_us"] = std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - drop_start).count();
  }
}

// The console table, then each input's screen-model throughput beside libvterm's from
// the same run: the ratio is what the figures are compared by, as the load on a shared
// machine moves both sides alike. With repetitions the medians are compared.
class RatioReporter : public benchmark::ConsoleReporter {
 public:
  // In colour on a terminal only, as the library's own reporter is by default.
  RatioReporter() : benchmark::ConsoleReporter(::isatty(STDOUT_FILENO) ? OO_Color : OO_None) {}
  void ReportRuns(const std::vector<Run>& reports) override {
    benchmark::ConsoleReporter::ReportRuns(reports);
    for (const Run& run : reports) {
      if (run.error_occurred) continue;
      if (run.run_type == Run::RT_Aggregate && run.aggregate_name != "median") continue;
      auto rate = run.counters.find("bytes_per_second");
      if (rate == run.counters.end()) continue;
      // "ScreenModel/plain/24x80" or, aggregated, "ScreenModel/plain/24x80_median".
      std::string name = run.run_name.function_name;
      size_t slash = name.find('/');
      if (slash == std::string::npos) continue;
      rates_[name.substr(slash + 1)][name.substr(0, slash)] = rate->second.value;
    }
  }
  void Finalize() override {
    benchmark::ConsoleReporter::Finalize();
    bool header = false;
    for (const auto& [input, by_engine] : rates_) {
      auto ours = by_engine.find("ScreenModel");
      auto state = by_engine.find("BareState");
      auto screen = by_engine.find("BareLibvterm");
      if (ours == by_engine.end() || state == by_engine.end()) continue;
      if (!header) {
        GetOutputStream() << "\nScreenModel beside libvterm in this run:\n";
        header = true;
      }
      GetOutputStream() << fmt::format("  {:<16} {:7.1f} MiB/s; state alone {:6.1f} MiB/s ({:.2f}x)", input,
                                       ours->second / 1048576, state->second / 1048576, ours->second / state->second);
      if (screen != by_engine.end()) {
        GetOutputStream() << fmt::format("; screen {:6.1f} MiB/s ({:.2f}x)", screen->second / 1048576,
                                         ours->second / screen->second);
      }
      GetOutputStream() << "\n";
    }
  }

 private:
  std::map<std::string, std::map<std::string, double>> rates_;  // input, engine: bytes a second
};

}  // namespace

int main(int argc, char** argv) {
  bool quick = std::getenv("BRACKWIN_BENCH_QUICK") != nullptr;
  std::vector<char*> args;
  for (int i = 0; i < argc; ++i) {
    if (std::strncmp(argv[i], "--input_mb=", 11) == 0) {
      g_input_bytes = size_t(std::atol(argv[i] + 11)) << 20;
    } else if (std::strncmp(argv[i], "--flood_mb=", 11) == 0) {
      g_flood_mb = size_t(std::atol(argv[i] + 11));
    } else {
      args.push_back(argv[i]);
    }
  }
  if (quick) {
    g_input_bytes = 1u << 20;
    g_flood_mb = 8;
  }
  char tmpl[] = "/tmp/terminal-bench-XXXXXX";
  g_dir = ::mkdtemp(tmpl);

  // First, so that the resident-size difference is not hidden by memory freed earlier.
  benchmark::RegisterBenchmark("ScrollbackMemory/10000x80", BM_ScrollbackMemory, true)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("ScrollbackMemory/plain/10000x80", BM_ScrollbackMemory, false)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond);
  for (const char* kind : kKinds) {
    for (int rows : {14, 24}) {
      if (quick && rows == 14) continue;
      benchmark::RegisterBenchmark(fmt::format("ScreenModel/{}/{}x80", kind, rows).c_str(), BM_ScreenModel, kind, rows)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(fmt::format("BareLibvterm/{}/{}x80", kind, rows).c_str(), BM_BareLibvterm, kind, rows)
          ->Unit(benchmark::kMillisecond);
      benchmark::RegisterBenchmark(fmt::format("BareState/{}/{}x80", kind, rows).c_str(), BM_BareState, kind, rows)
          ->Unit(benchmark::kMillisecond);
    }
    for (bool opost : {true, false}) {
      if (quick && (std::string(kind) != "plain" || !opost)) continue;
      benchmark::RegisterBenchmark(fmt::format("PtyToScreen/{}/{}", kind, opost ? "opost" : "-opost").c_str(),
                                   BM_PtyToScreen, kind, opost)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  if (!quick && std::system("command -v script > /dev/null") == 0) {
    for (bool opost : {true, false}) {
      benchmark::RegisterBenchmark(fmt::format("PtyOnly/plain/{}", opost ? "opost" : "-opost").c_str(), BM_PtyOnly, opost)
          ->Unit(benchmark::kMillisecond)->UseRealTime();
    }
  }
  benchmark::RegisterBenchmark("Snapshot/14x80", BM_Snapshot)->Unit(benchmark::kMicrosecond);
  benchmark::RegisterBenchmark("HistoryLines/10000", BM_HistoryLines)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("TermSearch/10000", BM_TermSearch)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("LockHoldPerChunk/seq/14x80", BM_LockHoldPerChunk)->Iterations(1)->Unit(benchmark::kMillisecond);
  benchmark::RegisterBenchmark("UiLockWaitDuringFlood/yes", BM_UiLockWaitDuringFlood)
      ->Iterations(1)
      ->Unit(benchmark::kMillisecond)
      ->UseRealTime();
  benchmark::RegisterBenchmark("Write5MiB", BM_Write5MiB)->Unit(benchmark::kMicrosecond)->UseManualTime()->Iterations(quick ? 1 : 5);

  bool other_format = false;
  for (char* arg : args) other_format |= std::strncmp(arg, "--benchmark_format", 18) == 0;
  int n = int(args.size());
  benchmark::Initialize(&n, args.data());
  if (other_format) {
    benchmark::RunSpecifiedBenchmarks();
  } else {
    RatioReporter reporter;
    benchmark::RunSpecifiedBenchmarks(&reporter);
  }
  benchmark::Shutdown();
  fs::remove_all(g_dir);
  return 0;
}
