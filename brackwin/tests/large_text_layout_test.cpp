// The largest text size in the smallest window, in German (the longest labels): the
// workbench's fixtures drawn headless at 960×600 and again in a window so large that
// nothing has to give way. A tab's or a button's label is as wide and as tall in both
// (never cut, never wrapped).

#include <gtest/gtest.h>

#include <cstdio>
#include <filesystem>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include "base/process.h"
#include "brackwin/tests/harness.h"
#include "testsupport/testsupport.h"

namespace brackwin {
// Its own namespace: in a unity build this file shares a unit with other tests' helpers.
namespace large_text_layout {
namespace {

namespace fs = std::filesystem;
namespace proc = base::process;
using testing::bwview_bin;

struct Drawn {
  size_t depth = 0;
  std::string kind;
  std::string id;  // the element's id path, ">"-joined
  float x = 0, y = 0, w = 0, h = 0;
  std::string text;
};

// The lines of a tree dump: "  kind #a>b [x,y,w,h] text=\"…\" …".
std::vector<Drawn> parse(const std::string& tree) {
  std::vector<Drawn> out;
  std::istringstream lines(tree);
  for (std::string line; std::getline(lines, line);) {
    Drawn d;
    d.depth = line.find_first_not_of(' ');
    if (d.depth == std::string::npos) continue;
    const size_t kind_end = line.find(' ', d.depth);
    d.kind = line.substr(d.depth, kind_end - d.depth);
    if (line.compare(kind_end, 2, " #") == 0) d.id = line.substr(kind_end + 2, line.find(' ', kind_end + 2) - kind_end - 2);
    const size_t open = line.find(" [");
    if (open == std::string::npos) continue;
    if (std::sscanf(line.c_str() + open + 2, "%f,%f,%f,%f", &d.x, &d.y, &d.w, &d.h) != 4) continue;
    const size_t text = line.find(" text=\"");
    if (text != std::string::npos) d.text = line.substr(text + 7, line.find("\" color=#", text) - text - 7);
    out.push_back(d);
  }
  return out;
}

std::vector<Drawn> draw(const std::string& fixture, const std::string& size, const fs::path& dir,
                        const std::string& lang = "de") {
  const std::string stem = fixture + "-" + size + "-" + lang;
  const fs::path tree = dir / (stem + ".tree.txt");
  proc::Command cmd({bwview_bin().string(), fixture, "--headless", (dir / (stem + ".png")).string(), "--tree",
                     tree.string(), "--lang", lang, "--size", size});
  cmd.stdout_mode = proc::Stdio::Null;
  auto ran = proc::run(cmd, std::chrono::seconds(120));
  EXPECT_TRUE(ran.ok() && ran->status.success()) << fixture << " " << size << (ran.ok() ? ran->err : "");
  return parse(testsupport::read_file(tree));
}

bool ends_with_id(const std::string& path, const std::string& id) {
  return path == id || (path.size() > id.size() && path.ends_with(id) && path[path.size() - id.size() - 1] == '>');
}

// The first text drawn inside the element `id`.
std::optional<Drawn> label(const std::vector<Drawn>& tree, const std::string& id) {
  for (size_t i = 0; i < tree.size(); ++i) {
    if (!ends_with_id(tree[i].id, id)) continue;
    for (size_t j = i + 1; j < tree.size() && tree[j].depth > tree[i].depth; ++j) {
      if (tree[j].kind == "text") return tree[j];
    }
  }
  return std::nullopt;
}

std::optional<Drawn> element(const std::vector<Drawn>& tree, const std::string& id) {
  for (const auto& d : tree) {
    if (ends_with_id(d.id, id)) return d;
  }
  return std::nullopt;
}

// The status bar in Arabic: a chord among Arabic words is an isolated left-to-right
// run, so "Ctrl+`" reads as it is typed inside the right-to-left line; in English the
// label stays as it is.
TEST(LargeTextLayout, AChordAmongArabicWordsIsAnIsolatedLeftToRightRun) {
  testsupport::TempDir dir;
  // The toggle's words (its icon stands apart).
  for (const auto& [lang, word] : {std::pair<std::string, std::string>{"en", "Terminal"}, {"ar", "الطرفية"}}) {
    SCOPED_TRACE(lang);
    const auto tree = draw("settings-general", "1440x900", dir.path(), lang);
    bool chord_seen = false;
    for (const auto& d : tree) {
      if (d.text.find("Ctrl+`") == std::string::npos || d.text.find(word) == std::string::npos) continue;
      chord_seen = true;
      EXPECT_EQ(d.text.find("\u2066Ctrl+`\u2069") != std::string::npos, lang == "ar") << d.text;
    }
    EXPECT_TRUE(chord_seen);
  }
}

TEST(LargeTextLayout, GermanAt24PxInTheSmallestWindowCutsNoLabelAndShowsFiveLines) {
  testsupport::TempDir dir;
  for (const std::string fixture : {"editor-24px", "editor-terminal-24px"}) {
    SCOPED_TRACE(fixture);
    const auto small = draw(fixture, "960x600", dir.path());
    const auto roomy = draw(fixture, "2600x1400", dir.path());
    for (const std::string id : {"side-tab/0", "side-tab/1", "editor-save", "editor-close"}) {
      SCOPED_TRACE(id);
      const auto cramped = label(small, id);
      const auto whole = label(roomy, id);
      ASSERT_TRUE(cramped && whole);
      EXPECT_EQ(cramped->text, whole->text);
      // Within the pixel a box's place rounds to; a cut or a wrapped label is short by
      // letters or tall by a line.
      EXPECT_NEAR(cramped->w, whole->w, 1.5f) << "\"" << cramped->text << "\" is cut";
      EXPECT_NEAR(cramped->h, whole->h, 1.5f) << "\"" << cramped->text << "\" wraps";
    }
    // The open file is drawn below its one-line header with at least five of its lines
    // on screen (rows of 1.5 × 24 px): the terminal panel and the file's name give way.
    const auto body = element(small, "editor-body");
    ASSERT_TRUE(body);
    EXPECT_GE(body->h, 5 * 36.0f);
  }
}

// The composer's cards at the largest text size in the smallest window, in a language
// of long words, of wide characters and of right-to-left script: the composer keeps to
// half of the column, and above it the pane header and lines of the conversation show.
TEST(LargeTextLayout, ComposerCardsLeaveThePaneHeaderAndTheConversationInSight) {
  testsupport::TempDir dir;
  for (const std::string fixture : {"composer-permission-24px", "composer-question-24px"}) {
    for (const std::string lang : {"en", "de", "ja", "ar"}) {
      SCOPED_TRACE(fixture + " " + lang);
      const auto tree = draw(fixture, "960x600", dir.path(), lang);
      const auto column = element(tree, "main-column");
      const auto composer = element(tree, "composer");
      const auto header = element(tree, "pane-header/0");
      const auto card = element(tree, fixture == "composer-permission-24px" ? "cli-perm-card" : "cli-question-dock");
      ASSERT_TRUE(column && composer && header && card);
      EXPECT_LE(composer->h, column->h / 2 + 1.5f);
      // The header whole, below the top of the column and above the composer.
      EXPECT_GE(header->y, column->y);
      EXPECT_LE(header->y + header->h, composer->y);
      // Between them at least two lines of 0.875 rem text at 24 px (rows of 1.5 lines).
      EXPECT_GE(composer->y - (header->y + header->h), 2 * 0.875f * 24 * 1.5f);
      // The conversation fills that room, its messages drawn in it.
      const auto timeline = element(tree, "chat-timeline");
      ASSERT_TRUE(timeline);
      EXPECT_GE(timeline->y + 0.5f, header->y + header->h);
      EXPECT_LE(timeline->y + timeline->h, composer->y + 0.5f);
      EXPECT_GE(timeline->h, 2 * 0.875f * 24 * 1.5f);
      EXPECT_TRUE(element(tree, "chat-msg/5"));
      // The card starts inside the composer: its top and its first line are seen.
      EXPECT_GE(card->y, composer->y);
      EXPECT_LT(card->y + 24, composer->y + composer->h);
    }
  }
}

}  // namespace
}  // namespace large_text_layout
}  // namespace brackwin
