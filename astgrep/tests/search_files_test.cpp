#include <gtest/gtest.h>

#include <algorithm>
#include <filesystem>
#include <mutex>
#include <string>
#include <system_error>
#include <vector>

#include "astgrep/lang.h"
#include "astgrep/language_files.h"
#include "astgrep/search.h"
#include "astgrep/search_files.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
using astgrep::lang::Lang;

std::string print(const std::vector<astgrep::Match>& matches) {
  std::string out;
  for (const auto& m : matches) out += m.file + ":" + std::to_string(m.line) + ": " + m.text + "\n";
  return out;
}

astgrep::FileSource files_of(const fs::path& dir, Lang lang) {
  return astgrep::language_files(dir, lang, [](const base::WalkEntry& e) { return std::string(e.rel); });
}

// The reference: every file in walk order, one search_file after another, stopping
// after the file that reaches the limit.
std::string sequential(const std::string& pattern, Lang lang, const fs::path& dir, size_t limit = SIZE_MAX) {
  std::vector<astgrep::Match> all;
  files_of(dir, lang)([&](astgrep::FileToSearch file) {
    auto found = astgrep::search_file(pattern, lang.language(), file.path);
    if (!found.ok()) return true;
    for (auto& m : *found) {
      if (all.size() >= limit) break;
      m.file = file.shown;
      all.push_back(std::move(m));
    }
    return all.size() < limit;
  });
  return print(all);
}

// Equal outputs; else where they part, without printing thousands of lines.
testing::AssertionResult same_bytes(const std::string& got, const std::string& want) {
  if (got == want) return testing::AssertionSuccess();
  size_t at = 0;
  while (at < got.size() && at < want.size() && got[at] == want[at]) ++at;
  size_t line_start = want.rfind('\n', at == 0 ? 0 : at - 1);
  line_start = line_start == std::string::npos ? 0 : line_start + 1;
  return testing::AssertionFailure() << got.size() << " bytes instead of " << want.size() << "; first difference at byte "
                                     << at << ", in the line that should read: "
                                     << want.substr(line_start, want.find('\n', line_start) - line_start);
}

struct Pooled {
  std::string out;
  std::vector<std::string> failed;
};

Pooled pooled(const std::string& pattern, Lang lang, const fs::path& dir, size_t workers, size_t limit = SIZE_MAX) {
  Pooled result;
  std::mutex mu;
  auto found = astgrep::search_files(pattern, lang.language(), files_of(dir, lang), {workers, limit},
                                     [&](const astgrep::FileToSearch& file, const base::Error&) {
                                       std::lock_guard lock(mu);
                                       result.failed.push_back(file.shown);
                                     });
  result.out = print(found.matches);
  return result;
}

// Copies `count` files of `lang` (below 32 KiB, to keep the test short), spread evenly
// over those under `from`, into `to`, keeping their relative paths. Real code, so that
// the trees are the shapes the search meets. The C++ library's headers are left out:
// C++ in ".h" files is parsed with the C grammar, whose error recovery makes them slow.
size_t copy_sample(const fs::path& from, const fs::path& to, Lang lang, size_t count) {
  std::vector<fs::path> found;
  std::error_code ec;
  for (fs::recursive_directory_iterator it(from, fs::directory_options::skip_permission_denied, ec), end;
       !ec && it != end; it.increment(ec)) {
    if (it->path().filename() == "c++") it.disable_recursion_pending();
    if (!it->is_regular_file(ec) || it->file_size(ec) > 32768) continue;
    const std::string name = it->path().string();  // the extension is a view into it
    auto ext = astgrep::file_extension(name);
    auto file_lang = ext ? astgrep::lang::language_for_extension(*ext) : std::nullopt;
    if (file_lang && static_cast<Lang::Value>(*file_lang) == static_cast<Lang::Value>(lang)) {
      found.push_back(it->path());
    }
  }
  std::sort(found.begin(), found.end());
  std::vector<fs::path> picked;
  for (size_t i = 0; i < count && i < found.size(); ++i) picked.push_back(found[i * found.size() / count]);
  for (const auto& p : picked) {
    fs::path target = to / p.lexically_relative(from);
    fs::create_directories(target.parent_path());
    fs::copy_file(p, target, fs::copy_options::overwrite_existing);
  }
  return picked.size();
}

TEST(SearchFiles, PoolPrintsTheBytesOfASequentialSearch) {
  testsupport::TempDir dir;
  ASSERT_GT(copy_sample(testsupport::source_dir() / "node_modules", dir / "ts", Lang::TypeScript, 150), 100u);
  ASSERT_GT(copy_sample("/usr/include", dir / "c", Lang::C, 150), 100u);
  // What the sample holds depends on the installed packages: one small file of each
  // language makes sure every pattern has something to find.
  testsupport::write_file(dir / "ts" / "sure.js", "p.then(f);\nconsole.log(1);\nfunction g(a) { return a; }\n");
  testsupport::write_file(dir / "c" / "sure.h",
                          "#define N 1\nstatic int f(int a) {\n  if (a) { a++; }\n  return a;\n}\n");
  // One file of each that cannot be searched: skipped by whichever worker meets it.
  testsupport::write_file(dir / "ts" / "bad.js", "console.log(\xff);\n");
  testsupport::write_file(dir / "c" / "bad.h", "return \xff;\n");
  struct Case {
    Lang lang;
    std::string pattern;
    fs::path dir;
  } cases[] = {
      {Lang::TypeScript, "console.log($$$)", dir / "ts"},
      {Lang::TypeScript, "$A.then($B)", dir / "ts"},
      {Lang::TypeScript, "function $F($$$) { $$$ }", dir / "ts"},
      {Lang::C, "return $A;", dir / "c"},
      {Lang::C, "if ($A) { $$$ }", dir / "c"},
      {Lang::C, "#define $A $B", dir / "c"},
  };
  for (const auto& c : cases) {
    const std::string want = sequential(c.pattern, c.lang, c.dir);
    EXPECT_NE(want, "") << c.pattern;  // the sample must exercise the pattern
    for (size_t workers : {1u, 8u}) {
      auto got = pooled(c.pattern, c.lang, c.dir, workers);
      EXPECT_TRUE(same_bytes(got.out, want)) << c.pattern << " with " << workers << " workers";
      EXPECT_EQ(got.failed, std::vector<std::string>{"bad." + std::string(c.lang == Lang::C ? "h" : "js")})
          << c.pattern;
    }
  }
}

TEST(SearchFiles, LimitKeepsTheFirstMatchesInWalkOrder) {
  testsupport::TempDir dir;
  // 60 files of 3 matches: the limit falls inside a file, and many files come after it.
  for (int f = 0; f < 60; ++f) {
    std::string text;
    for (int i = 0; i < 3; ++i) text += "call(" + std::to_string(f * 3 + i) + ");\n";
    testsupport::write_file(dir / ("d" + std::to_string(f % 7)) / ("f" + std::to_string(f) + ".js"), text);
  }
  for (size_t limit : {100u, 1u, 0u}) {
    const std::string want = sequential("call($A)", Lang::TypeScript, dir.path(), limit);
    ASSERT_EQ(std::count(want.begin(), want.end(), '\n'), static_cast<long>(limit));
    for (int run = 0; run < 20; ++run) {
      EXPECT_EQ(pooled("call($A)", Lang::TypeScript, dir.path(), 8, limit).out, want) << limit << " run " << run;
    }
  }
}

TEST(SearchFiles, PatternThatDoesNotCompileFailsEveryReadableFile) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.js", "x;\n");
  testsupport::write_file(dir / "b.js", "\xff\n");
  std::vector<std::string> errors;
  std::mutex mu;
  const std::string deep = std::string(1000, '(') + "x" + std::string(1000, ')');
  auto found = astgrep::search_files(deep, Lang(Lang::TypeScript).language(), files_of(dir.path(), Lang::TypeScript),
                                     {}, [&](const astgrep::FileToSearch& file, const base::Error& error) {
                                       std::lock_guard lock(mu);
                                       errors.push_back(file.shown + " " + error.outermost());
                                     });
  std::sort(errors.begin(), errors.end());
  EXPECT_EQ(found.matches.size(), 0u);
  EXPECT_EQ(found.files, 2u);
  EXPECT_EQ(errors, (std::vector<std::string>{"a.js 패턴 파싱 실패: nesting deeper than 512",
                                              "b.js 파일 읽기 실패: " + (dir / "b.js").string()}));
}

}  // namespace
