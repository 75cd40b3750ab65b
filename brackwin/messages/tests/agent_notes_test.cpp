// The built-in agent's notes keep one stored form (what transcripts and paired devices
// read) and are worded in the window's language when drawn.
#include "brackwin/messages/agent_notes.h"

#include <gtest/gtest.h>

#include "agent/approval.h"
#include "agent/pane_state.h"
#include "agent/reply_cap.h"
#include "agent/worker.h"
#include "brackwin/messages/segments.h"
#include "brackwin_core/i18n/fill.h"

namespace brackwin {
namespace {

using brackwin_core::i18n::Lang;

// A reply as the worker leaves it: a tool card, the decision's note, the output, and
// the stop.
std::string reply() {
  return "Let me look.\n🔧 Bash · ls src" + agent::approval_note(true, "ls src") + "⟦tool_out⟧a.c⟦/tool_out⟧\n" +
         agent::approval_note(false, "rm -rf build") + std::string(agent::kStoppedText);
}

TEST(AgentNotes, StoredInOneFormWhateverTheWindowsLanguage) {
  // What goes into the conversation and over the relay.
  EXPECT_EQ(agent::approval_note(true, "ls src"), "\n✓ 승인됨 — 실행: ls src\n");
  EXPECT_EQ(agent::approval_note(false, "ls src"), "\n✕ 거부됨: ls src\n");
  EXPECT_EQ(agent::kStoppedText, "\n⏹ 중단됨\n");
}

TEST(AgentNotes, DrawnInTheWindowsLanguage) {
  const struct {
    Lang lang;
    std::string want;
  } rows[] = {
      {Lang::English,
       "Let me look.\n🔧 Bash · ls src\n✓ Approved — running: ls src\n⟦tool_out⟧a.c⟦/tool_out⟧\n\n✕ Denied: rm -rf "
       "build\n\n⏹ Stopped\n"},
      {Lang::German,
       "Let me look.\n🔧 Bash · ls src\n✓ Genehmigt — wird ausgeführt: ls src\n⟦tool_out⟧a.c⟦/tool_out⟧\n\n✕ Abgelehnt: "
       "rm -rf build\n\n⏹ Angehalten\n"},
      // The stored form is the Korean text: nothing changes.
      {Lang::Korean, reply()},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    EXPECT_EQ(notes_in_language(reply(), row.lang), row.want);
  }
}

// A reply stored while it streamed carries the cut-off mark in the stored form; a window
// that shows it after a crash words it in its own language.
TEST(AgentNotes, TheCutOffMarkIsStoredInOneFormAndDrawnInTheWindowsLanguage) {
  EXPECT_EQ(cut_off_mark(), "\n⚠ 끊긴 응답: 이 응답이 끝나기 전에 프로그램이 종료됨\n");
  const std::string saved = "Once upon" + cut_off_mark();
  EXPECT_EQ(notes_in_language(saved, Lang::English),
            "Once upon\n⚠ Cut off: the program ended before this reply was finished\n");
  EXPECT_EQ(notes_in_language(saved, Lang::Spanish),
            "Once upon\n⚠ Cortada: el programa se cerró antes de terminar esta respuesta\n");
  EXPECT_EQ(notes_in_language(saved, Lang::Korean), saved);
}

// A reply cut by the memory guard, or by an earlier version at 32 KB, starts with the
// stored notice, which each window words in its own language.
TEST(AgentNotes, TheCutNoticeIsDrawnInTheWindowsLanguage) {
  std::string cut(4'300'000, 'x');
  agent::cap_message_text(cut);
  ASSERT_TRUE(cut.starts_with(agent::cut_notice()));
  const std::string stored_earlier = "⟦…앞부분 생략 — 출력이 너무 길어 성능을 위해 잘림⟧\nline 4275\n";
  const struct {
    Lang lang;
    std::string want;
  } rows[] = {
      {Lang::English, "⟦…beginning omitted — the output was too long and was cut⟧\nline 4275\n"},
      {Lang::German, "⟦…Anfang ausgelassen — die Ausgabe war zu lang und wurde gekürzt⟧\nline 4275\n"},
      {Lang::Japanese, "⟦…前半を省略 — 出力が長すぎるため切り詰めました⟧\nline 4275\n"},
      {Lang::Korean, stored_earlier},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.lang.key()));
    EXPECT_EQ(notes_in_language(stored_earlier, row.lang), row.want);
    EXPECT_TRUE(notes_in_language(cut, row.lang).starts_with(row.want.substr(0, row.want.find('\n') + 1)));
  }
}

// A CLI pane's notes were written in the window's language of the moment: a conversation
// written under German reads in Japanese once the window is Japanese, with the parts that
// filled the notes (the agent's name, its reason, the model) as they were, and the
// built-in agent's stored notes alongside.
TEST(AgentNotes, NotesWrittenUnderOneLanguageAreDrawnInTheWindowsCurrentOne) {
  using brackwin_core::i18n::tf;
  using brackwin_core::i18n::tf2;
  const std::string written = tf(Lang::German, "cli.session_started", "Claude") + "\n" +
                              tf(Lang::German, "cli.model.changed", "opus") + "\nHere is the plan.\n⚠️ " +
                              tf2(Lang::German, "cli.session_ended_why", "Claude", "killed: 9") + "\n" +
                              tf2(Lang::German, "cli.start_failed", "Codex", "Exec format error") +
                              std::string(agent::kStoppedText) + "Half a rep" + cut_off_mark();
  ASSERT_EQ(written,
            "✅ Claude-Sitzung gestartet\n✅ Modell geändert: opus (ab der nächsten Antwort)\nHere is the plan.\n"
            "⚠️ Claude-Sitzung beendet: killed: 9\n❌ Codex wurde beim Start beendet: Exec format error\n⏹ 중단됨\n"
            "Half a rep\n⚠ 끊긴 응답: 이 응답이 끝나기 전에 프로그램이 종료됨\n");
  EXPECT_EQ(notes_in_language(written, Lang::Japanese),
            "✅ Claude セッション開始\n✅ モデル変更: opus (次の応答から適用)\nHere is the plan.\n"
            "⚠️ Claude のセッションが終了しました: killed: 9\n❌ Codex は起動中に終了しました: Exec format error\n"
            "⏹ 停止しました\nHalf a rep\n⚠ 途切れた応答: この応答が終わる前にプログラムが終了しました\n");
  // Drawn back in the language it was written in, it is what was written.
  EXPECT_EQ(notes_in_language(notes_in_language(written, Lang::Japanese), Lang::German),
            notes_in_language(written, Lang::German));
  // A line that only begins like a note is the agent's text.
  EXPECT_EQ(notes_in_language("✅ Claude-Sitzung gestartet, und dann?", Lang::Japanese),
            "✅ Claude-Sitzung gestartet, und dann?");
}

// What a CLI pane writes for the bridge's own accounts, a compaction and a usage limit
// with its reset time, written under German, reads in Japanese once the window is
// Japanese, the parts that filled them as they were; the bridge's stored form (the
// Korean row) reads so too.
TEST(AgentNotes, ABridgesNotesAreDrawnInTheWindowsCurrentOne) {
  using brackwin_core::i18n::tn;
  const struct {
    std::string_view key;
    std::string_view lead;
    std::vector<std::string_view> args;
  } rows[] = {
      {"cli.permission_undelivered", "⚠️ ", {"Claude"}},
      {"cli.question_undelivered", "⚠️ ", {"Claude"}},
      {"cli.prompt_undelivered", "⚠️ ", {"Claude"}},
      {"cli.error", "⚠️ ", {}},
      {"cli.codex.run_failed", "⚠️ ", {"No such file or directory"}},
      {"cli.ended_by_signal", "⚠️ ", {"Claude", "SIGTERM"}},
      {"cli.exited_with_status", "⚠️ ", {"Codex", "3"}},
      {"cli.tls_roots_missing", "⚠️ ", {"Codex"}},
      {"cli.output_closed", "⚠️ ", {"Claude"}},
      {"cli.compacted", "", {}},
      {"cli.compacted_manual", "", {}},
      {"cli.compacted_auto", "", {}},
      {"limit.resets", "🚫 ", {"Claude AI usage limit reached", "2025-12-18 09:00"}},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(std::string(row.key));
    auto note = [&](Lang lang) {
      const auto& a = row.args;
      const std::string text = a.empty()       ? tn(lang, row.key, {})
                               : a.size() == 1 ? tn(lang, row.key, {a[0]})
                                               : tn(lang, row.key, {a[0], a[1]});
      return "Before.\n" + std::string(row.lead) + text + "\nAfter.";
    };
    EXPECT_EQ(notes_in_language(note(Lang::German), Lang::Japanese), note(Lang::Japanese));
    EXPECT_EQ(notes_in_language(note(Lang::Korean), Lang::German), note(Lang::German));
  }
  // One in words, so that the rows above are not merely read back.
  EXPECT_EQ(
      notes_in_language("⚠️ Die Antwort konnte Claude nicht zugestellt werden (seine Eingabe ist geschlossen).",
                        Lang::Japanese),
      "⚠️ 回答を Claude に届けられませんでした (入力が閉じられています)。");
}

TEST(AgentNotes, OnlyWholeNotesAtTheStartOfALineChange) {
  const struct {
    const char* text;
    const char* english;
  } rows[] = {
      // Indentation stays; the detail is the agent's own text.
      {"  ✕ 거부됨: 승인됨", "  ✕ Denied: 승인됨"},
      // The same words inside a line are the agent's text, not a note.
      {"결과: ✓ 승인됨 — 실행: x", "결과: ✓ 승인됨 — 실행: x"},
      // A stop note is the whole line.
      {"⏹ 중단됨 이유", "⏹ 중단됨 이유"},
      {"⏹ 중단됨", "⏹ Stopped"},
      {"", ""},
      {"\n\n", "\n\n"},
  };
  for (const auto& row : rows) EXPECT_EQ(notes_in_language(row.text, Lang::English), row.english) << row.text;
}

// Drawn, the note is a paragraph of its own between the card and the output.
TEST(AgentNotes, TheDrawnNoteKeepsTheCardAndItsOutput) {
  const auto segments = parse_segments(notes_in_language(reply(), Lang::English));
  const auto stored = parse_segments(reply());
  ASSERT_EQ(segments.size(), stored.size());
  for (size_t i = 0; i < segments.size(); ++i) EXPECT_EQ(segments[i].kind(), stored[i].kind()) << i;
}

}  // namespace
}  // namespace brackwin
