#include <gtest/gtest.h>

#include <condition_variable>
#include <mutex>
#include <thread>
#include <vector>

#include "brackwin_core/review_reader.h"

namespace {

using namespace brackwin_core::state;
namespace fs = std::filesystem;

// A list reader that holds each reading until the test lets it go, and records what
// it was asked.
struct HeldLists {
  std::mutex mutex;
  std::condition_variable changed;
  std::vector<fs::path> asked;
  int released = 0;

  ReviewReader::ListFn fn() {
    return [this](const fs::path& root) {
      std::unique_lock lock(mutex);
      const size_t n = asked.size();
      asked.push_back(root);
      changed.notify_all();
      changed.wait(lock, [&] { return released > static_cast<int>(n); });
      return ReviewList{{{root.filename().string(), 1, 0}}, false, std::nullopt};
    };
  }
  void wait_asked(size_t n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return asked.size() >= n; });
  }
  void release_all() {
    std::lock_guard lock(mutex);
    released = 1000;
    changed.notify_all();
  }
  void release_one() {
    std::lock_guard lock(mutex);
    ++released;
    changed.notify_all();
  }
};

TEST(ReviewReader, TheNewestQuestionSupersedesOlderOnes) {
  HeldLists held;
  ReviewReader reader(held.fn(), [](const fs::path&, const ReviewFile& f) {
    return FileDiff{{{f.path, DiffLine::Added}}, std::nullopt};
  });
  reader.ask_list("/p/first");
  held.wait_asked(1);  // running, held
  // Asked while the first runs: "second" waits, then "third" replaces it unread.
  reader.ask_list("/p/second");
  reader.ask_list("/p/third");
  EXPECT_FALSE(reader.take_list());
  held.release_one();  // the first answers; a newer question was asked, so it is dropped
  held.wait_asked(2);
  EXPECT_FALSE(reader.take_list());
  held.release_all();
  reader.wait_idle();
  auto answer = reader.take_list();
  ASSERT_TRUE(answer);
  EXPECT_EQ(answer->root, "/p/third");
  EXPECT_EQ(answer->list.files, (std::vector<ReviewFile>{{"third", 1, 0}}));
  EXPECT_FALSE(reader.take_list());  // given out once
  EXPECT_EQ(held.asked, (std::vector<fs::path>{"/p/first", "/p/third"}));

  // Diffs run beside lists, each kind answering its own latest question.
  reader.ask_diff("/p", {"a.txt"});
  reader.ask_diff("/p", {"b.txt"});
  reader.wait_idle();
  auto diff = reader.take_diff();
  ASSERT_TRUE(diff);
  EXPECT_EQ(diff->file.path, "b.txt");
  EXPECT_EQ(diff->diff.lines, (std::vector<DiffLine>{{"b.txt", DiffLine::Added}}));
}

TEST(ReviewReader, AReaderThatThrowsAnswersWithAFailure) {
  ReviewReader reader([](const fs::path&) -> ReviewList { throw std::runtime_error("no memory"); },
                      [](const fs::path&, const ReviewFile&) -> FileDiff { throw std::runtime_error("no diff"); });
  reader.ask_list("/p");
  reader.ask_diff("/p", {"a"});
  reader.wait_idle();
  auto list = reader.take_list();
  ASSERT_TRUE(list && list->list.failure);
  EXPECT_EQ(list->list.failure->message, "no memory");
  auto diff = reader.take_diff();
  ASSERT_TRUE(diff && diff->diff.failure);
  EXPECT_EQ(diff->diff.failure->message, "no diff");
}

}  // namespace

namespace {

// A question that runs until it is told to stop: a newer question tells it, and so
// does the end of its runner (as at a quit); neither waits for it to finish by itself.
TEST(LatestRun, ARunningQuestionIsToldToStopByANewerOneAndByTheEnd) {
  std::mutex mutex;
  std::condition_variable changed;
  int started = 0;
  const auto until_told = [&](int answer) {
    return [&, answer](const LatestRun<int>::Cancelled& cancelled) {
      {
        std::lock_guard lock(mutex);
        ++started;
      }
      changed.notify_all();
      while (!cancelled()) std::this_thread::yield();
      return answer;
    };
  };
  const auto wait_started = [&](int n) {
    std::unique_lock lock(mutex);
    changed.wait(lock, [&] { return started >= n; });
  };
  {
    LatestRun<int> run;
    run.ask(until_told(1));
    wait_started(1);
    run.ask([](const LatestRun<int>::Cancelled&) { return 2; });
    run.wait_idle();
    EXPECT_EQ(run.take(), 2);  // the first stopped, its answer dropped
    run.ask(until_told(3));
    wait_started(2);
  }  // the end stops the second, so that this returns
  EXPECT_EQ(started, 2);
}

}  // namespace
