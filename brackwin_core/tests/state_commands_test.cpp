/*
 * Drives AppState through the commands a user can give and checks its fields and the stored
 * sessions afterwards. The tests set fields directly on a fresh AppState, call a few methods and
 * compare the result, so no window is needed. Many cases hang together through session labels:
 * adopt_session gives a numbered default name, apply_auto_title replaces it while it is still a
 * default name, and archive_session takes it out of the list and the store.
 */
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brackwin_core/chat_session.h"
#include "brackwin_core/state.h"

namespace brackwin_core::state {
namespace {

ChatMessage user(std::string text) { return ChatMessage{ChatRole::User, std::move(text)}; }
ChatMessage assistant(std::string text) { return ChatMessage{ChatRole::Assistant, std::move(text)}; }

std::vector<std::string_view> slash_names(const AppState& s) {
  std::vector<std::string_view> out;
  for (size_t i : s.slash_matches()) out.push_back(kSlashCommands[i].name);
  return out;
}

// Letter case is ignored. The popup closes once text follows the command, as in "/new x", and a
// draft without the slash matches nothing.
TEST(SlashCommands, Matches) {
  const std::vector<std::pair<std::string, std::vector<std::string_view>>> cases = {
      {"/", {"new", "compact", "mcp", "clear", "review", "fork"}},
      {"/re", {"review"}},
      {"/co", {"compact"}},
      {"/ne", {"new"}},
      {"/new x", {}},
      {"/REV", {"review"}},
      {"new", {}},
      {"", {}},
      {"/세션", {"new", "fork"}},  // titles match too
  };
  for (const auto& [draft, names] : cases) {
    SCOPED_TRACE(draft);
    AppState s;
    s.set_draft(draft);
    EXPECT_EQ(slash_names(s), names);
    EXPECT_EQ(s.slash_open(), !names.empty());
  }
}

// "clear" is carried out at once and empties both parts of the conversation and the draft.
// "review" is instead completed to "/review " in the draft, with the caret behind its 8 bytes.
// Without a match the draft stays as typed.
TEST(SlashCommands, Apply) {
  AppState s;
  s.messages = {user("a")};
  s.hidden_messages = {user("b")};
  s.set_draft("/cl");
  EXPECT_EQ(s.apply_slash(), "clear");
  EXPECT_EQ(s.draft, "");
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.hidden_messages.empty());

  s.set_draft("/rev");
  s.slash_index = 4;  // past the one match: the last match is taken
  EXPECT_EQ(s.apply_slash(), "review");
  EXPECT_EQ(s.draft, "/review ");
  EXPECT_EQ(s.draft_caret(), 8u);
  EXPECT_EQ(s.draft_sel_start, s.draft_sel_end);
  EXPECT_EQ(s.slash_index, 0u);

  s.set_draft("/zzz");
  EXPECT_EQ(s.apply_slash(), std::nullopt);
  EXPECT_EQ(s.draft, "/zzz");

  EXPECT_FALSE(s.run_command("review"));
  EXPECT_TRUE(s.run_command("mcp"));
}

// An index past the end is first brought back to the last match, then the step is added modulo the
// count. Index 12 of 10 with step 0 gives 9, not 2; 0 - 7 with 3 matches gives 2; INT32_MAX leaves
// 1 modulo 3. The two extreme steps need arithmetic that does not overflow.
TEST(Palette, WrappingMoves) {
  struct Case {
    bool slash;         // move through the slash popup instead of the palette
    std::string query;  // picks how many matches there are
    size_t matches;
    size_t index;
    int32_t delta;
    size_t expected;
  };
  const std::vector<Case> cases = {
      {false, "토글", 2, 1, 1, 0},   {false, "토글", 2, 1, -1, 0}, {true, "/c", 3, 5, 0, 2},
      {true, "/c", 3, 0, -1, 2},      {true, "/c", 3, 0, -7, 2},    {true, "/c", 3, 0, INT32_MAX, 1},
      {false, "", 10, 12, 0, 9},      {false, "", 10, 0, INT32_MIN, 2},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query + " " + std::to_string(c.delta));
    AppState s;
    if (c.slash) {
      s.set_draft(c.query);
      ASSERT_EQ(s.slash_matches().size(), c.matches);
      s.slash_index = c.index;
      s.slash_move(c.delta);
      EXPECT_EQ(s.slash_index, c.expected);
    } else {
      s.palette_query = c.query;
      ASSERT_EQ(s.palette_matches().size(), c.matches);
      s.palette_index = c.index;
      s.palette_move(c.delta);
      EXPECT_EQ(s.palette_index, c.expected);
    }
  }
}

// With no match the palette and slash indices stay as they are, while search_move sets its index
// to 0. Selecting in an empty palette returns kNoCommand and leaves it open.
TEST(Palette, EmptyMatchesChangeNothing) {
  AppState s;
  s.palette_query = "zzzz";
  s.palette_index = 4;
  s.palette_move(1);
  EXPECT_EQ(s.palette_index, 4u);
  s.set_draft("/zzz");
  s.slash_index = 3;
  s.slash_move(1);
  EXPECT_EQ(s.slash_index, 3u);
  s.search_query = "nothing";
  s.search_index = 3;
  s.search_move(1);
  EXPECT_EQ(s.search_index, 0u);

  s.palette_open = true;
  EXPECT_EQ(s.palette_select(), kNoCommand);
  EXPECT_TRUE(s.palette_open);
}

// palette_select returns the command's number and also changes the state that belongs to it:
// review opens the side panel too. The palette closes and the marked range is cleared, but the
// query text stays.
TEST(Palette, SelectCarriesOutModelPart) {
  for (Lang lang : {Lang::English, Lang::Korean, Lang::Japanese}) {
    AppState s;
    s.lang = lang;
    s.palette_open = true;
    s.side_panel_open = false;
    s.palette_query = "변경사항 리뷰";
    s.palette_marked = Range{0, 3};
    EXPECT_EQ(s.palette_select(), kPaletteReview);
    EXPECT_TRUE(s.review_open);
    EXPECT_TRUE(s.side_panel_open);
    EXPECT_FALSE(s.palette_open);
    EXPECT_FALSE(s.palette_marked.has_value());
    EXPECT_EQ(s.palette_query, "변경사항 리뷰");
  }
  AppState s;
  s.palette_query = "터미널";
  EXPECT_EQ(s.palette_select(), kPaletteToggleTerminal);
  EXPECT_TRUE(s.terminal_open);
  s.palette_query = "";
  EXPECT_EQ(s.palette_matches().size(), kPaletteCommandCount);
}

TEST(Palette, MatchesTheTitleShownInTheInterfaceLanguageAndTheKoreanOne) {
  struct Case {
    Lang lang;
    const char* query;
    std::optional<size_t> first;  // none: nothing matches
  };
  const Case cases[] = {
      {Lang::English, "settings", kPaletteSettings},
      {Lang::English, "Open settings", kPaletteSettings},
      {Lang::English, "toggle terminal", kPaletteToggleTerminal},
      {Lang::German, "Terminal", kPaletteToggleTerminal},
      {Lang::French, "réglages", kPaletteSettings},
      // The Korean title is found whatever the interface language.
      {Lang::English, "설정", kPaletteSettings},
      {Lang::Japanese, "터미널", kPaletteToggleTerminal},
      {Lang::English, "qqqq", std::nullopt},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.query);
    AppState s;
    s.lang = c.lang;
    s.palette_query = c.query;
    const auto matches = s.palette_matches();
    if (!c.first) {
      EXPECT_TRUE(matches.empty());
      continue;
    }
    ASSERT_FALSE(matches.empty());
    EXPECT_EQ(matches.front(), *c.first);
  }
}

TEST(Projects, AProjectKeepsItsCardWhileItHasSessionsOrAnOpenPane) {
  AppState s;
  s.pane_roots = {std::string("/w/first")};
  s.ensure_project("first");
  s.projects[0].sessions = {"chat 1", "chat 2"};
  s.ensure_project("scratch");  // no session, no pane
  // The one pane moves to another folder.
  s.set_pane_root(0, "/w/second");
  s.prune_orphan_projects();
  ASSERT_EQ(s.projects.size(), 2u);
  EXPECT_EQ(s.projects[0].name, "first");
  EXPECT_EQ(s.projects[0].sessions, (std::vector<std::string>{"chat 1", "chat 2"}));
  EXPECT_EQ(s.projects[1].name, "second");
  // Once its last session is gone, a project without a pane goes too.
  s.projects[0].sessions.clear();
  s.prune_orphan_projects();
  ASSERT_EQ(s.projects.size(), 1u);
  EXPECT_EQ(s.projects[0].name, "second");
}

// Backspace removes a whole character: "한" takes bytes 1 to 4 of "a한", and all three go. The
// palette also drops the marked range and returns to index 0, while the search mark on "a" is
// unchanged. An empty query is left alone.
TEST(Queries, Backspace) {
  AppState s;
  s.palette_query = "a한";
  s.palette_marked = Range{1, 4};
  s.palette_index = 2;
  s.palette_backspace();
  EXPECT_EQ(s.palette_query, "a");
  EXPECT_FALSE(s.palette_marked.has_value());
  EXPECT_EQ(s.palette_index, 0u);
  s.search_query = "ab";
  s.search_marked = Range{0, 1};
  s.search_backspace();
  EXPECT_EQ(s.search_query, "a");
  EXPECT_EQ(s.search_marked, (Range{0, 1}));
  s.file_picker_query = "";
  s.file_picker_backspace();
  EXPECT_EQ(s.file_picker_query, "");
}

// The last word counts, and it must start with its only @: "a@b" and "@x@y" give nothing. A lone
// "@" gives an empty query, which is not the same as none.
TEST(Mentions, AtQuery) {
  const std::vector<std::pair<std::string, std::optional<std::string>>> cases = {
      {"look at @src/ma", "src/ma"}, {"see @", ""},        {"a@b", std::nullopt},
      {"@x@y", std::nullopt},         {"plain", std::nullopt}, {"trailing ", std::nullopt},
      {"@", ""},
  };
  for (const auto& [draft, expected] : cases) {
    SCOPED_TRACE(draft);
    AppState s;
    s.set_draft(draft);
    const auto q = s.at_query();
    EXPECT_EQ(q ? std::optional<std::string>(std::string(*q)) : std::nullopt, expected);
  }
}

// The mention is replaced by the file name with a space after it, and the full path is attached.
// Applying the same path again changes the draft but adds no second attachment.
TEST(Mentions, ApplyAttachesOnce) {
  AppState s;
  s.set_draft("fix @ma");
  s.apply_at("/p/src/main.rs");
  EXPECT_EQ(s.draft, "fix @main.rs ");
  EXPECT_EQ(s.draft_caret(), s.draft.size());
  EXPECT_EQ(s.attachments, std::vector<std::string>{"/p/src/main.rs"});
  s.composer_insert("and @ma");
  s.apply_at("/p/src/main.rs");
  EXPECT_EQ(s.draft, "fix @main.rs and @main.rs ");
  EXPECT_EQ(s.attachments.size(), 1u);

  s.apply_at("/p/other.rs");  // last word is empty: nothing
  EXPECT_EQ(s.attachments.size(), 1u);

  // A name that is not UTF-8: the draft, which is text, shows its replacement mark; the
  // attachment keeps the bytes that open the file.
  s.composer_insert("@caf");
  s.apply_at("/p/caf\xE9.txt");
  EXPECT_EQ(s.draft, "fix @main.rs and @main.rs @caf\uFFFD.txt ");
  EXPECT_EQ(s.attachments.back(), "/p/caf\xE9.txt");
}

// Results are positions in messages; hidden messages are not searched, and the query is trimmed
// first.
TEST(Search, MatchesVisibleMessagesCaseInsensitively) {
  AppState s;
  s.hidden_messages = {user("foo hidden")};
  s.messages = {user("FOO"), assistant("bar"), assistant("a fOo b"), user("ΣFOO")};
  s.search_query = "  Foo  ";
  EXPECT_EQ(s.search_matches(), (std::vector<size_t>{0, 2, 3}));
  s.search_query = "σ";  // full Unicode lowercasing
  EXPECT_EQ(s.search_matches(), (std::vector<size_t>{3}));
  s.messages = {user("ÄÖ İstanbul"), user("äö"), user("ÄÖ"), user("istanbul"), user("\xff\xfe bad")};
  s.search_query = "äö";
  EXPECT_EQ(s.search_matches(), (std::vector<size_t>{0, 1, 2}));
  // "İ" becomes "i" and a combining dot, so plain "istanbul" does not match.
  s.search_query = "İST";  // lower-cases to two characters
  EXPECT_EQ(s.search_matches(), (std::vector<size_t>{0}));
  s.search_query = "\xfe b";
  EXPECT_EQ(s.search_matches(), (std::vector<size_t>{4}));
  // A query of spaces is empty after trimming and finds nothing, not everything.
  s.search_query = "   ";
  EXPECT_TRUE(s.search_matches().empty());
  s.search_query = "foo";
  s.search_terminal = true;
  EXPECT_TRUE(s.search_matches().empty());
}

TEST(Projects, NewSessionLabels) {
  // A new session has no label until its first turn claims one (adopt_session), so that
  // an empty one is never listed.
  AppState s;
  s.lang = Lang::Korean;
  s.new_session();
  EXPECT_EQ(s.session_label, "");
  s.adopt_session();
  EXPECT_EQ(s.session_label, "새 세션 1");
  EXPECT_TRUE(s.projects.empty());

  s.pane_roots[0] = "/home/u/proj";
  s.projects = {Project{"other", {}, false}, Project{"proj", {"새 세션 2", "새 세션 1"}, false}};
  s.messages = {user("x")};
  s.hidden_messages = {user("y")};
  s.new_session();
  EXPECT_EQ(s.session_label, "");
  EXPECT_EQ(s.projects[1].sessions, (std::vector<std::string>{"새 세션 2", "새 세션 1"}));
  EXPECT_TRUE(s.messages.empty());
  EXPECT_TRUE(s.hidden_messages.empty());
  // The pane folder's last part, "proj", picks the second project. The new label goes to the front
  // of its list, and the project is opened.
  s.adopt_session();
  EXPECT_EQ(s.session_label, "새 세션 3");
  EXPECT_EQ(s.projects[1].sessions, (std::vector<std::string>{"새 세션 3", "새 세션 2", "새 세션 1"}));
  EXPECT_TRUE(s.projects[1].expanded);

  // After archiving one, a new label must not collide with a remaining one.
  s.archive_session(1, 2);
  EXPECT_EQ(s.projects[1].sessions, (std::vector<std::string>{"새 세션 3", "새 세션 2"}));
  s.new_session();
  s.adopt_session();
  // The lowest free number is used: with 3 and 2 left this is 1. Counting the sessions and adding
  // one would give 3 and collide.
  EXPECT_EQ(s.session_label, "새 세션 1");
  EXPECT_EQ(s.projects[1].sessions, (std::vector<std::string>{"새 세션 1", "새 세션 3", "새 세션 2"}));

  // Without a pane folder the first project takes it.
  s.pane_roots[0].reset();
  s.new_session();
  s.adopt_session();
  EXPECT_EQ(s.projects[0].sessions, std::vector<std::string>{"새 세션 1"});

  // A pane without the focus claims in its own project.
  EXPECT_EQ(s.claim_session_label("third"), "새 세션 1");
  EXPECT_EQ(s.projects.back().name, "third");
  EXPECT_EQ(s.projects.back().sessions, std::vector<std::string>{"새 세션 1"});
}

TEST(Projects, ArchiveDeletesStoredSession) {
  ASSERT_TRUE(session::save_one_session("proj", "keep", {user("k")}).ok());
  ASSERT_TRUE(session::save_one_session("proj", "gone", {user("g")}).ok());
  const auto gone_path = session::session_path("proj", session::session_uuid("proj", "gone"));
  ASSERT_TRUE(std::filesystem::exists(gone_path));

  AppState s;
  s.projects = {Project{"proj", {"keep", "gone"}, true}};
  s.session_label = "gone";
  // Archiving removes the list entry, the stored file and the index entry. The current label stays
  // even when it names the archived session.
  s.archive_session(0, 1);
  s.archive_session(0, 9);  // out of range: ignored
  s.archive_session(3, 0);
  EXPECT_EQ(s.projects[0].sessions, std::vector<std::string>{"keep"});
  EXPECT_EQ(s.session_label, "gone");
  EXPECT_FALSE(std::filesystem::exists(gone_path));
  const auto index = session::load_index();
  ASSERT_EQ(index.size(), 1u);
  EXPECT_EQ(index[0].label, "keep");
}

// The title is the first line of a user message, trimmed; assistant messages are passed over. A
// blank first line gives no title, even with text on the next line. Above 50 characters the line
// is cut to 50 and "…" follows.
TEST(Projects, AutoTitle) {
  const std::string sixty(60, 'x');
  const std::vector<std::pair<std::vector<ChatMessage>, std::optional<std::string>>> cases = {
      {{assistant("hi"), user(sixty)}, std::string(50, 'x') + "…"},
      {{user("\nlater text")}, std::nullopt},
      {{user("   \n  ")}, std::nullopt},
      {{user("  Fix the build\r\nplease")}, "Fix the build"},
      {{assistant("only")}, std::nullopt},
      {{user(std::string(51, 'x'))}, std::string(50, 'x') + "…"},
      {{user("가나다")}, "가나다"},
  };
  for (const auto& [messages, title] : cases) {
    AppState s;
    s.messages = messages;
    EXPECT_EQ(s.auto_session_title(), title);
  }
  AppState s;
  // 49 letters and two syllables are 51 characters but 55 bytes. The cut falls after the 50th
  // character, "가"; cutting at byte 50 would split it.
  s.messages = {user(std::string(49, 'x') + "가나")};
  EXPECT_EQ(s.auto_session_title(), std::string(49, 'x') + "가…");
}

// Renaming happens if the label is still a default name and the messages give a title; otherwise
// the result is false and the label stays.
TEST(Projects, ApplyAutoTitle) {
  AppState s;
  s.messages = {user("Fix it")};
  s.session_label = "my label";
  EXPECT_FALSE(s.apply_auto_title());
  EXPECT_EQ(s.session_label, "my label");

  s.pane_roots[0] = "/w/b";
  // The label stands in both projects, and the one of the pane's folder is renamed. "Fix it" and
  // "Fix it (2)" are taken there, so the title becomes "Fix it (3)", in the same place in the
  // list.
  s.projects = {Project{"a", {"새 세션 1"}, true}, Project{"b", {"새 세션 1", "Fix it", "Fix it (2)"}, true}};
  s.session_label = "새 세션 1";
  EXPECT_TRUE(s.apply_auto_title());
  EXPECT_EQ(s.session_label, "Fix it (3)");
  EXPECT_EQ(s.projects[1].sessions, (std::vector<std::string>{"Fix it (3)", "Fix it", "Fix it (2)"}));
  EXPECT_EQ(s.projects[0].sessions, std::vector<std::string>{"새 세션 1"});

  s.projects[1].sessions = {"새 세션 2", "Fix it (3)"};
  s.session_label = "새 세션 2";
  // The title itself ends in "(3)" and is taken. The number is not counted up; a new suffix is
  // added to the whole title.
  s.messages = {user("Fix it (3)")};
  EXPECT_TRUE(s.apply_auto_title());
  EXPECT_EQ(s.session_label, "Fix it (3) (2)");
  s.projects[1].sessions = {"새 세션 4"};
  s.session_label = "새 세션 4";
  s.messages = {user("새 세션 4")};  // equal to its own label only: kept
  EXPECT_TRUE(s.apply_auto_title());
  EXPECT_EQ(s.projects[1].sessions, std::vector<std::string>{"새 세션 4"});
  s.messages = {user("Fix it")};

  // No pane folder: the first project listing the label.
  s.pane_roots[0].reset();
  s.session_label = "새 세션 1";
  EXPECT_TRUE(s.apply_auto_title());
  EXPECT_EQ(s.projects[0].sessions, std::vector<std::string>{"Fix it"});

  // Listed nowhere: only the label changes.
  s.session_label = "새 세션 9";
  EXPECT_TRUE(s.apply_auto_title());
  EXPECT_EQ(s.session_label, "Fix it");

  s.session_label = "새 세션 2";
  s.messages.clear();
  EXPECT_FALSE(s.apply_auto_title());
}

TEST(Projects, NewSessionIsNamedInTheInterfaceLanguage) {
  const struct {
    Lang lang;
    const char* first;
    const char* second;
  } cases[] = {
      {Lang::Korean, "새 세션 1", "새 세션 2"},
      {Lang::English, "New session 1", "New session 2"},
      {Lang::German, "Neue Sitzung 1", "Neue Sitzung 2"},
      {Lang::Japanese, "新しいセッション 1", "新しいセッション 2"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.lang.key()));
    AppState s;
    s.lang = c.lang;
    s.pane_roots[0] = "/home/u/proj";
    // The label comes with the first turn.
    s.new_session();
    s.adopt_session();
    EXPECT_EQ(s.session_label, c.first);
    s.new_session();
    s.adopt_session();
    EXPECT_EQ(s.session_label, c.second);
    EXPECT_EQ(s.projects[0].sessions, (std::vector<std::string>{c.second, c.first}));
  }
}

// A default name is recognised whatever the current language, so a label made in another language
// is replaced while lang is English. The number may have several digits, as in 42.
TEST(Projects, DefaultNamesOfEveryLanguageAreRecognised) {
  // A session named before the language changed keeps its automatic title.
  for (Lang named_in : i18n::kAllLangs) {
    SCOPED_TRACE(std::string(named_in.key()));
    EXPECT_TRUE(is_default_session_name(default_session_name(named_in, 1)));
    EXPECT_TRUE(is_default_session_name(default_session_name(named_in, 42)));
    AppState s;
    s.lang = Lang::English;
    s.session_label = default_session_name(named_in, 3);
    s.projects = {Project{"p", {s.session_label}, true}};
    s.messages = {user("Fix the parser")};
    EXPECT_TRUE(s.apply_auto_title());
    EXPECT_EQ(s.projects[0].sessions, std::vector<std::string>{"Fix the parser"});
  }
  const struct {
    const char* label;
    bool default_name;
  } cases[] = {
      {"새 세션 1", true},        // saved before names followed the language
      {"새 세션 12", true},
      {"New session 7", true},
      {"Nueva sesión 2", true},
      {"새 세션 ", false},         // no number
      {"새 세션 x", false},
      {"New session 1 draft", false},
      {"new session 1", false},   // a name the user typed
      {"Fix the parser", false},
      {"", false},
  };
  // The whole label has to match: a default name, a space and a number, with letter case as
  // generated. So "New session 1 draft" and "new session 1" count as the user's own.
  for (const auto& c : cases) EXPECT_EQ(is_default_session_name(c.label), c.default_name) << c.label;
}

// A stored conversation is shown with its older part out of view again; the two parts
// together are always the whole conversation. A count past the end hides it all.
TEST(Conversation, AStoredSplitIsShownAgainAndTheWholeIsBothParts) {
  const Conversation whole = {user("1"), assistant("a1"), user("2"), assistant("a2")};
  struct Case {
    size_t hidden;
    size_t shown;
  };
  for (const Case c : {Case{0, 4}, Case{2, 2}, Case{4, 0}, Case{9, 0}}) {
    SCOPED_TRACE(c.hidden);
    AppState s;
    s.messages = {user("something else")};
    s.show_conversation(whole, c.hidden);
    EXPECT_EQ(s.messages.size(), c.shown);
    EXPECT_EQ(s.hidden_messages.size(), whole.size() - c.shown);
    EXPECT_EQ(s.whole_conversation(), whole);
  }
}

TEST(Conversation, PagingCompactionAndPermission) {
  AppState s;
  for (int i = 0; i < 25; ++i) s.hidden_messages.push_back(user(std::to_string(i)));
  s.messages = {user("now")};
  // load_more moves up to 20 of the newest hidden messages to the front: of 0 to 24, the texts 5
  // to 24 move and 0 to 4 stay. The next call moves those five and the one after it none.
  EXPECT_EQ(s.load_more(), 20u);
  EXPECT_EQ(s.hidden_messages.size(), 5u);
  EXPECT_EQ(s.hidden_messages.back().text, "4");
  EXPECT_EQ(s.messages.front().text, "5");
  EXPECT_EQ(s.messages.back().text, "now");
  EXPECT_EQ(s.load_more(), 5u);
  EXPECT_EQ(s.messages.front().text, "0");
  EXPECT_EQ(s.load_more(), 0u);

  AppState c;
  for (int i = 0; i < 7; ++i) c.messages.push_back(user(std::to_string(i)));
  c.hidden_messages = {user("old")};
  // The last six messages stay visible. Of seven, the oldest goes to the end of the hidden ones,
  // so the two parts still join in order; with six left a second call does nothing.
  c.compact_conversation();
  EXPECT_EQ(c.hidden_messages, (std::vector<ChatMessage>{user("old"), user("0")}));
  EXPECT_EQ(c.messages.size(), 6u);
  c.compact_conversation();
  EXPECT_EQ(c.messages.size(), 6u);

  AppState p;
  p.lang = Lang::Korean;
  // With nothing pending the answer is ignored. An answer clears the pending command, so the test
  // sets it again before the second one.
  p.resolve_permission(true);
  EXPECT_TRUE(p.messages.empty());
  p.pending_permission = "ls";
  p.resolve_permission(true);
  p.pending_permission = "ls";
  p.resolve_permission(false);
  EXPECT_FALSE(p.pending_permission.has_value());
  EXPECT_EQ(p.messages, (std::vector<ChatMessage>{assistant("✓ 승인됨 — 실행: ls"), assistant("✕ 거부됨: ls")}));
}

TEST(WorkspaceTabs, Toggle) {
  using T = WorkspaceTab;
  AppState s;
  s.toggle_workspace_tab(T::Dashboard);
  EXPECT_EQ(s.workspace_tabs(), (std::vector<T>{T::Calendar, T::Todo, T::Kanban}));
  s.toggle_workspace_tab(T::Calendar);
  EXPECT_EQ(s.workspace_tab, T::Todo);
  s.toggle_workspace_tab(T::Calendar);
  EXPECT_EQ(s.workspace_tabs(), (std::vector<T>{T::Calendar, T::Todo, T::Kanban}));
  EXPECT_EQ(s.workspace_tab, T::Todo);
  s.toggle_workspace_tab(T::Dashboard);
  EXPECT_EQ(s.workspace_tabs(), (std::vector<T>{T::Calendar, T::Todo, T::Kanban, T::Dashboard}));

  AppState last;
  last.workspace_tabs_open = {T::Kanban};
  last.workspace_tab = T::Kanban;
  last.toggle_workspace_tab(T::Kanban);
  EXPECT_TRUE(last.workspace_tabs().empty());
  EXPECT_EQ(last.workspace_tab, T::Kanban);
  last.toggle_workspace_tab(T::Todo);
  last.toggle_workspace_tab(T::Calendar);
  EXPECT_EQ(last.workspace_tabs(), (std::vector<T>{T::Calendar, T::Todo}));
}

// Growing to four panes keeps the first root and adds three empty ones. Going back to one pane
// keeps all four roots, but the active pane 3 no longer exists and becomes 0.
TEST(Layout, SplitLayoutAndProjects) {
  AppState s;
  s.pane_roots[0] = "/w/a";
  s.set_split_layout(SplitLayout::Quad);
  ASSERT_EQ(s.pane_roots.size(), 4u);
  EXPECT_EQ(s.pane_roots[0], "/w/a");
  EXPECT_FALSE(s.pane_roots[1] || s.pane_roots[2] || s.pane_roots[3]);
  s.active_pane = 3;
  s.set_split_layout(SplitLayout::Single);
  EXPECT_EQ(s.pane_roots.size(), 4u);
  EXPECT_EQ(s.active_pane, 0u);
  EXPECT_EQ(s.split_layout, SplitLayout::Single);

  AppState p;
  p.projects = {Project{"a", {}, true}, Project{"b", {}, true}};
  // No pane has a folder yet, and then nothing is pruned, not even projects without sessions.
  p.prune_orphan_projects();
  EXPECT_EQ(p.projects.size(), 2u);
  // Both "/x/b/" and "/y/b" give the name "b", so ensure_project returns the existing position 1;
  // "c" is new and lands at 2. Pruning then drops "a" and "c", which have no session and no pane.
  p.pane_roots = {std::string("/x/b/"), std::nullopt, std::string("/y/b")};
  EXPECT_EQ(p.ensure_project("b"), 1u);
  EXPECT_EQ(p.ensure_project("c"), 2u);
  EXPECT_TRUE(p.projects[2].expanded);
  p.prune_orphan_projects();
  ASSERT_EQ(p.projects.size(), 1u);
  EXPECT_EQ(p.projects[0].name, "b");
  p.remove_project(5);
  p.remove_project(0);
  EXPECT_TRUE(p.projects.empty());
}

}  // namespace
}  // namespace brackwin_core::state
