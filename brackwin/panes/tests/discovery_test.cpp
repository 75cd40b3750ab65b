// The project's past CLI sessions found in a hand-made HOME.
#include <sys/stat.h>
#include <sys/time.h>

#include <atomic>
#include <fstream>
#include <thread>

#include "brackwin/panes/cli_session_discovery.h"
#include "brackwin/panes/tests/pane_fixture.h"
#include "brackwin/panes/tests/transcripts.h"
#include "brackwin_core/cli_sessions.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using namespace brackwin::testing;
namespace fs = std::filesystem;

// Both agents' sessions are tied to this root. The Claude folder name below spells it with dashes,
// and a rollout names it as the cwd in its first line.
const std::string kRoot = "/srv/a/proj";

// Sets access and modification time to the same whole second. utimes follows a symbolic link to
// its target, while lutimes changes the link itself, so link_itself decides whose time moves. A
// failed ASSERT leaves only this helper, and the calling test goes on.
void set_mtime(const fs::path& path, time_t seconds, bool link_itself = false) {
  timeval times[2] = {{seconds, 0}, {seconds, 0}};
  ASSERT_EQ(link_itself ? ::lutimes(path.c_str(), times) : ::utimes(path.c_str(), times), 0) << path;
}

// A temporary folder stands in for HOME, and the single pane has kRoot as its root. Tests write
// transcripts with claude() and codex(), then call listed(), which runs a real refresh over those
// files.
struct Home : PaneFixture {
  testsupport::TempDir dir;
  Home() : PaneFixture(1) {
    model.pane_roots[0] = kRoot;
    home = dir.path().string();
  }
  fs::path claude_dir() const { return dir / ".claude/projects/-srv-a-proj"; }
  fs::path sessions() const { return dir / ".codex/sessions"; }
  // The session id expected later is the file name without .jsonl. The time is set after the
  // write, because writing would move it to the present and upset the order the tests rely on.
  void claude(const std::string& name, time_t when, const std::string& text = "hello") {
    testsupport::write_file(claude_dir() / name, claude_line("user", text) + "\n");
    set_mtime(claude_dir() / name, when);
  }
  // Writes the two lines a rollout needs here: the meta line with id and cwd, then one user line.
  // The id in the list comes from the meta line and not from the file name, so the tests can vary
  // the two apart.
  fs::path codex(const fs::path& rel, const std::string& id, time_t when, const std::string& cwd = kRoot,
                 const std::string& text = "do it") {
    const fs::path path = sessions() / rel;
    testsupport::write_file(path, codex_meta_line(id, cwd) + "\n" + codex_line("user", text) + "\n");
    set_mtime(path, when);
    return path;
  }
  // Flattens the refreshed list to "provider:id" in list order, so comparing with a vector checks
  // the order as well as the contents.
  std::vector<std::string> listed() {
    auto win = w();
    refresh_cli_sessions(win);
    std::vector<std::string> out;
    for (const auto& item : panes.cli_sessions.items) {
      out.push_back(std::string(provider_word(item.provider)) + ":" + item.id);
    }
    return out;
  }
};

TEST(CliSessions, NoRootEmptiesTheListAndNoHomeKeepsIt) {
  Home h;
  h.claude("a.jsonl", 100);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:a"}));
  h.home.reset();
  // Without a home there is nowhere to look, and the previous items stay instead of being cleared.
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:a"}));
  // The home is still unset in this loop, yet the list is emptied. So the missing root has to be
  // checked before the missing home, and an empty string counts as no root.
  for (std::optional<std::string> root : {std::optional<std::string>(), std::optional<std::string>("")}) {
    h.model.pane_roots[0] = root;
    EXPECT_TRUE(h.listed().empty());
    EXPECT_EQ(h.panes.cli_sessions.root, "");
  }
}

TEST(CliSessions, WhatCountsAsATranscript) {
  Home h;
  h.claude("abc.jsonl", 100);
  // The next three fail on the name alone: another extension, an extension in capitals, and
  // nothing in front of the extension to serve as an id. All are newer than abc, so age cannot be
  // what drops them.
  h.claude("notes.json", 101);
  h.claude("x.JSONL", 102);
  h.claude(".jsonl", 103);
  // The only user line is a wrapped context block, which does not count as something the user
  // typed.
  h.claude("synthetic.jsonl", 104, "<environment_context>x</environment_context>");
  // Real user text only after the first 32 KiB.
  testsupport::write_file(h.claude_dir() / "late.jsonl", claude_line("user", "  ") + "\n" +
                                                             std::string(33 * 1024, ' ') + "\n" +
                                                             claude_line("user", "late") + "\n");
  h.codex("rollout-1.jsonl", "c1", 90);
  // The cwd must equal the root exactly, so one trailing slash is enough to leave c2 out. The
  // rollouts after it fail on an empty id, on user text that is only an instructions block, and on
  // a name that does not begin with "rollout-".
  h.codex("rollout-2.jsonl", "c2", 91, kRoot + "/");
  h.codex("rollout-3.jsonl", "", 92);
  h.codex("rollout-4.jsonl", "c4", 93, kRoot, "<user_instructions>x</user_instructions>");
  h.codex("notrollout-5.jsonl", "c5", 94);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:abc", "codex:c1"}));
  const auto& item = h.panes.cli_sessions.items[0];
  EXPECT_EQ(item.title, "hello");
  EXPECT_EQ(item.path, h.claude_dir() / "abc.jsonl");
  EXPECT_EQ(item.modified.tv_sec, 100);
  EXPECT_EQ(h.panes.cli_sessions.root, kRoot);
}

TEST(CliSessions, WithoutAClaudeFolderOnlyCodexSessions) {
  Home h;
  // No Claude folder is created in this test, so its absence must not end the search before the
  // rollouts are read.
  h.codex("2026/01/02/rollout-a.jsonl", "c", 5);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"codex:c"}));
}

TEST(CliSessions, RolloutsAreFoundFiveLevelsDeepNotSix) {
  Home h;
  // The folders 1 to 5 are the five levels below the sessions folder. The second file sits one
  // folder deeper and is newer, so only its depth can exclude it.
  h.codex("1/2/3/4/5/rollout-five.jsonl", "five", 10);
  h.codex("1/2/3/4/5/6/rollout-six.jsonl", "six", 11);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"codex:five"}));
}

TEST(CliSessions, OnlyTheNewest400RolloutsAreExamined) {
  Home h;
  h.codex("rollout-old.jsonl", "old", 1);
  // These 400 have times 100 to 499 and belong to another folder, while the one matching rollout
  // has time 1 and is number 401. The empty list shows that the limit is applied before the cwd is
  // compared.
  for (int i = 0; i < 400; ++i) h.codex("rollout-" + std::to_string(i) + ".jsonl", "x" + std::to_string(i), 100 + i, "/else");
  EXPECT_TRUE(h.listed().empty());
}

TEST(CliSessions, TheNewest30PinnedFirst) {
  Home h;
  // The times run from 1000 to 1030. Thirty places hold s30 down to s1, and s0 is the one that
  // falls off.
  for (int i = 0; i < 31; ++i) h.claude("s" + std::to_string(i) + ".jsonl", 1000 + i);
  auto listed = h.listed();
  ASSERT_EQ(listed.size(), 30u);
  EXPECT_EQ(listed.front(), "claude:s30");
  EXPECT_EQ(listed.back(), "claude:s1");

  // An old pinned session comes first.
  h.panes.pinned_cli_sessions = {"s0"};
  // s0 is the oldest of all and was cut before. It can only appear now if pinned sessions are
  // moved ahead before the list is cut to 30.
  listed = h.listed();
  EXPECT_EQ(listed.front(), "claude:s0");
  EXPECT_EQ(listed[1], "claude:s30");

  // 31 pinned: the 30 newest of them.
  for (int i = 0; i < 31; ++i) h.panes.pinned_cli_sessions.insert("s" + std::to_string(i));
  // Newer than everything else, but the 31 pinned sessions already fill all 30 places, so it is
  // not listed. Among the pinned ones s0 is again the one too many.
  h.claude("unpinned.jsonl", 5000);
  listed = h.listed();
  ASSERT_EQ(listed.size(), 30u);
  EXPECT_EQ(listed.front(), "claude:s30");
  EXPECT_EQ(listed.back(), "claude:s1");
}

TEST(CliSessions, OneIdUnderBothAgentsAndEqualTimes) {
  Home h;
  h.codex("rollout-same.jsonl", "same", 500);
  h.claude("same.jsonl", 500);
  // With equal times Claude comes before Codex, although the rollout was written first here.
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:same", "codex:same"}));
  // A pin holds the bare id without a provider, so this one entry lifts both sessions above the
  // newer one.
  h.panes.pinned_cli_sessions = {"same"};
  h.claude("newer.jsonl", 900);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:same", "codex:same", "claude:newer"}));
  // The id is still pinned at this point, so archiving has to win over pinning, and it hides both
  // providers' sessions.
  h.panes.archived_cli_sessions = {"same"};
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:newer"}));
}

TEST(CliSessions, LinksTakeTheLinksOwnTimeAndLinkedFoldersAreFollowed) {
  Home h;
  testsupport::TempDir elsewhere;
  testsupport::write_file(elsewhere / "t.jsonl", claude_line("user", "linked") + "\n");
  set_mtime(elsewhere / "t.jsonl", 100);
  fs::create_directories(h.claude_dir());
  fs::create_symlink(elsewhere / "t.jsonl", h.claude_dir() / "link.jsonl");
  // The target keeps time 100 and the link gets 700. The expected 700 below therefore proves that
  // the link's own time is read.
  set_mtime(h.claude_dir() / "link.jsonl", 700, true);

  testsupport::write_file(elsewhere / "rollouts/rollout-l.jsonl", codex_meta_line("l", kRoot) + "\n" + codex_line("user", "x") + "\n");
  set_mtime(elsewhere / "rollouts/rollout-l.jsonl", 300);
  fs::create_directories(h.sessions());
  // The rollout behind this folder link is a regular file, so its own time of 300 is what the list
  // reports.
  fs::create_directory_symlink(elsewhere / "rollouts", h.sessions() / "linked");

  EXPECT_EQ(h.listed(), (std::vector<std::string>{"claude:link", "codex:l"}));
  EXPECT_EQ(h.panes.cli_sessions.items[0].modified.tv_sec, 700);
  EXPECT_EQ(h.panes.cli_sessions.items[1].modified.tv_sec, 300);
}

TEST(ReadFileHead, CutsToValidText) {
  testsupport::TempDir dir;
  // "가" is 3 bytes; starting at max - 1 it is cut and dropped whole.
  testsupport::write_file(dir / "cut", "abcd가");
  // Five bytes are "abcd" plus the first of the three bytes of the last character. Seven bytes
  // hold it whole, as the next check shows.
  EXPECT_EQ(read_file_head(dir / "cut", 5), "abcd");
  EXPECT_EQ(read_file_head(dir / "cut", 7), "abcd가");
  // An invalid byte is one U+FFFD; what follows it still counts.
  testsupport::write_file(dir / "bad", std::string("0123456789") + "\xff" + "rest");
  EXPECT_EQ(read_file_head(dir / "bad", 100), "0123456789\xEF\xBF\xBDrest");
  testsupport::write_file(dir / "fffd", "a\xEF\xBF\xBD" "b");
  // A U+FFFD that is really in the file must come through unchanged and not be taken for the
  // remains of a cut character.
  EXPECT_EQ(read_file_head(dir / "fffd", 100), "a\xEF\xBF\xBD" "b");
  EXPECT_EQ(read_file_head(dir / "missing", 100), "");
}

// Heads that used to hide a session: each one is listed with a readable title.
TEST(CliSessions, AwkwardHeadsAreListedWithATitle) {
  struct Case {
    const char* why;
    std::string transcript;
    std::string title;
  };
  const std::string fffd = "\xEF\xBF\xBD";
  // The title keeps the first 60 characters, here "long " and 55 times x, although the line itself
  // is over 1 MiB.
  const std::string long_prompt = "long " + std::string(1024 * 1024, 'x');
  const Case cases[] = {
      {"invalid UTF-8 in the first user line", claude_line("user", std::string("caf\xe9 au lait")) + "\n",
       "caf" + fffd + " au lait"},
      {"invalid UTF-8 in a line before it",
       std::string("{\"type\":\"summary\",\"x\":\"\xff\"}\n") + claude_line("user", "after the bad line") + "\n",
       "after the bad line"},
      {"an empty first user line, text in the next", claude_line("user", "") + "\n" + claude_line("user", "second") + "\n",
       "second"},
      {"a first user line of 1 MB", claude_line("user", long_prompt) + "\n", long_prompt.substr(0, 60)},
  };
  for (const auto& c : cases) {
    // Each case gets its own home, so the one expected session cannot come from an earlier case.
    Home h;
    testsupport::write_file(h.claude_dir() / "s.jsonl", c.transcript);
    ASSERT_EQ(h.listed(), (std::vector<std::string>{"claude:s"})) << c.why;
    EXPECT_EQ(h.panes.cli_sessions.items[0].title, c.title) << c.why;
  }
}

// A session whose only turn failed before the agent answered holds nothing to continue
// and is not listed; one error among answers, or an answer after the error, keeps it.
TEST(CliSessions, AOnlyTurnThatFailedBeforeAnyReplyIsNotListed) {
  // The record has the assistant role and readable text, so the role alone would make it look like
  // an answer. The isApiErrorMessage flag and the model name set it apart.
  const std::string api_error =
      R"({"type":"assistant","isApiErrorMessage":true,"message":{"model":"<synthetic>","role":"assistant",)"
      R"("content":[{"type":"text","text":"API Error: Connection error."}]}})";
  const std::string codex_error = R"({"type":"event_msg","payload":{"type":"error","message":"stream disconnected"}})";
  struct Case {
    const char* why;
    bool codex;
    std::string body;  // after the user's prompt
    bool listed;
  };
  const Case cases[] = {
      {"claude: an API error only", false, api_error + "\n", false},
      {"claude: an answer, then an error", false, claude_line("assistant", "hi") + "\n" + api_error + "\n", true},
      {"claude: an error, then an answer", false, api_error + "\n" + claude_line("assistant", "hi") + "\n", true},
      {"claude: no answer yet, no error", false, "", true},
      {"codex: an error event only", true, codex_error + "\n", false},
      {"codex: an answer, then an error", true, codex_line("assistant", "ok") + "\n" + codex_error + "\n", true},
      {"codex: no answer yet, no error", true, "", true},
  };
  for (const auto& c : cases) {
    Home h;
    if (c.codex) {
      const fs::path path = h.codex("rollout-1.jsonl", "c1", 90);
      // Appends behind the meta and user lines that codex() has written. The temporary stream is
      // closed at the end of this statement, so the text is in the file before listed() reads it.
      std::ofstream(path, std::ios::app) << c.body;
    } else {
      testsupport::write_file(h.claude_dir() / "s.jsonl", claude_line("user", "explain main.c") + "\n" + c.body);
    }
    const std::vector<std::string> want =
        c.listed ? std::vector<std::string>{c.codex ? "codex:c1" : "claude:s"} : std::vector<std::string>{};
    EXPECT_EQ(h.listed(), want) << c.why;
  }
}

// The whole conversation read in pieces gives what the whole text gives, also across
// a piece boundary inside a line and with a last line without its line feed.
TEST(ReadTranscript, ReadInPiecesAsFromTheWholeText) {
  testsupport::TempDir dir;
  std::string text;
  for (int i = 0; i < 40; ++i) {
    // Each question is a little over 70,000 bytes, which makes the text about 2.8 MB, far more
    // than the short answers between them would give.
    text += claude_line("user", "question " + std::to_string(i) + std::string(70000, 'q')) + "\n";
    // Answers end in a carriage return and line feed, questions in a line feed alone, so both
    // endings have to parse alike.
    text += claude_line("assistant", "answer " + std::to_string(i)) + "\r\n";
  }
  text += claude_line("user", "last, no line feed");
  testsupport::write_file(dir / "t.jsonl", text);
  const auto read = read_transcript(dir / "t.jsonl", Provider::Claude);
  ASSERT_TRUE(read.has_value());
  EXPECT_EQ(*read, brackwin_core::cli_sessions::messages_from_transcript(text));
  // 40 questions, 40 answers and the last line without its line feed make 81.
  EXPECT_EQ(read->size(), 81u);
  EXPECT_FALSE(read_transcript(dir / "missing.jsonl", Provider::Claude).has_value());
  std::atomic<bool> cancel{true};
  // The flag is set before the call, and the result is no value at all instead of a part of the
  // conversation.
  EXPECT_FALSE(read_transcript(dir / "t.jsonl", Provider::Claude, &cancel).has_value());
}

TEST(ReadFirstLine, StopsAtTheLineFeedAndRefusesEndlessLines) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "two", "first\nsecond\n");
  // The line feed is part of the result.
  EXPECT_EQ(read_first_line(dir / "two"), "first\n");
  testsupport::write_file(dir / "bad", "a\xff\n");
  // Here an invalid byte discards the whole line, while read_file_head replaces it and goes on.
  EXPECT_EQ(read_first_line(dir / "bad"), "");
  testsupport::write_file(dir / "long", std::string(100, 'x'));
  // The limit is inclusive: 100 bytes without a line feed are refused at 64 and returned whole at
  // 100, where the end of the file ends the line.
  EXPECT_EQ(read_first_line(dir / "long", 64), "");
  EXPECT_EQ(read_first_line(dir / "long", 100), std::string(100, 'x'));
}

// A 100 MB rollout without a line feed is skipped after at most 1 MiB read.
TEST(CliSessions, AHugeFirstLineIsSkipped) {
  Home h;
  fs::create_directories(h.sessions());
  const fs::path big = h.sessions() / "rollout-big.jsonl";
  {
    // The inner block closes the stream, so its bytes are written before the file is resized.
    std::ofstream out(big, std::ios::binary);
    out << codex_meta_line("big", kRoot).substr(0, 20);
  }
  // Growing the file fills it with zero bytes, so no line feed follows the 20 characters of the
  // meta line.
  fs::resize_file(big, 100u * 1024 * 1024);
  h.codex("rollout-small.jsonl", "small", 10);
  EXPECT_EQ(h.listed(), (std::vector<std::string>{"codex:small"}));
}

// Files touched while the list is built never break the sort: each result is ordered
// by the times it read.
TEST(CliSessions, RolloutsTouchedDuringTheSortStaySorted) {
  Home h;
  std::vector<fs::path> files;
  for (int i = 0; i < 40; ++i) files.push_back(h.codex("d/rollout-" + std::to_string(i) + ".jsonl", "r" + std::to_string(i), 100 + i));
  std::atomic<bool> stop{false};
  // Keeps rewriting the times while the main thread lists. A sort that read them afresh at each
  // comparison could get contradictory answers, which std::sort does not allow.
  std::thread toucher([&] {
    time_t t = 1000;
    while (!stop.load()) {
      for (const auto& f : files) {
        timeval times[2] = {{t, 0}, {t, 0}};
        ::utimes(f.c_str(), times);
        // Makes the times jump up and down instead of only rising: 1000 becomes 19000, then 61000.
        t = (t * 7919) % 100000;
      }
    }
  });
  for (int round = 0; round < 1000; ++round) {
    const auto rollouts = codex_rollouts(h.sessions(), kCodexRolloutScanLimit);
    ASSERT_EQ(rollouts.size(), files.size());
    for (size_t i = 1; i < rollouts.size(); ++i) {
      // Compares the times stored in the result and not those on disk, which may have changed
      // since. Nanoseconds decide only when the seconds are equal.
      const auto& a = rollouts[i - 1].modified;
      const auto& b = rollouts[i].modified;
      ASSERT_TRUE(a.tv_sec > b.tv_sec || (a.tv_sec == b.tv_sec && a.tv_nsec >= b.tv_nsec)) << round;
    }
  }
  // The thread leaves its loop only when it sees this flag, so it must be set before the join.
  stop = true;
  toucher.join();
}

}  // namespace
}  // namespace brackwin
