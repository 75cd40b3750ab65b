#include <gtest/gtest.h>

#include <sys/stat.h>

#include <cerrno>
#include <functional>
#include <map>
#include <tuple>

#include "brackwin_core/workspace_store.h"
#include "testsupport/testsupport.h"
#include "testsupport/without_permission_bypass.h"

namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;

ws::TodoItem todo(const char* text, bool done = false) { return {text, done, std::nullopt, std::nullopt, 0}; }
ws::KanbanCard card(uint64_t id, const char* title) { return {id, title, std::nullopt}; }

std::vector<std::string> texts(const std::vector<ws::TodoItem>& todos) {
  std::vector<std::string> out;
  for (const auto& t : todos) out.push_back(t.text + (t.done ? "+" : ""));
  return out;
}

std::vector<uint64_t> ids(const ws::KanbanColumn& column) {
  std::vector<uint64_t> out;
  for (const auto& c : column.cards) out.push_back(c.id);
  return out;
}

TEST(WorkspaceMerge, TodosAsWholeRecords) {
  struct Case {
    const char* what;
    std::vector<ws::TodoItem> base, local, theirs;
    std::vector<std::string> want;
  };
  const std::vector<Case> cases = {
      {"both add", {todo("a"), todo("b")}, {todo("a"), todo("l"), todo("b")}, {todo("a"), todo("b"), todo("t")},
       {"a", "l", "b", "t"}},
      {"tick survives a delete before it", {todo("a"), todo("b")}, {todo("a"), todo("b", true)}, {todo("b")},
       {"b+"}},
      {"local delete", {todo("a"), todo("b"), todo("c")}, {todo("a"), todo("c")}, {todo("x"), todo("a"), todo("b"), todo("c")},
       {"x", "a", "c"}},
      {"edit of a record theirs removed goes after its anchor", {todo("a"), todo("b")}, {todo("a"), todo("b", true)},
       {todo("a")}, {"a", "b+"}},
      {"add at front with nothing in common", {}, {todo("l")}, {todo("t")}, {"l", "t"}},
  };
  for (const auto& c : cases) {
    ws::WorkspaceStore base, local, theirs;
    base.todos = c.base;
    local.todos = c.local;
    theirs.todos = c.theirs;
    EXPECT_EQ(texts(ws::merge(base, local, theirs).todos), c.want) << c.what;
  }
}

TEST(WorkspaceMerge, CardsById) {
  ws::WorkspaceStore base;
  base.kanban.columns[0].cards = {card(1, "a"), card(2, "b"), card(3, "c")};
  base.kanban.next_id = 4;

  {  // local deletes card 3, which theirs moved: gone
    ws::WorkspaceStore local = base, theirs = base;
    local.kanban.columns[0].cards.pop_back();
    theirs.kanban.move_card(0, 2, 1);
    const auto merged = ws::merge(base, local, theirs);
    EXPECT_EQ(ids(merged.kanban.columns[0]), (std::vector<uint64_t>{1, 2}));
    EXPECT_TRUE(merged.kanban.columns[1].cards.empty());
  }
  {  // local moves card 3 while theirs adds a card: both kept
    ws::WorkspaceStore local = base, theirs = base;
    local.kanban.move_card(0, 2, 2);
    theirs.kanban_add(0, "t");
    const auto merged = ws::merge(base, local, theirs);
    EXPECT_EQ(ids(merged.kanban.columns[0]), (std::vector<uint64_t>{1, 2, 4}));
    EXPECT_EQ(ids(merged.kanban.columns[2]), (std::vector<uint64_t>{3}));
    EXPECT_EQ(merged.kanban.next_id, 5u);
  }
  {  // local reorders within a column and retitles: its copy wins, placed after its predecessor
    ws::WorkspaceStore local = base, theirs = base;
    local.kanban.move_card_to(0, 0, 0, 3);  // b c a
    local.kanban.columns[0].cards[0].title = "B";
    theirs.kanban_add(0, "t");  // a b c t
    const auto merged = ws::merge(base, local, theirs);
    EXPECT_EQ(ids(merged.kanban.columns[0]), (std::vector<uint64_t>{2, 3, 1, 4}));
    EXPECT_EQ(merged.kanban.columns[0].cards[0].title, "B");
  }
  {  // both add a new card with id 4: the local one is renumbered
    ws::WorkspaceStore local = base, theirs = base;
    local.kanban_add(1, "mine");
    theirs.kanban_add(1, "theirs");
    const auto merged = ws::merge(base, local, theirs);
    ASSERT_EQ(merged.kanban.columns[1].cards.size(), 2u);
    EXPECT_EQ(merged.kanban.columns[1].cards[0], card(5, "mine"));
    EXPECT_EQ(merged.kanban.columns[1].cards[1], card(4, "theirs"));
    EXPECT_EQ(merged.kanban.next_id, 6u);
  }
  {  // local equal to base: theirs unchanged
    ws::WorkspaceStore theirs = base;
    theirs.kanban_add(2, "x");
    theirs.events.push_back({"2025-01-01", std::nullopt, "e", std::nullopt});
    theirs.todos.push_back(todo("t"));
    EXPECT_EQ(ws::merge(base, base, theirs), theirs);
  }
}

TEST(WorkspaceMerge, CommitLocalWritesLocalOrTheMerge) {
  testsupport::TempDir dir;
  const fs::path path = dir / "workspace.json";
  ws::WorkspaceStore base;
  ws::WorkspaceStore local = base;
  local.todos.push_back(todo("mine"));

  auto first = ws::commit_local(path, base, local);  // no file yet
  ASSERT_TRUE(first.ok());
  EXPECT_EQ(first.value().written, local);
  EXPECT_EQ(*ws::load(path), local);

  ws::WorkspaceStore theirs = local;
  theirs.events.push_back({"2025-01-01", "09:00", "theirs", std::nullopt});
  ASSERT_TRUE(ws::save(path, theirs).ok());
  ws::WorkspaceStore next = local;
  next.todos[0].done = true;
  auto second = ws::commit_local(path, local, next);
  ASSERT_TRUE(second.ok());
  EXPECT_EQ(second.value().written.todos, next.todos);
  EXPECT_EQ(second.value().written.events, theirs.events);
  EXPECT_EQ(*ws::load(path), second.value().written);

  testsupport::write_file(path, R"({"todos":)");
  auto third = ws::commit_local(path, base, local);
  ASSERT_TRUE(third.ok());
  ASSERT_TRUE(third.value().set_aside);
  EXPECT_EQ(testsupport::read_file(*third.value().set_aside), R"({"todos":)");
  EXPECT_EQ(*ws::load(path), local);
  EXPECT_FALSE(fs::exists(dir / "workspace.lock"));
}

// Every entry of a folder by name, with what tells a moved, replaced or rewritten file
// apart (read without opening anything, so also for a file nobody may read).
std::map<std::string, std::tuple<ino_t, off_t, int64_t>> entries(const fs::path& dir) {
  std::map<std::string, std::tuple<ino_t, off_t, int64_t>> out;
  for (const auto& entry : fs::directory_iterator(dir)) {
    struct stat st {};
    EXPECT_EQ(::lstat(entry.path().c_str(), &st), 0) << entry.path();
    out[entry.path().filename().string()] = {st.st_ino, st.st_size,
                                             int64_t{st.st_mtim.tv_sec} * 1'000'000'000 + st.st_mtim.tv_nsec};
  }
  return out;
}

// A store file that is there but cannot be read may hold the user's plans intact: the
// commit fails with the reason and leaves the folder as it was, nothing moved aside
// and nothing written in its place (a window keeps its changes and tries again).
TEST(WorkspaceMerge, CommitLocalLeavesAFileItCannotReadAsItIs) {
  ws::WorkspaceStore theirs;
  theirs.todos.push_back(todo("theirs"));
  const struct {
    const char* name;
    std::function<void(const fs::path& store)> make;
    int code;
  } cases[] = {
      {"no permission to read",
       [&](const fs::path& store) {
         ASSERT_TRUE(ws::save(store, theirs).ok());
         ASSERT_EQ(::chmod(store.c_str(), 0), 0) << errno;
       },
       EACCES},
      {"a link to nothing",
       [](const fs::path& store) { fs::create_symlink(store.parent_path() / "gone" / "w.json", store); }, ENOENT},
      {"a link loop",
       [](const fs::path& store) {
         fs::create_symlink(store.parent_path() / "other.json", store);
         fs::create_symlink(store, store.parent_path() / "other.json");
       },
       ELOOP},
  };
  // Mode 000 holds for root too while this lives.
  testsupport::WithoutPermissionBypass plain;
  ASSERT_TRUE(plain.ok()) << plain.error();
  ws::WorkspaceStore local;
  local.todos.push_back(todo("mine"));
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testsupport::TempDir dir;
    const fs::path path = dir / "workspace.json";
    c.make(path);
    const auto before = entries(dir.path());
    const auto committed = ws::commit_local(path, ws::WorkspaceStore{}, local);
    ASSERT_FALSE(committed.ok());
    EXPECT_EQ(committed.error().code(), c.code) << committed.error().chain();
    EXPECT_EQ(entries(dir.path()), before);
  }
}

// A pipe at the store's path is read as no store, without waiting for a writer, and
// the commit puts the store in its place.
TEST(WorkspaceMerge, CommitLocalOverAPipeDoesNotWait) {
  testsupport::TempDir dir;
  const fs::path path = dir / "workspace.json";
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0) << errno;
  ws::WorkspaceStore local;
  local.todos.push_back(todo("mine"));
  const auto committed = ws::commit_local(path, ws::WorkspaceStore{}, local);
  ASSERT_TRUE(committed.ok()) << committed.error().chain();
  EXPECT_FALSE(committed.value().set_aside);
  EXPECT_EQ(ws::load(path), local);
}

}  // namespace
