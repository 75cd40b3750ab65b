// Structural search throughput on real trees, beside the bare parse of the same files:
//   - the .ts/.d.ts/.js files of the installed node_modules (TypeScript grammar);
//   - the C and C++ headers under /usr/include that the Debian -dev packages provide;
//   - the largest single .js file of node_modules;
//   - a pathological list: `[$$$, "x"]` against an array of 10,000 numbers, where every
//     split point of `$$$` is tried and fails.
// Single thread. In quick mode (BRACKWIN_BENCH_QUICK=1) the corpora are cut to a few files.

#include <benchmark/benchmark.h>
#include <tree_sitter/api.h>

#include <algorithm>
#include <cstdio>
#include <cstdlib>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <system_error>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/search.h"
#include "base/utf8.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using astgrep::lang::Lang;

// Only an unset or empty variable or exactly "0" means full size; "00" selects quick mode.
bool quick() {
  const char* q = std::getenv("BRACKWIN_BENCH_QUICK");
  return q && *q && std::string(q) != "0";
}

// Only the path and size are kept. The benchmarks read the text again on each pass, so reading is
// part of their time.
struct File {
  std::string path;
  Lang lang;
  size_t size;
};

struct Corpus {
  std::string name;
  std::vector<File> files;
  // The sum of the sizes in `files`, which the throughput figures rest on. Code that adds a file
  // must add its size here as well.
  size_t bytes = 0;
};

// A file that cannot be opened yields an empty string, not an error.
std::string slurp(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::ostringstream out;
  out << in.rdbuf();
  return out.str();
}

// Regular files under `root` whose extension passes `pick`, valid UTF-8 only (the
// search refuses the others), sorted by path, at most `limit`.
template <typename Pick>
Corpus gather(std::string name, const fs::path& root, Pick pick, size_t limit) {
  std::vector<std::pair<std::string, Lang>> found;
  // If the root cannot be opened, the loop does not start and the corpus is empty. An error while
  // stepping ends the walk and keeps what was found up to then.
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (!it->is_regular_file(ec)) continue;
    if (auto lang = pick(it->path())) found.emplace_back(it->path().string(), *lang);
    if (found.size() >= limit) break;  // quick mode: any few files will do
  }
  // Directory order is unspecified. Sorting makes a full run visit files in the same order each
  // time, which the first-1000 corpus below relies on.
  std::sort(found.begin(), found.end());
  Corpus corpus{std::move(name), {}, 0};
  for (const auto& [path, lang] : found) {
    if (corpus.files.size() >= limit) break;
    std::string text = slurp(path);
    // A rejected file is not replaced by another, so a quick corpus can end up with fewer than 10
    // files.
    if (!base::utf8::is_valid(text)) continue;
    corpus.files.push_back(File{path, lang, text.size()});
    corpus.bytes += text.size();
  }
  return corpus;
}

// Gives the last extension without its dot: "a.d.ts" becomes "ts", and "Makefile" becomes "". The
// empty case is handled apart because substr(1) throws on an empty string.
std::string ext_of(const fs::path& p) {
  std::string e = p.extension().string();
  return e.empty() ? e : e.substr(1);
}

void report(benchmark::State& state, const Corpus& corpus, size_t matches) {
  state.SetBytesProcessed(static_cast<int64_t>(state.iterations() * corpus.bytes));
  state.counters["files"] = static_cast<double>(corpus.files.size());
  state.counters["MB"] = static_cast<double>(corpus.bytes) / 1e6;
  // This counter kind multiplies by the iteration count itself, so it takes the files of one pass,
  // while the byte total above has to be multiplied by hand.
  state.counters["files/s"] =
      benchmark::Counter(static_cast<double>(corpus.files.size()), benchmark::Counter::kIsIterationInvariantRate);
  state.counters["matches"] = static_cast<double>(matches);
}

// Reading and parsing only: the ceiling for the search.
void bare_parse(benchmark::State& state, const Corpus* corpus) {
  TSParser* parser = ts_parser_new();
  for (auto _ : state) {
    for (const auto& f : corpus->files) {
      // Read inside the timed loop because the search is given a path and has to read the file as
      // well. That keeps the two figures comparable.
      std::string text = slurp(f.path);
      // Set for each file because the header corpus mixes C and C++ while one parser serves them
      // all.
      ts_parser_set_language(parser, f.lang.language());
      TSTree* tree = ts_parser_parse_string(parser, nullptr, text.data(), static_cast<uint32_t>(text.size()));
      benchmark::DoNotOptimize(tree);
      // The caller owns the tree. Without this, a pass would hold the trees of the whole corpus in
      // memory.
      ts_tree_delete(tree);
    }
  }
  ts_parser_delete(parser);
  report(state, *corpus, 0);
}

void search(benchmark::State& state, const Corpus* corpus, std::string pattern) {
  size_t matches = 0;
  for (auto _ : state) {
    // Reset on each pass, so the reported count is that of a single pass and not a sum over
    // iterations.
    matches = 0;
    for (const auto& f : corpus->files) {
      auto result = astgrep::search_file(pattern, f.lang.language(), f.path);
      // One failing file ends the benchmark with its error and without figures, since a partial
      // pass would not match the corpus size.
      if (!result.ok()) {
        state.SkipWithError(result.error().chain().c_str());
        return;
      }
      matches += result->size();
    }
  }
  report(state, *corpus, matches);
}

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  const bool q = quick();
  const size_t many = q ? 10 : SIZE_MAX;

  // The corpora are static because the registered benchmarks hold only pointers to them, and the
  // lambdas below use them without capturing.
  static Corpus ts = gather(
      "ts_js", testsupport::source_dir() / "node_modules",
      [](const fs::path& p) -> std::optional<Lang> {
        std::string e = ext_of(p);
        if (e == "ts" || e == "js") return Lang(Lang::TypeScript);
        return std::nullopt;
      },
      many);
  // Needs `ts` to be filled first. In quick mode `ts` has at most 10 files, so this is the same
  // set under another name.
  static Corpus ts1000 = [] {
    Corpus c{"ts_js_first_1000", {}, 0};
    for (size_t i = 0; i < ts.files.size() && i < 1000; ++i) {
      c.files.push_back(ts.files[i]);
      c.bytes += ts.files[i].size;
    }
    return c;
  }();
  // The extension alone decides the grammar, so a C++ header named .h is parsed as C.
  static Corpus headers = gather(
      "c_cpp_headers", "/usr/include",
      [](const fs::path& p) -> std::optional<Lang> {
        std::string e = ext_of(p);
        if (e == "h") return Lang(Lang::C);
        if (e == "hpp" || e == "hxx") return Lang(Lang::Cpp);
        return std::nullopt;
      },
      many);
  static Corpus largest = [] {
    Corpus c{"largest_js", {}, 0};
    const File* best = nullptr;
    for (const auto& f : ts.files) {
      // The strict comparison keeps the first path among files of equal size. With no .js file at
      // all, the corpus stays empty.
      if (ext_of(f.path) == "js" && (!best || f.size > best->size)) best = &f;
    }
    if (best) {
      c.files.push_back(*best);
      c.bytes = best->size;
    }
    return c;
  }();
  static testsupport::TempDir tmp;
  static Corpus pathological = [] {
    const int n = quick() ? 1000 : 10000;
    std::string text = "[";
    // The separator goes before every number but the first, so n = 3 would give "[0, 1, 2];". No
    // element is a string, so the "x" of the pattern cannot match.
    for (int i = 0; i < n; ++i) text += (i ? ", " : "") + std::to_string(i);
    text += "];\n";
    std::string path = (tmp / "numbers.js").string();
    testsupport::write_file(path, text);
    return Corpus{"list_of_" + std::to_string(n) + "_numbers", {File{path, Lang::TypeScript, text.size()}}, text.size()};
  }();

  for (const Corpus* c : {&ts, &ts1000, &headers, &largest}) {
    // Goes to stderr, apart from the results that the library prints on stdout by default.
    std::fprintf(stderr, "%s: %zu files, %.1f MB\n", c->name.c_str(), c->files.size(), c->bytes / 1e6);
  }
  if (!largest.files.empty()) std::fprintf(stderr, "largest: %s\n", largest.files[0].path.c_str());

  // One iteration is one pass over a whole corpus. The arguments are copied into the registration,
  // but a corpus pointer must stay valid until the benchmarks have run.
  auto reg = [](const std::string& name, auto fn, auto... args) {
    benchmark::RegisterBenchmark(name.c_str(), fn, args...)->Unit(benchmark::kMillisecond)->Iterations(1);
  };
  // Parse and search are registered in pairs over the same corpus, so the gap between the two
  // shows the cost of matching.
  reg("parse/" + ts.name, bare_parse, &ts);
  reg("search/" + ts.name + "/console.log($$$)", search, &ts, std::string("console.log($$$)"));
  reg("parse/" + ts1000.name, bare_parse, &ts1000);
  reg("search/" + ts1000.name + "/console.log($$$)", search, &ts1000, std::string("console.log($$$)"));
  reg("parse/" + headers.name, bare_parse, &headers);
  reg("search/" + headers.name + "/return $A;", search, &headers, std::string("return $A;"));
  reg("parse/" + largest.name, bare_parse, &largest);
  reg("search/" + largest.name + "/console.log($$$)", search, &largest, std::string("console.log($$$)"));
  reg("search/" + pathological.name + "/[$$$, \"x\"]", search, &pathological, std::string("[$$$, \"x\"]"));

  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  return 0;
}
