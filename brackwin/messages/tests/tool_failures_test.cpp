// The file tools' failures keep the words the model reads; a tool card shows them in
// the window's language.
#include "brackwin/messages/tool_failures.h"

#include <gtest/gtest.h>

#include "agent/fs_tools.h"
#include "base/json.h"
#include "testsupport/testsupport.h"

namespace brackwin {
namespace {

using brackwin_core::i18n::Lang;

TEST(ToolFailures, TheCardWordsTheToolsFailuresInTheWindowsLanguage) {
  testsupport::TempDir dir;
  testsupport::write_file(dir / "a.txt", "x\nx\n");
  agent::FsTools tools(dir.path());
  auto run = [&](std::string_view name, std::string_view json) {
    const auto out = tools.run(name, *base::json::parse(json));
    EXPECT_TRUE(out.is_error) << out.text;
    return out.text;
  };
  struct Row {
    std::string stored;  // what the tool answered, which the model reads
    std::string german;
    std::string english;
  };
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
  };
  EXPECT_EQ(rows[0].stored, "쓰기 실패: 프로젝트 안에 폴더 new/dir 이(가) 아직 없음 (먼저 만드세요)");
  for (const Row& row : rows) {
    SCOPED_TRACE(row.stored);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::German), row.german);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::English), row.english);
    EXPECT_EQ(tool_failure_in_language(row.stored, Lang::Korean), row.stored);
  }
  // Several calls on one card: each output under its label; a line no row wrote stays.
  EXPECT_EQ(tool_failure_in_language("read_file · ../x:\n루트 밖 경로 거부\n\nbash:\nexit 2", Lang::German),
            "read_file · ../x:\nAbgelehnt: Der Pfad führt aus dem Projektordner hinaus\n\nbash:\nexit 2");
}

}  // namespace
}  // namespace brackwin
