// The system text of a run, the project memory and the attachments block.
#include <gtest/gtest.h>

#include <time.h>

#include <filesystem>

#include <fmt/format.h>

#include "agent/system_prompt.h"
#include "testsupport/testsupport.h"

namespace {

using namespace agent;
using brackwin_core::i18n::Lang;
namespace fs = std::filesystem;

// Rebuilds the closing part of the system text, from the blank line before it to its last
// sentence. The date is fixed here, so a test that compares against it has to hand system_text the
// same "2026-12-12(토요일)".
std::string language_line(std::string_view lang) {
  return "\n\nAlways respond in " + std::string(lang) +
         " (including any suggestions). Today's date is 2026-12-12(토요일) (user's local timezone). Compute relative "
         "dates like 'tomorrow / this week / next month' strictly from this date — do not guess the year or month. "
         "Register calendar events as YYYY-MM-DD.";
}

// 1797076800 is 12:00 UTC on 2026-12-12, a Saturday, so each added 86400 moves the date and the
// Korean weekday on by one.
TEST(SystemPrompt, TodayInTheLocalZone) {
  struct Case {
    const char* tz;
    int64_t seconds;
    const char* text;
  } cases[] = {
      {"UTC", 1797076800, "2026-12-12(토요일)"},
      {"UTC", 1797076800 + 86400, "2026-12-13(일요일)"},
      {"UTC", 1797076800 + 2 * 86400, "2026-12-14(월요일)"},
      {"Asia/Seoul", 1797076800 + 13 * 3600, "2026-12-13(일요일)"},
  };
  for (const Case& c : cases) {
    // The variable alone is not enough: tzset makes the C library read TZ again before the date is
    // worked out.
    testsupport::ScopedEnv tz("TZ", c.tz);
    tzset();
    EXPECT_EQ(today_text(std::chrono::system_clock::time_point(std::chrono::seconds(c.seconds))), c.text) << c.tz;
  }
  // The loop's last ScopedEnv has ended by now. Reading TZ once more keeps later tests in this
  // process from running in the zone of the last case.
  tzset();
}

// Tree and git status are joined by one line break, and a blank line parts them from the
// instructions. A part that is empty takes its separator with it, so with neither the text opens
// directly with the instructions.
TEST(SystemPrompt, OrderOfTreeGitAndInstructions) {
  const std::string tree = "<project-tree>\nsrc/\n</project-tree>";
  const std::string git = "<git-status>\nM a\n</git-status>";
  const std::string& b = fixed_instructions();
  struct Case {
    bool tree, git;
    std::string head;
  } cases[] = {
      {true, true, tree + "\n" + git + "\n\n" + b},
      {true, false, tree + "\n\n" + b},
      {false, true, git + "\n\n" + b},
      {false, false, b},
  };
  for (const Case& c : cases) {
    // The parts go by position: tree, git status, memory, language, date text.
    SystemParts parts{c.tree ? tree : "", c.git ? git : "", "", Lang::Korean, "2026-12-12(토요일)"};
    EXPECT_EQ(system_text(parts), c.head + language_line("Korean")) << c.tree << c.git;
  }
  // Memory sits between the instructions and the language line, with a blank line before it.
  SystemParts with_memory{"", "", "## M\nnote", Lang::English, "2026-12-12(토요일)"};
  EXPECT_EQ(system_text(with_memory), b + "\n\n## M\nnote" + language_line("English"));
}

TEST(SystemPrompt, InstructionsNameTheRawSourceHost) {
  const std::string& b = fixed_instructions();
  EXPECT_NE(b.find("web_fetch the raw.githubusercontent.com URL for clean source."), std::string::npos);
  // The instructions are one single line.
  EXPECT_EQ(b.find('\n'), std::string::npos);
  // 35 is the length of the expected opening, its last space included; a change of wording has to
  // change both.
  EXPECT_EQ(b.substr(0, 35), "You are the brackwin coding agent. ");
}

// A fresh temporary directory per instance, so no case sees the memory file of another.
struct Project {
  testsupport::TempDir dir;
  fs::path root() const { return dir.path(); }
  void memory(const std::string& text) const { testsupport::write_file(dir / ".brackwin/memory.md", text); }
};

TEST(SystemPrompt, MemoryBlock) {
  const std::string header =
      "## 프로젝트 메모리 (.brackwin/memory.md)\n이 프로젝트의 누적 지식이다. 참고하고, 새로 알게 된 비자명한 사실은 "
      "remember 툴로 저장하라.\n";
  {
    Project p;
    // White space around the notes is trimmed before the header is put in front; a file of nothing
    // but white space gives no block, header included.
    p.memory("\n - uses ninja \n\n");
    EXPECT_EQ(memory_block(p.root()), header + "- uses ninja");
  }
  {
    Project p;
    p.memory(" \n\t\n");
    EXPECT_EQ(memory_block(p.root()), "");
  }
  {
    Project p;
    EXPECT_EQ(memory_block(p.root()), "");
  }
  {
    // 10,000 bytes: the last 6,000, from after their first line break.
    std::string text;
    // Each line is 12 bytes, so the loop stops at 834 lines, 10,008 bytes, and the resize cuts
    // into the last one. The final 'x' makes sure the text does not end in white space that
    // trimming would take away.
    for (int i = 0; text.size() < 10000; ++i) text += fmt::format("- note {:04}\n", i);
    text.resize(10000);
    text.back() = 'x';
    Project p;
    p.memory(text);
    const std::string tail = text.substr(10000 - 6000);
    const std::string expected = "…(오래된 메모리 생략)\n" + tail.substr(tail.find('\n') + 1);
    EXPECT_EQ(memory_block(p.root()), header + expected);
  }
}

TEST(SystemPrompt, MemoryLinkedOutsideTheRootIsNoMemory) {
  testsupport::TempDir outside;
  testsupport::write_file(outside / "secret.txt", "private key material");
  Project p;
  fs::create_directories(p.root() / ".brackwin");
  fs::create_symlink(outside / "secret.txt", p.root() / ".brackwin/memory.md");
  EXPECT_EQ(memory_block(p.root()), "");

  Project q;
  // Here the directory is the link and memory.md itself is a plain file, so looking at the last
  // path component alone would not notice that it lies outside.
  fs::create_symlink(outside.path(), q.root() / ".brackwin");
  testsupport::write_file(outside / "memory.md", "note");
  EXPECT_EQ(memory_block(q.root()), "");

  Project inside;
  testsupport::write_file(inside.dir / "notes.md", "kept inside");
  fs::create_directories(inside.root() / ".brackwin");
  // A link is no obstacle in itself: what counts is that its target lies under the root.
  fs::create_symlink(inside.root() / "notes.md", inside.root() / ".brackwin/memory.md");
  EXPECT_NE(memory_block(inside.root()).find("kept inside"), std::string::npos);
}

TEST(SystemPrompt, Attachments) {
  Project p;
  // 65,535 ASCII bytes, then a three-byte character across the 64 KiB boundary.
  std::string big = std::string(65535, 'a') + "한" + std::string(70000 - 65538, 'b');
  // 65,535 + 3 + 4,462 bytes.
  ASSERT_EQ(big.size(), 70000u);
  testsupport::write_file(p.dir / "big.txt", big);
  testsupport::write_file(p.dir / "small.txt", "hi");

  std::vector<Message> history{{Role::User, {text_block("prompt")}}};
  add_attachments(history, p.root(), {"big.txt", "nope.txt", "small.txt"}, Lang::Korean);
  // All files share one block, added behind the prompt in the last message.
  ASSERT_EQ(history.back().blocks.size(), 2u);
  const std::string block = history.back().blocks[1].text()->text;
  // The limit is 65,536 bytes and "한" starts at byte 65,535, so it is dropped whole and 65,535
  // bytes remain. The unreadable file gets a line of its own and does not stop the files after it.
  const std::string expected_start = "\n\n아래 첨부 파일을 참고해 작업하세요:\n\n# 첨부 파일: big.txt\n```\n" + std::string(65535, 'a') +
                                     "\n```\n(이하 생략 — 64KB 초과)\n\n# 첨부 파일: nope.txt (읽기 실패: ";
  EXPECT_EQ(block.substr(0, expected_start.size()), expected_start);
  const std::string expected_end = ")\n\n# 첨부 파일: small.txt\n```\nhi\n```\n";
  // Guards the unsigned subtraction below against wrapping round.
  ASSERT_GT(block.size(), expected_end.size());
  EXPECT_EQ(block.substr(block.size() - expected_end.size()), expected_end);
  EXPECT_NE(block.find("\n# 첨부 파일: nope.txt (읽기 실패: No such file or directory)\n"), std::string::npos);
  // The header starts a paragraph of its own after the prompt.
  EXPECT_EQ(Message::text(history.back()).substr(0, 6 + 2 + 6), "prompt\n\n아래");

  // A name that is not UTF-8: the file is read by its own bytes, and the request's text
  // names it with a replacement mark.
  testsupport::write_file(p.dir / "caf\xE9.txt", "latin");
  std::vector<Message> latin1{{Role::User, {text_block("prompt")}}};
  add_attachments(latin1, p.root(), {"caf\xE9.txt"}, Lang::Korean);
  EXPECT_EQ(latin1.back().blocks[1].text()->text,
            "\n\n아래 첨부 파일을 참고해 작업하세요:\n\n# 첨부 파일: caf\uFFFD.txt\n```\nlatin\n```\n");

  // With no message to attach to, the history stays empty; with no names, no block is added.
  std::vector<Message> empty;
  add_attachments(empty, p.root(), {"small.txt"}, Lang::Korean);
  EXPECT_TRUE(empty.empty());
  std::vector<Message> none{{Role::User, {text_block("x")}}};
  add_attachments(none, p.root(), {}, Lang::Korean);
  EXPECT_EQ(none.back().blocks.size(), 1u);

  // In the window's language.
  std::vector<Message> german{{Role::User, {text_block("explain")}}};
  // Heading, file label and failure label follow the language, while the reason for the failure
  // stays in the system's English.
  add_attachments(german, p.root(), {"small.txt", "nope.txt"}, Lang::German);
  EXPECT_EQ(Message::text(german.back()),
            "explain\n\nBeziehe dich bei der Arbeit auf die folgenden angehängten Dateien:\n\n# Angehängte Datei: "
            "small.txt\n```\nhi\n```\n\n# Angehängte Datei: nope.txt (nicht lesbar: No such file or directory)\n");
}

TEST(SystemPrompt, AnswerLanguages) {
  EXPECT_EQ(answer_language(Lang::English), "English");
  EXPECT_EQ(answer_language(Lang::ChineseTraditional), "Traditional Chinese");
  EXPECT_EQ(answer_language(Lang::Russian), "Russian");
  // A value outside the known languages falls back to English.
  EXPECT_EQ(answer_language(Lang::from_value(200)), "English");
}

}  // namespace
