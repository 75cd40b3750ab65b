/*
 * Exercises the planner store's file layer: saving, loading, the default contents, and moving a
 * damaged file out of the way. The tests that touch the disk each make their own TempDir, so no
 * state passes between them. Saving is checked against literal bytes and by loading the file again
 * and comparing stores; loading is checked by writing hand-made JSON and seeing whether a store
 * comes back.
 */
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include "brackwin_core/workspace_store.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;
using testsupport::TempDir;

// Compared byte for byte, so it fixes the two-space indent, the key order, the unescaped Korean
// text, the explicit null label and the absence of a final newline. A change to the writer's
// formatting has to change this text too.
const char* const kOneCard = R"({
  "todos": [],
  "kanban": {
    "columns": [
      {
        "title": "할 일",
        "cards": [
          {
            "id": 1,
            "title": "T",
            "label": null
          }
        ]
      },
      {
        "title": "진행 중",
        "cards": []
      },
      {
        "title": "완료",
        "cards": []
      }
    ],
    "next_id": 2
  },
  "events": []
})";

TEST(WorkspaceStore, SavesExactBytesIntoAMissingDirectory) {
  TempDir dir;
  // Neither "data" nor "deeper" exists yet, so save has to create both levels.
  const fs::path path = dir / "data" / "deeper" / "workspace.json";
  ws::WorkspaceStore store;
  // Card 1 goes into column 0 of a default store, which moves next_id from 1 to 2, the values in
  // the expected text.
  ASSERT_TRUE(store.kanban_add(0, "T"));
  ASSERT_TRUE(ws::save(path, store).ok());
  EXPECT_EQ(testsupport::read_file(path), kOneCard);
  // After a successful save nothing may remain under the temporary name, which contains the
  // process id: 42 gives "workspace.42.ws.tmp".
  EXPECT_FALSE(fs::exists(ws::temporary_path_for(path, getpid())));
  EXPECT_EQ(ws::temporary_path_for(path, 42).filename(), "workspace.42.ws.tmp");
  EXPECT_EQ(ws::lock_path_for(path).filename(), "workspace.lock");
  const auto back = ws::load(path);
  ASSERT_TRUE(back);
  EXPECT_EQ(*back, store);
}

TEST(WorkspaceStore, DefaultsUnknownKeysAndLargeValuesRoundTrip) {
  TempDir dir;
  const fs::path path = dir / "workspace.json";
  testsupport::write_file(path, R"({"extra":1,"todos":[{"text":"a","done":true,"x":[1,{}]},
    {"text":"b","done":false,"due":"2025-01-05","label":7,"priority":9}],
    "kanban":{"columns":[{"title":"c","cards":[{"id":3,"title":"t","label":255}]}],
    "next_id":18446744073709551615},
    "events":[{"date":"2025-1-5","title":"e"}]})");
  const auto store = ws::load(path);
  ASSERT_TRUE(store);
  ASSERT_EQ(store->todos.size(), 2u);
  EXPECT_EQ(store->todos[0], (ws::TodoItem{"a", true, std::nullopt, std::nullopt, 0}));
  EXPECT_EQ(store->todos[1], (ws::TodoItem{"b", false, "2025-01-05", 7, 9}));
  // This is 2^64 - 1. A number passed through a double would come back as 2^64, so the check shows
  // that ids stay integers on the way in.
  EXPECT_EQ(store->kanban.next_id, 18446744073709551615ull);
  EXPECT_EQ(store->events[0], (ws::CalendarEvent{"2025-1-5", std::nullopt, "e", std::nullopt}));
  ASSERT_TRUE(ws::save(path, *store).ok());
  const std::string text = testsupport::read_file(path);
  EXPECT_EQ(text.find("extra"), std::string::npos);
  EXPECT_EQ(text.find("\"x\""), std::string::npos);
  EXPECT_NE(text.find("\"due\": null,\n      \"label\": null,\n      \"priority\": 0"), std::string::npos);
  EXPECT_NE(text.find("\"label\": 7"), std::string::npos);
  EXPECT_NE(text.find("18446744073709551615"), std::string::npos);
  EXPECT_EQ(*ws::load(path), *store);
}

TEST(WorkspaceStore, RejectsDamagedFiles) {
  const std::string board = R"("kanban":{"columns":[],"next_id":1})";
  const std::string ok_todo = R"({"text":"a","done":false})";
  struct Case {
    const char* what;
    std::string text;
  };
  const std::vector<Case> cases = {
      {"empty", ""},
      {"open brace", "{"},
      {"todo without done", R"({"todos":[{"text":"a"}],)" + board + R"(,"events":[]})"},
      {"card without id", R"({"todos":[],"kanban":{"columns":[{"title":"c","cards":[{"title":"t"}]}],"next_id":1},"events":[]})"},
      {"duplicated todos", R"({"todos":[],"todos":[],)" + board + R"(,"events":[]})"},
      {"duplicate deep", R"({"todos":[{"text":"a","text":"b","done":false}],)" + board + R"(,"events":[]})"},
      {"label 256", R"({"todos":[{"text":"a","done":false,"label":256}],)" + board + R"(,"events":[]})"},
      {"label -1", R"({"todos":[{"text":"a","done":false,"label":-1}],)" + board + R"(,"events":[]})"},
      {"label 1.0", R"({"todos":[{"text":"a","done":false,"label":1.0}],)" + board + R"(,"events":[]})"},
      {"priority null", R"({"todos":[{"text":"a","done":false,"priority":null}],)" + board + R"(,"events":[]})"},
      {"next_id 1e2", R"({"todos":[],"kanban":{"columns":[],"next_id":1e2},"events":[]})"},
      {"negative next_id", R"({"todos":[],"kanban":{"columns":[],"next_id":-1},"events":[]})"},
      {"trailing x", R"({"todos":[],)" + board + R"(,"events":[]} x)"},
      {"0xFF in a title", "{\"todos\":[{\"text\":\"a\xff\",\"done\":false}]," + board + ",\"events\":[]}"},
      {"missing events", R"({"todos":[)" + ok_todo + "]," + board + "}"},
      {"wrong type", R"({"todos":{},)" + board + R"(,"events":[]})"},
      {"array top", "[]"},
  };
  TempDir dir;
  EXPECT_FALSE(ws::load(dir / "missing.json"));
  for (const auto& c : cases) {
    testsupport::write_file(dir / "w.json", c.text);
    EXPECT_FALSE(ws::load(dir / "w.json")) << c.what;
  }
  // The counterpart to "trailing x": whitespace after the closing brace is accepted. It also
  // proves that the two shared fragments load, so the cases built from them fail for the reason in
  // their label.
  testsupport::write_file(dir / "w.json", R"({"todos":[)" + ok_todo + "]," + board + ",\"events\":[]} \n\t");
  EXPECT_TRUE(ws::load(dir / "w.json"));
}

TEST(WorkspaceStore, DefaultStoreAndEquality) {
  ws::WorkspaceStore a;
  ASSERT_EQ(a.kanban.columns.size(), 3u);
  EXPECT_EQ(a.kanban.columns[0].title, "할 일");
  EXPECT_EQ(a.kanban.columns[1].title, "진행 중");
  EXPECT_EQ(a.kanban.columns[2].title, "완료");
  EXPECT_EQ(a.kanban.next_id, 1u);
  ws::WorkspaceStore b = a;
  EXPECT_EQ(a, b);
  // The id counter counts towards equality, so two stores showing identical cards still differ if
  // their next ids do.
  b.kanban.next_id = 2;
  EXPECT_NE(a, b);
}

TEST(WorkspaceStore, DamagedFileIsSetAside) {
  TempDir dir;
  const fs::path path = dir / "workspace.json";
  // The result has two layers: value() succeeds, and the optional inside is empty because there
  // was nothing to keep.
  EXPECT_FALSE(ws::set_aside_damaged(path).value());  // missing
  testsupport::write_file(path, "");
  EXPECT_FALSE(ws::set_aside_damaged(path).value());  // empty
  testsupport::write_file(path, R"({"todos":)");
  const auto aside = ws::set_aside_damaged(path);
  ASSERT_TRUE(aside.ok());
  ASSERT_TRUE(aside.value());
  // rfind with position 0 can match only at the start, which makes this a prefix test. Whatever
  // follows "corrupt-" is left open.
  EXPECT_EQ(aside.value()->filename().string().rfind("workspace.json.corrupt-", 0), 0u);
  EXPECT_EQ(testsupport::read_file(*aside.value()), R"({"todos":)");
  EXPECT_FALSE(fs::exists(path));
}

}  // namespace
