// The stored records as the user's own files: written where their links point, never
// replacing a link, and closed to other accounts whatever the umask.

#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <functional>
#include <string>
#include <vector>

#include "base/json.h"
#include "brackwin_core/chat_session.h"
#include "brackwin_core/legacy_sessions.h"
#include "brackwin_core/session.h"
#include "brackwin_core/window_state.h"
#include "brackwin_core/workspace_store.h"
#include "testsupport/scoped_umask.h"
#include "testsupport/testsupport.h"

namespace brackwin_core {
namespace {

namespace fs = std::filesystem;
namespace ws = workspace_store;


// Reads the mode with lstat, so a link would report its own mode and not that of the file it
// names. The mask 07777 keeps the setuid, setgid and sticky bits too, so a folder with one of them
// set does not compare equal to 0700. If lstat fails, the zeroed struct gives 0 after the recorded
// failure, and the caller's comparison fails as well.
mode_t mode_of(const fs::path& path) {
  struct stat st {};
  EXPECT_EQ(::lstat(path.c_str(), &st), 0) << path;
  return st.st_mode & 07777;
}

// One record of each kind the program stores, written through its own save.
struct Record {
  const char* name;
  std::function<fs::path()> path;
  std::function<base::Status()> save;
};

// The paths are worked out inside the callbacks, at the time of each call, so they follow the
// BRACKWIN_DATA_DIR that the calling test has set. The conversation is captured by copy because
// the callbacks outlive this function's locals.
std::vector<Record> records() {
  state::Conversation said = {state::ChatMessage{}};
  said[0].text = "a pasted key: sk-123";
  return {
      {"workspace.json", [] { return ws::default_workspace_file(); },
       [] {
         ws::WorkspaceStore store;
         store.todos.push_back(state::TodoItem{});
         store.todos.back().text = "plan";
         return ws::save(ws::default_workspace_file(), store);
       }},
      {"session.json", [] { return session::current_session_file(); },
       [said] { return session::atomic_write_json(session::current_session_file(), state::to_json(said)); }},
      {"sessions.json", [] { return session::default_sessions_file(); },
       [said] { return session::save_panes(session::default_sessions_file(), {said}); }},
      {"a conversation", [] { return session::session_path("proj", session::session_uuid("proj", "talk")); },
       [said] { return session::save_one_session("proj", "talk", said); }},
      {"a window's state", [] { return window_state::window_file("w1"); },
       [] { return window_state::save("w1", window_state::WindowState{}); }},
  };
}

TEST(PrivateRecords, EveryFolderMadeIs0700AndEveryRecord0600UnderUmask022) {
  // Under this umask a folder asked for as 0777 comes out as 0755 and a file asked for as 0666 as
  // 0644, so a save that leaves its modes to the umask fails the checks below.
  testsupport::ScopedUmask open_umask(022);
  testsupport::TempDir home;
  const fs::path data = home.path() / "share" / "brackwin";
  testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", data.string());
  for (const auto& record : records()) {
    SCOPED_TRACE(record.name);
    auto saved = record.save();
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
  }
  size_t files = 0;
  // The iteration starts one level above the data folder because it does not yield its own root:
  // this way "brackwin" itself is checked, while "share" is not.
  for (const auto& entry : fs::recursive_directory_iterator(home.path() / "share")) {
    SCOPED_TRACE(entry.path().string());
    if (entry.is_directory()) {
      EXPECT_EQ(mode_of(entry.path()), 0700u);
    } else {
      EXPECT_EQ(mode_of(entry.path()), 0600u);
      ++files;
    }
  }
  EXPECT_GE(files, 6u);  // the five records and the session index
}

TEST(PrivateRecords, ARecordBehindALinkIsWrittenWhereItPointsAndTheLinkStays) {
  testsupport::TempDir home;
  const fs::path data = home.path() / "data";
  const fs::path synced = home.path() / "synced";
  testsupport::ScopedEnv env("BRACKWIN_DATA_DIR", data.string());
  for (const auto& record : records()) {
    SCOPED_TRACE(record.name);
    // The record saved once, moved into the synced folder and linked back.
    ASSERT_TRUE(record.save().ok());
    const fs::path path = record.path();
    const fs::path target = synced / path.filename();
    fs::create_directories(synced);
    // Within one file system a rename keeps the inode, so the target is still the very file that
    // the first save made.
    fs::rename(path, target);
    fs::create_symlink(target, path);
    struct stat before {};
    ASSERT_EQ(::stat(target.c_str(), &before), 0);

    auto saved = record.save();
    ASSERT_TRUE(saved.ok()) << saved.error().chain();
    EXPECT_TRUE(fs::is_symlink(path));
    struct stat after {};
    ASSERT_EQ(::stat(target.c_str(), &after), 0);
    // A new inode shows that the save put a freshly written file in place of the old one instead
    // of rewriting it in place, where a crash halfway could leave a torn record.
    EXPECT_NE(after.st_ino, before.st_ino) << "the file the link names was replaced";
    // One entry means that no temporary file was left beside the target. The count holds for each
    // record because the end of every pass empties the synced folder again.
    EXPECT_EQ(std::distance(fs::directory_iterator(synced), fs::directory_iterator()), 1);

    // Its target gone: a clear error, and the link is still the user's link.
    fs::remove(target);
    auto dangling = record.save();
    ASSERT_FALSE(dangling.ok());
    EXPECT_NE(dangling.error().chain().find("does not exist"), std::string::npos) << dangling.error().chain();
    EXPECT_TRUE(fs::is_symlink(path));
    EXPECT_FALSE(fs::exists(target));
    fs::remove(path);
  }
}

TEST(PrivateRecords, AnOpenDataFolderOfOursIsNarrowedOnce) {
  testsupport::TempDir home;
  const fs::path data = home.path() / "brackwin";
  fs::create_directories(data / "sessions");
  // The mode is set outright because the one create_directories gives depends on the umask of
  // whoever runs the test.
  ASSERT_EQ(::chmod(data.c_str(), 0755), 0);
  auto first = session::narrow_data_dir(data);
  ASSERT_TRUE(first.ok()) << first.error().chain();
  // The value tells whether the mode had to be changed: true for the step from 0755 to 0700, false
  // once the folder is already narrow.
  EXPECT_TRUE(*first);
  EXPECT_EQ(mode_of(data), 0700u);
  auto again = session::narrow_data_dir(data);
  ASSERT_TRUE(again.ok());
  EXPECT_FALSE(*again);
  // Nothing there yet: left for the first save to make.
  auto missing = session::narrow_data_dir(home.path() / "none");
  ASSERT_TRUE(missing.ok());
  EXPECT_FALSE(*missing);
  EXPECT_FALSE(fs::exists(home.path() / "none"));
}

}  // namespace
}  // namespace brackwin_core
