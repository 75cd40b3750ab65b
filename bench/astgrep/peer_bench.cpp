// Whole searches beside the pinned command-line structural search tool (npm
// `@ast-grep/cli` 0.51.1, a development dependency used only here), on the same trees in
// the same run:
//   - TypeScript/JavaScript under node_modules: `console.log($$$)`, `$A.then($B)`;
//   - the C (.h) and C++ (.hpp, .hxx) headers under /usr/include: `return $A;`,
//     `if ($A) { $$$ }`;
//   - the system Python's standard library: `print($$$)`;
//   - a C code base named by BRACKWIN_BENCH_C_TREE (the figures of record use the source
//     of Debian's redis package, `apt-get source redis`): `$A = zmalloc($B);` and the
//     nested `if ($A) { $$$ }`, of which each side reports the outer matches only.
//     Without the variable these cases are skipped.
// Wall time of the whole search, walk and reads included: ours through search_files
// with the agent tool's walker, with every core and with one worker; the peer as a
// child process with its default thread count and with `-j 1`, its output discarded.
// Each measurement is the best of a few runs, interleaved so that a busy machine
// slows both sides alike. Counters: times in ms, ratios (ours / peer; the target is
// <= 1), matches and files of both. The one-thread runs also give processor time,
// which a machine busy with other work disturbs far less than wall time. The peer's counts come from one more run with
// JSON output, and its file count from its own summary; peer_outer counts them as ours
// are (outer matches, one per line). same_hits is 1 when that count is ours; the run
// exits non-zero when they differ on a case that must agree (the leaf patterns over the
// standard library and the C code base).
//
// Also: a search that reaches the agent tool's 100-result limit on a tree of 20,000
// small files.
//
// In quick mode (BRACKWIN_BENCH_QUICK=1) the trees are small and each side runs once.

#include <benchmark/benchmark.h>
#include <fmt/format.h>
#include <sys/resource.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <map>
#include <set>
#include <optional>
#include <string>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/language_files.h"
#include "astgrep/search_files.h"
#include "base/json.h"
#include "base/process.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using astgrep::lang::Lang;
using Clock = std::chrono::steady_clock;

bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

fs::path peer_binary() {
  return testsupport::source_dir() / "node_modules" / "@ast-grep" / "cli-linux-x64-gnu" / "ast-grep";
}

// The peer maps .js files to its JavaScript grammar and .tsx to its TSX grammar; this
// makes it parse them with the TypeScript grammar, as we do, so both search the same
// files with the same grammar.
fs::path peer_config() {
  static testsupport::TempDir dir;
  static const fs::path path = [] {
    fs::path p = dir / "sgconfig.yml";
    testsupport::write_file(
        p, "ruleDirs: []\nlanguageGlobs:\n  typescript: [\"*.js\", \"*.jsx\", \"*.mjs\", \"*.cjs\", \"*.tsx\"]\n");
    return p;
  }();
  return path;
}

struct Case {
  std::string name;
  Lang lang;
  std::string peer_lang;
  std::string pattern;
  fs::path root;
  // True where both must find the same matches. Elsewhere the counts are shown but fail
  // nothing: our matching rules knowingly differ from the peer's on some code (a pattern
  // child skips the nodes it does not match, comments and preprocessor lines among them;
  // a lone expression is an expression statement), which these trees hold.
  bool same_hits = false;
};

// The standard library of the system's Python: the highest python3.N under /usr/lib
// that holds os.py.
fs::path python_stdlib() {
  fs::path best;
  int best_minor = -1;
  std::error_code ec;
  for (const auto& e : fs::directory_iterator("/usr/lib", ec)) {
    const std::string name = e.path().filename().string();
    if (!name.starts_with("python3.") || !fs::exists(e.path() / "os.py")) continue;
    const int minor = std::atoi(name.c_str() + 8);
    if (minor > best_minor) {
      best_minor = minor;
      best = e.path();
    }
  }
  return best;
}

fs::path c_tree() {
  const char* dir = std::getenv("BRACKWIN_BENCH_C_TREE");
  return dir && *dir ? fs::path(dir) : fs::path();
}

struct Timed {
  double ms = 0;
  double cpu_ms = 0;  // processor time, user and system, of every thread
  size_t matches = 0;
  size_t files = 0;
};

// Processor time used so far by this process or by its reaped children, in ms.
double cpu_ms(int who) {
  rusage u{};
  getrusage(who, &u);
  auto ms = [](const timeval& t) { return t.tv_sec * 1e3 + t.tv_usec / 1e3; };
  return ms(u.ru_utime) + ms(u.ru_stime);
}

Timed ours(const Case& c, size_t workers, size_t limit = SIZE_MAX) {
  const double cpu = cpu_ms(RUSAGE_SELF);
  auto start = Clock::now();
  auto found = astgrep::search_files(
      c.pattern, c.lang.language(),
      astgrep::language_files(c.root, c.lang, [](const base::WalkEntry& e) { return std::string(e.rel); }),
      {workers, limit}, nullptr);
  std::chrono::duration<double, std::milli> took = Clock::now() - start;
  return Timed{took.count(), cpu_ms(RUSAGE_SELF) - cpu, found.matches.size(), found.files};
}

base::process::Command peer_command(const Case& c, std::optional<int> threads) {
  base::process::Command cmd({peer_binary().string(), "run", "-p", c.pattern, "-l", c.peer_lang});
  if (c.lang == Lang::TypeScript) {
    // Its TypeScript also takes .cts and .mts, which ours does not.
    for (std::string a : std::vector<std::string>{"-c", peer_config().string(), "--globs", "!*.cts", "--globs", "!*.mts"}) {
      cmd.argv.push_back(a);
    }
  }
  if (threads) {
    cmd.argv.push_back("-j");
    cmd.argv.push_back(std::to_string(*threads));
  }
  return cmd;
}

// Like grep, the peer exits with 1 when it finds nothing.
bool peer_succeeded(const base::process::ExitStatus& status) {
  return status.signal == 0 && (status.code == 0 || status.code == 1);
}

std::optional<Timed> peer_run(const Case& c, std::optional<int> threads) {
  auto cmd = peer_command(c, threads);
  cmd.argv.push_back(c.root.string());
  cmd.stdout_mode = base::process::Stdio::Null;
  cmd.stderr_mode = base::process::Stdio::Null;
  const double cpu = cpu_ms(RUSAGE_CHILDREN);
  auto start = Clock::now();
  auto out = base::process::run(cmd);
  std::chrono::duration<double, std::milli> took = Clock::now() - start;
  if (!out.ok() || !peer_succeeded(out->status)) return std::nullopt;
  return Timed{took.count(), cpu_ms(RUSAGE_CHILDREN) - cpu, 0, 0};
}

// The peer's matches as ours are counted: it also reports matches inside a match (an
// `if` in the body of another) and several on one line, where ours reports the outer
// match, one per line. From its JSON lines: the matches no other match of the file
// contains, counted once per starting line.
size_t outer_matches_per_line(const std::string& json_lines) {
  struct Hit {
    uint64_t start, end, line;
  };
  std::map<std::string, std::vector<Hit>> by_file;
  size_t at = 0;
  while (at < json_lines.size()) {
    size_t end = json_lines.find('\n', at);
    if (end == std::string::npos) end = json_lines.size();
    auto line = base::json::parse(std::string_view(json_lines).substr(at, end - at));
    at = end + 1;
    if (!line.ok()) continue;
    const auto* range = base::json::get_object(*line, "range");
    const auto* bytes = range ? base::json::get_object(*range, "byteOffset") : nullptr;
    const auto* start = range ? base::json::get_object(*range, "start") : nullptr;
    auto file = base::json::get_string(*line, "file");
    if (!bytes || !start || !file) continue;
    by_file[*file].push_back(Hit{base::json::get_count(*bytes, "start").value_or(0),
                                 base::json::get_count(*bytes, "end").value_or(0),
                                 base::json::get_count(*start, "line").value_or(0)});
  }
  size_t count = 0;
  for (auto& [file, hits] : by_file) {
    // Outer ones first: by start, the longest of equal starts first.
    std::sort(hits.begin(), hits.end(),
              [](const Hit& a, const Hit& b) { return a.start != b.start ? a.start < b.start : a.end > b.end; });
    std::set<uint64_t> lines;
    uint64_t covered_to = 0;
    bool any = false;
    for (const auto& h : hits) {
      if (any && h.end <= covered_to) continue;  // inside the last outer match
      any = true;
      covered_to = h.end;
      lines.insert(h.line);
    }
    count += lines.size();
  }
  return count;
}

// Matches (one JSON line each, and counted as ours are) and the files the peer
// scanned, from its summary.
std::optional<Timed> peer_counts(const Case& c, size_t& outer) {
  auto cmd = peer_command(c, std::nullopt);
  for (const char* a : {"--json=stream", "--inspect", "summary"}) cmd.argv.push_back(a);
  cmd.argv.push_back(c.root.string());
  auto out = base::process::run(cmd);
  if (!out.ok() || !peer_succeeded(out->status)) return std::nullopt;
  Timed t;
  t.matches = static_cast<size_t>(std::count(out->out.begin(), out->out.end(), '\n'));
  outer = outer_matches_per_line(out->out);
  const std::string key = "scannedFileCount=";
  if (auto at = out->err.find(key); at != std::string::npos) t.files = std::stoul(out->err.substr(at + key.size()));
  return t;
}

// Cases whose matches differ from the peer's: the run fails, since a faster search
// that finds other things proves nothing.
std::vector<std::string>& hits_differ() {
  static std::vector<std::string> cases;
  return cases;
}

// The best (least) of several timings, wall and processor time apart.
struct Best {
  double ms = 1e300;
  double cpu_ms = 1e300;
  void add(const Timed& t) {
    ms = std::min(ms, t.ms);
    cpu_ms = std::min(cpu_ms, t.cpu_ms);
  }
  bool seen() const { return ms < 1e299; }
};

void beside_peer(benchmark::State& state, const Case* c) {
  if (c->root.empty() || !fs::is_directory(c->root)) {
    for (auto _ : state) {
    }
    state.SkipWithError("no tree to search: set BRACKWIN_BENCH_C_TREE to a C code base (see the top of this file)");
    return;
  }
  const int runs = quick() ? 1 : 3;
  const bool have_peer = fs::exists(peer_binary());
  Best all, one, peer_all, peer_one;
  Timed counts;
  for (auto _ : state) {
    for (int r = 0; r < runs; ++r) {
      counts = ours(*c, 0);
      all.add(counts);
      if (have_peer) {
        if (auto t = peer_run(*c, std::nullopt)) peer_all.add(*t);
      }
      one.add(ours(*c, 1));
      if (have_peer) {
        if (auto t = peer_run(*c, 1)) peer_one.add(*t);
      }
    }
    state.SetIterationTime(all.ms / 1000);
  }
  state.counters["ms"] = all.ms;
  state.counters["ms_1"] = one.ms;
  state.counters["cpu_ms_1"] = one.cpu_ms;
  state.counters["matches"] = static_cast<double>(counts.matches);
  state.counters["files"] = static_cast<double>(counts.files);
  if (!peer_all.seen() || !peer_one.seen()) {
    state.SkipWithError("the peer did not run: install the npm packages (scripts/install-deps.sh)");
    return;
  }
  state.counters["peer_ms"] = peer_all.ms;
  state.counters["peer_ms_1"] = peer_one.ms;
  state.counters["peer_cpu_ms_1"] = peer_one.cpu_ms;
  state.counters["ratio"] = all.ms / peer_all.ms;
  state.counters["ratio_1"] = one.ms / peer_one.ms;
  state.counters["cpu_ratio_1"] = one.cpu_ms / peer_one.cpu_ms;
  size_t peer_outer = 0;
  if (auto peer = peer_counts(*c, peer_outer)) {
    state.counters["peer_matches"] = static_cast<double>(peer->matches);
    state.counters["peer_outer"] = static_cast<double>(peer_outer);
    state.counters["peer_files"] = static_cast<double>(peer->files);
    state.counters["same_hits"] = peer_outer == counts.matches ? 1 : 0;
    if (peer_outer != counts.matches && c->same_hits) {
      hits_differ().push_back(fmt::format("{}: ours {}, the peer's {} ({} with inner ones)", c->name, counts.matches,
                                          peer_outer, peer->matches));
    }
  } else {
    hits_differ().push_back(c->name + ": the peer's JSON run failed");
  }
}

// A tree of small files in which the limit is reached early: the walk must stop and
// the workers take no new file once the first 100 matches are certain.
void limit_on_large_tree(benchmark::State& state, const Case* c) {
  Timed t;
  for (auto _ : state) {
    t = ours(*c, 0, 100);
    state.SetIterationTime(t.ms / 1000);
  }
  state.counters["ms"] = t.ms;
  state.counters["matches"] = static_cast<double>(t.matches);
  state.counters["files_taken"] = static_cast<double>(t.files);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool q = quick();
  const fs::path modules = testsupport::source_dir() / "node_modules";
  const fs::path ts_root = q ? modules / "zod" : modules;
  const fs::path headers = q ? fs::path("/usr/include/linux") : fs::path("/usr/include");
  const fs::path stdlib = q && !python_stdlib().empty() ? python_stdlib() / "json" : python_stdlib();

  static std::vector<Case> cases = {
      {"ts_js/console.log($$$)", Lang::TypeScript, "ts", "console.log($$$)", ts_root},
      {"ts_js/$A.then($B)", Lang::TypeScript, "ts", "$A.then($B)", ts_root},
      {"c_headers/return $A;", Lang::C, "c", "return $A;", headers},
      {"c_headers/if ($A) { $$$ }", Lang::C, "c", "if ($A) { $$$ }", headers},
      {"cpp_headers/return $A;", Lang::Cpp, "cpp", "return $A;", headers},
      {"cpp_headers/if ($A) { $$$ }", Lang::Cpp, "cpp", "if ($A) { $$$ }", headers},
      {"python_stdlib/print($$$)", Lang::Python, "python", "print($$$)", stdlib, true},
      {"c_tree/$A = zmalloc($B);", Lang::C, "c", "$A = zmalloc($B);", c_tree(), true},
      {"c_tree/if ($A) { $$$ }", Lang::C, "c", "if ($A) { $$$ }", c_tree()},
  };

  static testsupport::TempDir large;
  const int dirs = q ? 10 : 100;
  const int per_dir = 200;
  for (int d = 0; d < dirs; ++d) {
    for (int f = 0; f < per_dir; ++f) {
      testsupport::write_file(large / ("d" + std::to_string(d)) / ("f" + std::to_string(f) + ".js"),
                              "function f(a) {\n  console.log(a);\n  return a + 1;\n}\nconsole.log(f(2));\n");
    }
  }
  static Case limit_case{"limit_100/" + std::to_string(dirs * per_dir) + "_files/console.log($$$)", Lang::TypeScript,
                         "ts", "console.log($$$)", large.path()};

  for (const auto& c : cases) {
    benchmark::RegisterBenchmark(("beside_peer/" + c.name).c_str(), beside_peer, &c)
        ->Unit(benchmark::kMillisecond)
        ->Iterations(1)
        ->UseManualTime();
  }
  benchmark::RegisterBenchmark(limit_case.name.c_str(), limit_on_large_tree, &limit_case)
      ->Unit(benchmark::kMillisecond)
      ->Iterations(q ? 1 : 5)
      ->UseManualTime();

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  for (const auto& line : hits_differ()) std::fprintf(stderr, "matches differ from the peer's: %s\n", line.c_str());
  return hits_differ().empty() ? 0 : 1;
}
