// The window's planner store and workspace.json: reloads of other writers' changes,
// merged commits of its own.

#include <gtest/gtest.h>

#include <fcntl.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <thread>

#include "base/piped_child.h"
#include "base/process.h"
#include "braklog/braklog.h"
#include "brackwin/composer/view/composer_views.h"
#include "brackwin/tests/harness.h"
#include "testsupport/scoped_umask.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/workspace_store.h"
#include "brackwin_settings/settings.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
namespace ws = brackwin_core::workspace_store;
using testing::logged;
using testing::WindowHarness;

// A todo the user adds in the window, not committed to the file until the next tick.
void add_unsaved_todo(RootView& v, std::string text) {
  // Background jobs use the same store, so it is changed under its mutex. The planner's snapshot
  // is left as it was, and that difference is what a later tick has to commit.
  std::lock_guard lock(v.planner.store->mutex);
  v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
  v.planner.store->store.todos.back().text = std::move(text);
}

// Polls every 5 ms for up to 10 s (2000 rounds) without moving the app's clock, so the window does
// no ticks meanwhile.
bool wait_real_time(const std::function<bool()>& pred) {
  for (int i = 0; i < 2000; ++i) {
    if (pred()) return true;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return false;
}

// Ticks until `pred` holds (background jobs finish on their own threads).
bool tick_until(WindowHarness& h, const std::function<bool()>& pred) {
  // Each round gives the window 50 ms of its own time and the job threads 5 ms of real time; 400
  // rounds make 20 s of app time. The check after the loop covers the last round.
  for (int i = 0; i < 400; ++i) {
    if (pred()) return true;
    h.advance(50);
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  return pred();
}

class WorkspaceFile : public ::testing::Test {
 protected:
  void SetUp() override {
    // Set before init, so that the logger starts at the level at which the tests look for its
    // lines.
    setenv("BRACKWIN_LOG", "debug", 1);
    braklog::init();
  }
  // The variable belongs to the whole process and passes to child processes, so it must not
  // outlive the test.
  void TearDown() override { unsetenv("BRACKWIN_LOG"); }
};

// With no local change pending, the file's content simply replaces what the window holds.
TEST_F(WorkspaceFile, AHandEditIsReloadedWhenNothingIsPending) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  ws::WorkspaceStore edited;
  // The file is written directly, past the window's own store, as an editor or another program
  // would do it.
  ASSERT_TRUE(edited.event_add_at("2030-01-02", std::string_view("09:00"), "Demo").has_value());
  ASSERT_TRUE(ws::save(ws::default_workspace_file(), edited).ok());
  // The snapshot is the window's view of the file, so equality means the reload has been taken in.
  ASSERT_TRUE(tick_until(h, [&] { return h.view(w).planner.snapshot == edited; }));
  EXPECT_EQ(logged("workspace.json 외부 변경 감지 — 리로드(칸반 3 칼럼, 이벤트 1)"), 1u);
  std::lock_guard lock(h.view(w).planner.store->mutex);
  // The live store must follow as well; a stale one would differ from the snapshot and look like a
  // local change.
  EXPECT_EQ(h.view(w).planner.store->store, edited);
}

// The file and the window each gain something the other lacks, so either side written over the
// other would lose a change.
TEST_F(WorkspaceFile, ALocalChangeIsCommittedAndAnotherWritersChangeIsKept) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  // Another process adds a card while this window holds an unsaved todo.
  ws::WorkspaceStore theirs;
  ASSERT_TRUE(theirs.kanban_add(0, "card from elsewhere"));
  ASSERT_TRUE(ws::save(ws::default_workspace_file(), theirs).ok());
  h.with_view(w, [](RootView& v, RootCx&) { add_unsaved_todo(v, "local todo"); });
  // Both changes must be on disk exactly once, and the snapshot must equal the file; otherwise the
  // window would still have something to reload or commit.
  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1 && on_disk->kanban.columns[0].cards.size() == 1 &&
           h.view(w).planner.snapshot == *on_disk;
  }));
  // At least one, since the merge may take more than one save.
  EXPECT_GE(logged("워크스페이스 저장(투두 1, 이벤트 0)"), 1u);
  // The card written by the other process is in the window's store too.
  std::lock_guard lock(h.view(w).planner.store->mutex);
  EXPECT_EQ(h.view(w).planner.store->store.kanban.columns[0].cards.size(), 1u);
}

// One changing call of the real executable's MCP server mode on the data folder of the
// test (the child inherits the environment and the umask).
std::string mcp_call(const std::string& request) {
  base::process::Command command({(testsupport::build_dir() / "brackwin" / "brackwin").string(), "--mcp-serve"});
  command.stdin_mode = base::process::Stdio::Pipe;
  auto server = base::process::PipedChild::spawn(command);
  EXPECT_TRUE(server.ok());
  // EXPECT does not stop the test, so the empty reply is returned before the server is used.
  if (!server.ok()) return {};
  // One deadline covers both the write and the read, 20 s together.
  const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(20);
  // Messages are one per line, so the newline is what completes the request.
  EXPECT_TRUE(server->write(request + "\n", deadline).ok());
  auto reply = server->out().read_line(deadline);
  // End of input tells the server that no more requests come, so it can exit before the wait runs
  // out.
  server->close_stdin();
  (void)server->wait_for(std::chrono::seconds(20));
  // Two things can go wrong: the read fails, or it succeeds with no line because the output ended.
  // Both give an empty string, which the callers' search for the card title then rejects.
  return reply.ok() && reply.value() ? *reply.value() : std::string();
}

const char* const kAddCard =
    R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":"kanban_add","arguments":{"column":0,"title":"mcp card"}}})";

// The same meeting of changes as with a second writer in this process, but with the other side in
// a separate program using the same file.
TEST_F(WorkspaceFile, AnMcpServerCardAndAnUnsavedTodoBothReachTheFile) {
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  // The window holds an unsaved todo (the commit has not run: the tick is not advanced)...
  h.with_view(w, [](RootView& v, RootCx&) { add_unsaved_todo(v, "window todo"); });
  // ...while the real executable's MCP server adds a card.
  const std::string reply = mcp_call(kAddCard);
  EXPECT_NE(reply.find("mcp card"), std::string::npos) << reply;

  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1 && !on_disk->kanban.columns[0].cards.empty() &&
           h.view(w).planner.snapshot == *on_disk;
  }));
  auto on_disk = ws::load(ws::default_workspace_file());
  EXPECT_EQ(on_disk->todos[0].text, "window todo");
  // A new card goes to the end of its column, so the last one is the server's.
  EXPECT_EQ(on_disk->kanban.columns[0].cards.back().title, "mcp card");
}

// The commit has to wait for the lock on a background thread; waiting on the window's thread would
// stop both the ticks and the drawing.
TEST_F(WorkspaceFile, AHeldLockDelaysTheCommitButNeverTheTicks) {
  WindowHarness h;
  // The composer as the window draws it, so that a caret blinks.
  Neighbours n = testing::recording_neighbours(h.calls);
  install_composer_views(n);
  h.options.neighbours = std::make_shared<const Neighbours>(std::move(n));
  auto* w = h.open_main();
  h.with_view(w, [](RootView& v, RootCx&) {
    v.settings.signed_in = true;
    v.settings.onboarding = false;
    // The caret belongs to the focused composer, and its blinking is what causes repaints with no
    // input.
    v.model.composer_focus = true;
  });
  h.advance(1'100);
  // Another process holds workspace.lock for 3 s.
  base::process::Command holder({testsupport::bwprobe_path().string(), "lock",
                                 ws::lock_path_for(ws::default_workspace_file()).string(), "3000"});
  holder.stdout_mode = base::process::Stdio::Null;
  holder.stderr_mode = base::process::Stdio::Null;
  auto held = base::process::Child::spawn(holder);
  ASSERT_TRUE(held.ok());
  ASSERT_TRUE(wait_real_time([&] { return std::filesystem::exists(ws::lock_path_for(ws::default_workspace_file())); }));
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    v.planner.store->store.todos.push_back(brackwin_core::state::TodoItem{});
  });
  // While the lock is held the window keeps ticking and drawing (the caret blinks).
  const auto paints = w->paint_count();
  const auto ticks = h.view(w).shell.tick;
  h.advance(1'000);
  // At least 19 ticks in 1,000 ms, about one per 50 ms with one to spare.
  EXPECT_GE(h.view(w).shell.tick, ticks + 19);
  EXPECT_GT(w->paint_count(), paints);
  // The commit has been started and is still waiting for the lock, so the ticks above ran beside
  // it.
  EXPECT_TRUE(h.view(w).planner.job_running);
  (void)held->wait_for(std::chrono::seconds(30));
  ASSERT_TRUE(tick_until(h, [&] {
    auto on_disk = ws::load(ws::default_workspace_file());
    return on_disk && on_disk->todos.size() == 1;
  }));
}

// Each record in the data folder is a link into another folder, as a file-syncing setup makes
// them. Writers have to update the target and leave the link in place.
TEST_F(WorkspaceFile, RecordsBehindLinksAreWrittenWhereTheyPointByTheWindowAndTheMcpServer) {
  testsupport::TempDir synced;
  const fs::path planner = ws::default_workspace_file();
  const fs::path settings = brackwin_settings::default_settings_file();
  const fs::path current = brackwin_core::session::current_session_file();
  for (const fs::path& record : {planner, settings, current}) {
    fs::create_directories(record.parent_path());
    // Each target starts with valid empty content of its own kind: a serialized store, an empty
    // object or an empty array.
    testsupport::write_file(synced / record.filename(),
                            record == planner ? ws::serialize(ws::WorkspaceStore{}) : record == settings ? "{}" : "[]");
    // The target comes first and the link second. The links exist before the window opens, so its
    // first reads already go through them.
    fs::create_symlink(synced / record.filename(), record);
  }
  WindowHarness h;
  auto* w = h.open_main();
  h.advance(1'100);
  h.with_view(w, [](RootView& v, RootCx&) {
    add_unsaved_todo(v, "through the link");
    v.shell.font_size = 21;
    v.persist_settings();
    v.model.messages = {brackwin_core::state::ChatMessage{brackwin_core::state::ChatRole::User, "linked words"}};
    v.save_session();
  });
  // Loads the target by its own path, so a plain file put in the link's place could not satisfy
  // the check.
  ASSERT_TRUE(tick_until(h, [&] {
    auto stored = ws::load(synced / planner.filename());
    return stored && stored->todos.size() == 1 && h.view(w).planner.snapshot == *stored;
  }));
  // Sessions are saved in the background, so the files are read only once that work is done.
  h.view(w).sessions->wait_idle();
  EXPECT_EQ(brackwin_settings::Settings::load(synced / settings.filename()).font_size, 21);
  EXPECT_NE(testsupport::read_file(synced / current.filename()).find("linked words"), std::string::npos);
  EXPECT_NE(mcp_call(kAddCard).find("mcp card"), std::string::npos);
  auto stored = ws::load(synced / planner.filename());
  ASSERT_TRUE(stored);
  EXPECT_EQ(stored->kanban.columns[0].cards.back().title, "mcp card");
  // Replacing a record by renaming a new file over it would turn the link into a plain file, which
  // this would show.
  for (const fs::path& record : {planner, settings, current}) EXPECT_TRUE(fs::is_symlink(record)) << record;
  // Exactly the three targets: no temporary file or copy stays behind in the synced folder.
  EXPECT_EQ(std::distance(fs::directory_iterator(synced.path()), fs::directory_iterator()), 3);

  // The synced file gone: the window says why it cannot save, and no plain file takes
  // the link's place, from the window or from the MCP server.
  fs::remove(synced / planner.filename());
  h.with_view(w, [](RootView& v, RootCx&) {
    std::lock_guard lock(v.planner.store->mutex);
    // Any difference from the snapshot will do; it makes the window try to save to a target that
    // is gone.
    v.planner.store->store.todos.back().done = true;
  });
  ASSERT_TRUE(tick_until(h, [&] { return w->find("save-notice").has_value(); }));
  EXPECT_NE(testing::drawn_text(*w, "save-notice").find("does not exist"), std::string::npos)
      << testing::drawn_text(*w, "save-notice");
  (void)mcp_call(kAddCard);
  // is_symlink looks at the link itself, so it holds for a dangling one, while the next check
  // shows that the target was not created anew.
  EXPECT_TRUE(fs::is_symlink(planner));
  EXPECT_FALSE(fs::exists(synced / planner.filename()));
}

// Runs `f` in a child process as another account; its exit status.
int as_other_account(const std::function<int()>& f) {
  // The account is changed in a child because a process that gives up root cannot take it back.
  // The child leaves through _exit, so the parent's exit handlers and buffered output are not run
  // twice.
  const pid_t child = ::fork();
  if (child == 0) {
    // The group goes first: after setuid the process no longer has the right to change it. Status
    // 200 marks a failed switch.
    if (::setgid(65534) != 0 || ::setuid(65534) != 0) ::_exit(200);
    ::_exit(f());
  }
  int status = 0;
  ::waitpid(child, &status, 0);
  // 201 marks a child ended by a signal. Results of f should stay below 200, to be told from both
  // codes and to fit the eight bits of an exit status.
  return WIFEXITED(status) ? WEXITSTATUS(status) : 201;
}

// Lets the window and the MCP server create their data folder from nothing under a common umask,
// then checks the mode of each entry.
TEST_F(WorkspaceFile, UnderUmask022EverythingTheProgramMakesInItsDataFolderIsPrivate) {
  testsupport::TempDir home;
  // The outer folder is open to others, so any protection found below it comes from the modes the
  // program sets itself.
  ASSERT_EQ(::chmod(home.path().c_str(), 0755), 0);
  // Neither "share" nor "brackwin" exists yet, so the program makes both levels and both are
  // checked.
  const fs::path data = home.path() / "share" / "brackwin";
  {
    // Under 022 plain defaults would give 0755 folders and 0644 files. The umask and the data
    // folder variable are restored when the block ends, after the window is gone.
    testsupport::ScopedUmask open_umask(022);
    testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", data.string());
    WindowHarness h;
    auto* w = h.open_main();
    h.advance(1'100);
    h.with_view(w, [](RootView& v, RootCx&) {
      add_unsaved_todo(v, "a private plan");
      v.model.messages = {brackwin_core::state::ChatMessage{brackwin_core::state::ChatRole::User, "a typed prompt"}};
      v.model.session_label = "talk";
      v.save_session();
    });
    ASSERT_TRUE(tick_until(h, [&] {
      auto stored = ws::load(ws::default_workspace_file());
      return stored && stored->todos.size() == 1;
    }));
    h.view(w).sessions->wait_idle();
    // The server inherits the umask and the data folder, so the files it writes are held to the
    // same modes.
    EXPECT_NE(mcp_call(kAddCard).find("mcp card"), std::string::npos);
  }
  std::vector<fs::path> files;
  for (const auto& entry : fs::recursive_directory_iterator(home.path() / "share")) {
    // lstat judges a link as itself instead of the file it points to.
    struct stat st {};
    ASSERT_EQ(::lstat(entry.path().c_str(), &st), 0);
    if (S_ISDIR(st.st_mode)) {
      // The mask 07777 takes in the setuid, setgid and sticky bits too, so the mode must be 0700
      // and nothing more.
      EXPECT_EQ(st.st_mode & 07777, 0700u) << entry.path();
    } else {
      EXPECT_EQ(st.st_mode & 07777, 0600u) << entry.path();
      files.push_back(entry.path());
    }
  }
  EXPECT_GE(files.size(), 3u);
  EXPECT_TRUE(std::find(files.begin(), files.end(), data / "workspace.json") != files.end());
  EXPECT_TRUE(std::find(files.begin(), files.end(), data / "session.json") != files.end());
  // Another account on the machine reads none of it.
  if (::geteuid() == 0) {
    // Only root can switch accounts, so this part runs for root alone. The exit status is the
    // number of files that could be opened; 0 is expected, and the codes 200 and 201 fail the
    // check as well.
    EXPECT_EQ(as_other_account([&] {
                int readable = 0;
                for (const auto& file : files) {
                  const int fd = ::open(file.c_str(), O_RDONLY);
                  if (fd >= 0) {
                    ++readable;
                    ::close(fd);
                  }
                }
                return readable;
              }),
              0);
  }
}

}  // namespace
}  // namespace brackwin
