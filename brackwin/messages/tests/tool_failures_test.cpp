// The file tools' failures and empty results keep the words the model reads; a tool card
// shows them in the window's language.
#include "brackwin/messages/tool_failures.h"

#include <sys/stat.h>

#include <chrono>
#include <filesystem>

#include <gtest/gtest.h>

#include "agent/fs_tools.h"
#include "base/json.h"
#include "brackwin_core/i18n/fill.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using brackwin_core::i18n::Lang;
using namespace std::chrono_literals;

// Most rows run a real tool call and feed its answer to the translation, so a tool whose wording
// drifts from what tool_failure_in_language recognises fails here. Details such as paths, counts
// and library messages have to come through unchanged in each language.
TEST(ToolFailures, TheCardWordsTheToolsFailuresInTheWindowsLanguage) {
  testsupport::TempDir dir;
  // Two equal lines serve two rows: old_string "x" matches 2 places, and offset 5 lies past a file
  // of 2 lines.
  testsupport::write_file(dir / "a.txt", "x\nx\n");
  testsupport::write_file(dir / "main.c", "int main(void) { return 0; }\n");
  // Opening a pipe for reading normally blocks until a writer comes, so the tools have to refuse
  // it by its kind. Mode 0600 keeps permissions from being the reason, and the .c ending gets the
  // lsp call past its check of the file type.
  ASSERT_EQ(::mkfifo((dir / "pipe.c").c_str(), 0600), 0);
  testsupport::write_file(dir / "huge.c", "");
  // One byte over the limit: 16 << 20 is 16777216, so the file is 16777217 bytes long. Resizing
  // sets that length without the test writing the contents.
  std::filesystem::resize_file(dir / "huge.c", (16u << 20) + 1);
  // A language server that ends at once, so the refusals before a server starts and the
  // failure to start one are the tools' own.
  testsupport::TempDir bin;
  // The stub has to be named clangd, the server that the expected connection failure for main.c
  // names.
  testsupport::write_file(bin / "clangd", "#!/bin/sh\nexit 3\n");
  ::chmod((bin / "clangd").c_str(), 0755);
  // The stub's folder comes first, so an installed clangd cannot be found before it and answer the
  // hover call.
  testsupport::ScopedEnv path("PATH", bin.path().string() + ":/usr/bin:/bin");
  agent::FsTools tools(dir.path());
  tools.set_lsp_timings({5s, 0ms, 100ms});
  // Takes the tools as an argument because one row needs an FsTools whose root folder does not
  // exist. The JSON must be valid, since the parsed value is dereferenced directly. EXPECT_TRUE
  // does not stop the test, so a call that unexpectedly succeeds is reported and the remaining
  // rows still run.
  auto run_with = [](const agent::FsTools& with, std::string_view name, std::string_view json) {
    const auto out = with.run(name, *base::json::parse(json));
    EXPECT_TRUE(out.is_error) << out.text;
    return out.text;
  };
  auto run = [&](std::string_view name, std::string_view json) { return run_with(tools, name, json); };
  // Failures no call here can meet, as the tools write them.
  auto korean = [](std::string_view key, std::initializer_list<std::string_view> args) {
    // Rows made this way start from the Korean catalogue entry, not from a tool's answer. They
    // prove that the entry is recognised and reworded, not that a tool really writes it.
    return brackwin_core::i18n::tn(Lang::Korean, key, args);
  };
  // The raw string needs the delimiter j because the pattern ends in a parenthesis followed by a
  // quote, which would close a plain raw string too early.
  const std::string regex = run("grep", R"j({"pattern":"a(?=b)"})j");
  // Keeps the library's own message: the first line without its Korean prefix. The prefix is
  // measured in bytes, 18 in UTF-8 (six syllables of 3 bytes, two spaces and a colon at 1 each,
  // less nothing), and that matches how substr counts.
  const std::string regex_error = regex.substr(0, regex.find('\n')).substr(std::string_view("정규식 오류: ").size());
  const std::string connect = run("lsp", R"({"operation":"hover","filePath":"main.c"})");
  // Skips the three bytes of "): " after the server's name. What follows is the reason for the
  // failure, which the translations carry over as it is, so the test takes it from the answer
  // instead of fixing its words.
  const std::string connect_error = connect.substr(connect.find("): ") + 3);
  // Has to match the tool's own list, order included, because the translation passes it through
  // untouched.
  const std::string languages =
      "typescript, tsx, javascript, python, go, rust, bash, json, ruby, c, cpp, css, html, yaml, markdown";
  struct Row {
    std::string stored;  // what the tool answered, which the model reads
    std::string german;
    std::string english;
  };
  // The calls run from top to bottom on the same folder, so a failing edit must leave a.txt as it
  // was. The row with edits[1] shows this: its first edit matches "x\nx", and had that been saved,
  // the file would be "z\n" and the later offset row would report 1 line, not 2.
  const Row rows[] = {
      {run("write_file", R"({"path":"new/dir/b.txt","content":"y"})"),
       "Schreiben fehlgeschlagen: Der Ordner new/dir existiert im Projekt noch nicht (zuerst anlegen)",
       "Write failed: the folder new/dir does not exist yet inside the project (create it first)"},
      {run("read_file", R"({"path":"../x"})"), "Abgelehnt: Der Pfad führt aus dem Projektordner hinaus",
       "Refused: the path leads outside the project folder"},
      {run("write_file", R"({"path":"b.txt"})"), "Argument fehlt: path/content", "Missing argument: path/content"},
      {run("edit_file", R"({"path":"a.txt","old_string":"x","new_string":"y"})"),
       "old_string passt an 2 Stellen — mehr Kontext angeben oder replace_all:true",
       "old_string matches 2 places — give more context or replace_all:true"},
      {run("edit_file",
           R"({"path":"a.txt","edits":[{"old_string":"x\nx","new_string":"z"},{"old_string":"q","new_string":"r"}]})"),
       "edits[1]: old_string nicht gefunden (vorige Änderungen, Leerzeichen und Einrückung prüfen): q",
       "edits[1]: old_string not found (check earlier edits, spaces and indentation): q"},
      // Ends as a missing argument does ("… 누락"), and is worded whole, not half.
      {run("edit_file", R"({"path":"a.txt","edits":[{"old_string":"x","new_string":"y"},{"old_string":"x"}]})"),
       "edits[1] fehlt old_string/new_string", "edits[1] lacks old_string/new_string"},
      {run("read_file", R"({"path":"pipe.c"})"),
       "Keine reguläre Datei — Pipes, Geräte und Ordner werden nicht gelesen (das könnte hängen oder nie enden)",
       "Not a regular file — pipes, devices and folders are not read (reading one could hang or never end)"},
      {run("read_file", R"({"path":"a.txt","offset":5})"), "offset 5 liegt hinter dem Dateiende (2 Zeilen)",
       "offset 5 is past the end of the file (2 lines)"},
      {run_with(agent::FsTools(dir / "gone"), "list_dir", "{}"), "Projektordner konnte nicht geöffnet werden",
       "Could not open the project folder"},
      {run("grep", R"({"pattern":"x","output_mode":"lines"})"), "Unbekannter output_mode: lines",
       "Unknown output_mode: lines"},
      // Two rows, a line each.
      {regex,
       "Fehler im regulären Ausdruck: " + regex_error +
           "\n(grep verwendet die RE2-Syntax — Lookahead (?=), Lookbehind (?<=) und Rückverweise (\\1) werden nicht "
           "unterstützt. Ein einfacheres Muster nehmen oder mehrmals suchen.)",
       "Regular expression error: " + regex_error +
           "\n(grep uses RE2 syntax — lookahead (?=), lookbehind (?<=) and backreferences (\\1) are not supported. Use "
           "a simpler pattern or search several times.)"},
      {run("recall", R"({"query":"  "})"), "Eine leere Anfrage wird nicht gesucht", "An empty query is not searched"},
      {run("recall", "{}"), "Argument fehlt: query", "Missing argument: query"},
      {korean("tool.fail.recall", {"HTTP 503"}), "TRELVO-Abruf fehlgeschlagen: HTTP 503",
       "TRELVO recall failed: HTTP 503"},
      {korean("tool.fail.recall_reply", {"unexpected end"}),
       "TRELVO-Antwort konnte nicht gelesen werden: unexpected end",
       "Could not parse the TRELVO reply: unexpected end"},
      {run("lsp", R"({"operation":"rename","filePath":"main.c"})"), "Unbekannte LSP-Operation: rename",
       "Unknown LSP operation: rename"},
      {run("lsp", R"({"operation":"hover","filePath":"a.zzz"})"),
       "Für diesen Dateityp (.zzz) ist kein LSP-Server verfügbar. Stattdessen grep/read verwenden.",
       "No LSP server is available for this file type (.zzz). Use grep/read instead."},
      {run("lsp", R"({"operation":"hover","filePath":"pipe.c"})"),
       "Datei konnte für LSP nicht geöffnet werden: keine reguläre Datei — Pipes, Geräte und Ordner werden nicht "
       "gelesen (das könnte hängen oder nie enden)",
       "Could not open the file for LSP: not a regular file — pipes, devices and folders are not read (reading one "
       "could hang or never end)"},
      {run("lsp", R"({"operation":"hover","filePath":"huge.c"})"),
       "Datei konnte für LSP nicht geöffnet werden: die Datei ist zu groß (über 16 MiB)",
       "Could not open the file for LSP: the file is too large (over 16 MiB)"},
      {run("lsp", R"({"operation":"hover","filePath":"missing.c"})"),
       "Datei konnte für LSP nicht geöffnet werden: Datei nicht vorhanden: missing.c",
       "Could not open the file for LSP: no such file: missing.c"},
      {korean("tool.fail.lsp_open", {"Permission denied"}),
       "Datei konnte für LSP nicht geöffnet werden: Permission denied",
       "Could not open the file for LSP: Permission denied"},
      {connect, "Verbindung zum LSP-Server fehlgeschlagen (clangd): " + connect_error,
       "Could not connect to the LSP server (clangd): " + connect_error},
      {korean("tool.fail.lsp", {"request timed out"}), "LSP-Fehler: request timed out", "LSP error: request timed out"},
      {run("astgrep", R"({"pattern":"x","lang":"kotlin"})"),
       "Nicht unterstützte Sprache: kotlin. Unterstützte Sprachen: " + languages,
       "Unsupported language: kotlin. Supported languages: " + languages},
      {run("astgrep", R"j({"pattern":"main()","lang":"c","path":"huge.c"})j"), "Die Datei ist zu groß (über 16 MiB)",
       "The file is too large (over 16 MiB)"},
      {korean("tool.fail.file_read", {"Permission denied"}), "Datei konnte nicht gelesen werden: Permission denied",
       "Could not read the file: Permission denied"},
  };
  // Spells out the stored words, because the loop below would still pass if the tools' wording and
  // the rows that recognise it changed together. The indexes are positions in the table: 0 is the
  // missing folder and 5 the edit without its strings, so a row inserted above them shifts both.
  EXPECT_EQ(rows[0].stored, "쓰기 실패: 프로젝트 안에 폴더 new/dir 이(가) 아직 없음 (먼저 만드세요)");
  EXPECT_EQ(rows[5].stored, "edits[1] 에 old_string/new_string 누락");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::German), row.german);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::English), row.english);
    // The stored text is already Korean, so wording it in Korean must give back the same bytes.
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::Korean), row.stored);
  }
  // Several calls on one card: each output under its label; a line no row wrote stays.
  EXPECT_EQ(tool_failure_in_language("read_file · ../x:\n루트 밖 경로 거부\n\nbash:\nexit 2", Lang::German),
            "read_file · ../x:\nAbgelehnt: Der Pfad führt aus dem Projektordner hinaus\n\nbash:\nexit 2");
}

// Covers calls that succeed but have nothing to show. Their fixed phrases are translated both by
// tool_result_in_language, for a card without failures, and by tool_failure_in_language, since a
// card with a failed call may also hold an empty result.
TEST(ToolFailures, TheCardWordsACallThatFoundNothingInTheWindowsLanguage) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.txt", "x\n");
  testsupport::write_file(dir / "empty.txt", "");
  // With the variable unset, recall answers that it is off. A value taken from the machine running
  // the test would lead to a different answer.
  testsupport::ScopedEnv service("TRELVO_SERVICE_URL", std::nullopt);
  agent::FsTools tools(dir.path());
  // The reverse of the check in the failure test: an empty result must not be flagged as an error,
  // or the card would treat it as a failure.
  auto run = [&](std::string_view name, std::string_view json) {
    const auto out = tools.run(name, *base::json::parse(json));
    EXPECT_FALSE(out.is_error) << out.text;
    return out.text;
  };
  struct Row {
    std::string stored;
    std::string german;
  };
  // The folder holds just two .txt files, so the glob for *.zz and the Go pattern have nothing to
  // match. The last row comes from the catalogue because recall is switched off here and cannot
  // reach an empty answer.
  const Row rows[] = {
      {run("read_file", R"({"path":"empty.txt"})"), "(leere Datei)"},
      {run("glob", R"({"pattern":"*.zz"})"), "(keine passenden Dateien)"},
      {run("grep", R"({"pattern":"nowhere"})"), "(keine Treffer)"},
      {run("astgrep", R"j({"pattern":"call($A)","lang":"go"})j"), "Keine Treffer: call($A)"},
      {run("recall", R"({"query":"why"})"), "(TRELVO-Abruf ist aus — TRELVO_SERVICE_URL ist nicht gesetzt)"},
      {brackwin_core::i18n::tn(Lang::Korean, "tool.empty.recall", {}), "(keine passenden Erinnerungen abgerufen)"},
  };
  // Fixes the stored phrase itself, which the mixed-card texts below repeat as literals.
  EXPECT_EQ(rows[2].stored, "(일치 없음)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(tool_result_in_language(row.stored, Lang::German), row.german);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::German), row.german);
    EXPECT_EQ(tool_result_in_language(row.stored, Lang::Korean), row.stored);
  }
  // Each call's whole output, under its label, whether or not another call on the card failed.
  EXPECT_EQ(tool_result_in_language("glob · *.zz:\n(일치 파일 없음)\n\ngrep · q:\n(일치 없음)", Lang::German),
            "glob · *.zz:\n(keine passenden Dateien)\n\ngrep · q:\n(keine Treffer)");
  // One card with a failed and an empty call: both bodies are translated, while the labels and the
  // blank line between them stay.
  EXPECT_EQ(
      tool_failure_in_language("read_file · ../x:\n루트 밖 경로 거부\n\nglob · *.zz:\n(일치 파일 없음)", Lang::German),
      "read_file · ../x:\nAbgelehnt: Der Pfad führt aus dem Projektordner hinaus\n\nglob · *.zz:\n(keine "
      "passenden Dateien)");
  // The same words among what a call listed or read are that text's own, and stay; so do
  // a successful call's other lines, whatever a failure row they look like.
  for (const std::string_view shown : {"a.txt\n(일치 없음)\nb.txt", "(빈 파일)\nnotes.md", "루트 밖 경로 거부"}) {
    // An empty-result phrase counts only when it is the whole output of a call. In the first text
    // it stands between two file names, and in the second another line follows it, so neither
    // changes. The third is a complete failure line, which tool_failure_in_language would
    // translate, but this function leaves failures alone.
    EXPECT_EQ(tool_result_in_language(shown, Lang::German), shown);
  }
}

}  // namespace
}  // namespace brackwin
