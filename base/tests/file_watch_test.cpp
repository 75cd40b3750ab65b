// A watch on one file reports each way the file can change under another process: written
// in place, replaced by a rename (as atomic writes do), created, removed; and a file of
// another name in the same folder does not count as it.

#include <gtest/gtest.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <fstream>
#include <functional>
#include <mutex>
#include <string>

#include "base/file_watch.h"
#include "testsupport/testsupport.h"

namespace base {
namespace {

namespace fs = std::filesystem;

struct Calls {
  std::mutex mu;
  std::condition_variable cv;
  int count = 0;
  void add() {
    std::lock_guard lock(mu);
    ++count;
    cv.notify_all();
  }
  // Waits for the count to pass `seen`; the bound only keeps a broken watch from hanging the run.
  bool passes(int seen) {
    std::unique_lock lock(mu);
    return cv.wait_for(lock, std::chrono::seconds(30), [&] { return count > seen; });
  }
};

void write(const fs::path& path, const std::string& text) {
  std::ofstream out(path, std::ios::binary | std::ios::trunc);
  out << text;
}

TEST(FileWatch, EachKindOfChangeToTheFileIsReported) {
  testsupport::TempDir dir;
  const fs::path file = dir.path() / "workspace.json";
  Calls calls;
  auto watch = FileWatch::start(file, [&] { calls.add(); });
  ASSERT_TRUE(watch) << watch.error().chain();

  struct Case {
    const char* why;
    std::function<void()> change;
  };
  const Case cases[] = {
      {"created", [&] { write(file, "{}"); }},
      {"written in place", [&] { write(file, R"({"a":1})"); }},
      {"replaced by a rename", [&] {
         write(dir.path() / "workspace.json.tmp", R"({"a":2})");
         fs::rename(dir.path() / "workspace.json.tmp", file);
       }},
      {"removed", [&] { fs::remove(file); }},
  };
  for (const auto& c : cases) {
    int seen;
    {
      std::lock_guard lock(calls.mu);
      seen = calls.count;
    }
    c.change();
    EXPECT_TRUE(calls.passes(seen)) << c.why;
  }
}

TEST(FileWatch, AnotherFileOfTheFolderIsNotTheWatchedOne) {
  testsupport::TempDir dir;
  // There already, so that writing it in place is a single event.
  write(dir.path() / "workspace.json", "{}");
  Calls calls;
  auto watch = FileWatch::start(dir.path() / "workspace.json", [&] { calls.add(); });
  ASSERT_TRUE(watch) << watch.error().chain();
  // The sibling's events are queued before the file's: had they counted, the count
  // would have passed 1 by the time the file's own change is reported.
  write(dir.path() / "other.json", "{}");
  fs::remove(dir.path() / "other.json");
  write(dir.path() / "workspace.json", R"({"a":1})");
  ASSERT_TRUE(calls.passes(0));
  watch->reset();
  std::lock_guard lock(calls.mu);
  EXPECT_EQ(calls.count, 1);
}

TEST(FileWatch, AMissingFolderCannotBeWatched) {
  testsupport::TempDir dir;
  EXPECT_FALSE(FileWatch::start(dir.path() / "gone" / "workspace.json", [] {}));
}

}  // namespace
}  // namespace base
