// Every key the program asks the catalogue for has a row, so no window ever shows
// "⟦missing⟧". The keys are read from the source tree: the literal keys of every call
// of `t`, `tf` and `tf2` (ternaries included), and the literals of the key tables the
// views index (`kKeys`, `kTabKeys`, …), whose entries are keys or the stems of keys
// ("palette.fork" for "palette.fork.title"). Tests are left out: they also ask for keys
// on purpose that do not exist.

#include <gtest/gtest.h>

#include <cctype>
#include <filesystem>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/i18n/detail/catalogue.h"
#include "brackwin_core/i18n/i18n.h"
#include "testsupport/testsupport.h"

namespace brackwin_core::i18n {
namespace {

namespace fs = std::filesystem;

bool ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_'; }

// "word.word…": lower-case start, at least one dot, no spaces or other punctuation.
bool looks_like_key(std::string_view s) {
  if (s.empty() || !std::islower(static_cast<unsigned char>(s[0])) || s.find('.') == std::string_view::npos) {
    return false;
  }
  if (s.back() == '.' || s.find("..") != std::string_view::npos) return false;
  for (char c : s) {
    if (!ident_char(c) && c != '.') return false;
  }
  return true;
}

// The string literals of `text` (plain "…" literals; escapes kept as written).
std::vector<std::string> literals_in(std::string_view text) {
  std::vector<std::string> out;
  for (size_t i = 0; i < text.size(); ++i) {
    if (text[i] == '\'') {  // a character literal such as '"'
      i = text.find('\'', i + 2);
      if (i == std::string_view::npos) break;
      continue;
    }
    if (text[i] != '"') continue;
    std::string lit;
    for (++i; i < text.size() && text[i] != '"'; ++i) {
      if (text[i] == '\\' && i + 1 < text.size()) lit += text[i++];
      lit += text[i];
    }
    out.push_back(std::move(lit));
  }
  return out;
}

// The text between the "(" at `open` and its matching ")", skipping literals.
std::string_view call_arguments(std::string_view text, size_t open) {
  int depth = 0;
  for (size_t i = open; i < text.size(); ++i) {
    const char c = text[i];
    if (c == '"' || c == '\'') {
      for (++i; i < text.size() && text[i] != c; ++i) {
        if (text[i] == '\\') ++i;
      }
    } else if (c == '(') {
      ++depth;
    } else if (c == ')' && --depth == 0) {
      return text.substr(open + 1, i - open - 1);
    }
  }
  return {};
}

// The keys one source text asks for; entries of key tables may also be stems.
struct Asked {
  std::set<std::string> keys;
  std::set<std::string> table_entries;
};

Asked keys_asked_in(std::string_view text) {
  Asked asked;
  auto add_from = [](std::string_view piece, std::set<std::string>& into) {
    for (auto& lit : literals_in(piece)) {
      if (looks_like_key(lit)) into.insert(std::move(lit));
    }
  };
  for (std::string_view name : {"t(", "tf(", "tf2(", "tn("}) {
    for (size_t at = text.find(name); at != std::string_view::npos; at = text.find(name, at + 1)) {
      if (at > 0 && (ident_char(text[at - 1]) || text[at - 1] == '.')) continue;
      if (at > 0 && text[at - 1] == '>' ) continue;  // a member call through "->"
      add_from(call_arguments(text, at + name.size() - 1), asked.keys);
    }
  }
  // Key tables: "k…Keys[] = { … }".
  for (size_t at = text.find("Keys[]"); at != std::string_view::npos; at = text.find("Keys[]", at + 1)) {
    size_t start = at;
    while (start > 0 && ident_char(text[start - 1])) --start;
    if (text[start] != 'k') continue;
    const size_t open = text.find('{', at);
    const size_t close = text.find('}', open);
    if (open == std::string_view::npos || close == std::string_view::npos) continue;
    add_from(text.substr(open, close - open), asked.table_entries);
  }
  return asked;
}

bool skipped_dir(const fs::path& p) {
  const std::string name = p.filename().string();
  return name == "tests" || name == "fuzz" || name == "bench" || name == "node_modules" || name == "Testing" ||
         name.starts_with("build") || name.starts_with(".") || name == "golden";
}

// Key -> the first file that asks for it (and whether it is a table entry).
struct AskedBy {
  fs::path file;
  bool table_entry = false;
};
std::map<std::string, AskedBy> keys_asked_by_program() {
  std::map<std::string, AskedBy> out;
  const fs::path root = testsupport::source_dir();
  std::error_code ec;
  for (fs::recursive_directory_iterator it(root, ec), end; it != end; it.increment(ec)) {
    if (ec) break;
    if (it->is_directory() && skipped_dir(it->path())) {
      it.disable_recursion_pending();
      continue;
    }
    const auto ext = it->path().extension();
    if (!it->is_regular_file() || (ext != ".cpp" && ext != ".h")) continue;
    std::ifstream in(it->path(), std::ios::binary);
    std::stringstream text;
    text << in.rdbuf();
    const Asked asked = keys_asked_in(text.str());
    for (const auto& key : asked.keys) out.emplace(key, AskedBy{fs::relative(it->path(), root), false});
    for (const auto& key : asked.table_entries) out.emplace(key, AskedBy{fs::relative(it->path(), root), true});
  }
  return out;
}

TEST(I18nKeysInCode, TheScannerFindsCallsTernariesAndKeyTables) {
  const std::string code = R"(
    show_toast(w, std::string(brackwin_core::i18n::t(w.model.lang, "limit.reached")));
    i18n::tf(lang, login ? "cli.login.prompt" : "cli.install.prompt", name);
    static constexpr const char* kKeys[] = {"perm.acceptEdits", "perm.plan"};
    fmt::format("{}", t(lang, "x") + "file.txt");
    json.at("a.b");
    std::string f = tf2(l, "err.no_response", a, b);
    .child(std::string(i18n::t(v.model.lang, r.split ? "review.unified_view" : "review.split_view")));
    constexpr std::string_view kSlashDescKeys[] = {"slash.new.desc",
                                                   "slash.fork.desc"};
  )";
  const Asked asked = keys_asked_in(code);
  EXPECT_EQ(asked.keys, (std::set<std::string>{"limit.reached", "cli.login.prompt", "cli.install.prompt", "err.no_response",
                                               "review.unified_view", "review.split_view"}));
  EXPECT_EQ(asked.table_entries,
            (std::set<std::string>{"perm.acceptEdits", "perm.plan", "slash.new.desc", "slash.fork.desc"}));
}

TEST(I18nKeysInCode, EveryKeyTheProgramAsksForHasATextInEveryLanguage) {
  const auto asked = keys_asked_by_program();
  // The scan reads the program: a handful of keys would mean it lost its way.
  EXPECT_GT(asked.size(), 100u);
  EXPECT_TRUE(asked.count("limit.reached"));
  EXPECT_TRUE(asked.count("settings.tab.general"));
  // One of each way the views ask: a call, a ternary, a key table, a table of outcomes.
  for (const char* key : {"status.processes", "review.split_view", "slash.compact.desc", "filename.created"}) {
    EXPECT_TRUE(asked.count(key)) << key;
  }
  const auto stem_of_rows = [](const std::string& stem) {
    for (std::string_view key : keys()) {
      if (key.starts_with(stem + ".")) return true;
    }
    return false;
  };
  for (const auto& [key, by] : asked) {
    const detail::Row* row = detail::find_row(key);
    if (!row && by.table_entry && stem_of_rows(key)) continue;
    ASSERT_NE(row, nullptr) << key << " (asked for in " << by.file.string() << ") has no catalogue row";
    for (Lang lang : kAllLangs) {
      EXPECT_FALSE(row->texts[lang.index()].empty()) << key << " [" << lang.key() << "]";
      EXPECT_NE(t(lang, key), kMissing) << key << " [" << lang.key() << "]";
    }
  }
}

}  // namespace
}  // namespace brackwin_core::i18n
