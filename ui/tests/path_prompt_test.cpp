// The folder chooser with a stand-in `zenity` on PATH that records its argv.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <chrono>
#include <thread>

#include "testsupport/testsupport.h"
#include "ui/tests/harness.h"

namespace ui {
namespace {

using testing::Harness;
using Cx = Context<testing::FnView>;
using Answer = base::Result<std::optional<std::string>>;

// Must outlive the request it serves, since it holds the PATH override. Members are destroyed in
// reverse order, so `path` goes before the directory it points into.
struct FakeZenity {
  testsupport::TempDir dir;
  std::unique_ptr<testsupport::ScopedEnv> path;
  // `body` runs after the argv is recorded, one item per line.
  explicit FakeZenity(const std::string& body) {
    // The `>` truncates the file on each run, so after a retry `argv()` shows only the last
    // invocation.
    std::string script = "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\"; done > '" + (dir / "argv").string() +
                         "'\n" + body + "\n";
    testsupport::write_file(dir / "zenity", script);
    chmod((dir / "zenity").c_str(), 0755);
    // Set only once the script is executable. The system directories stay behind ours so that a
    // body can still call tools such as `sleep`.
    path = std::make_unique<testsupport::ScopedEnv>("PATH", dir.path().string() + ":/usr/bin:/bin");
  }
  std::string argv() { return testsupport::read_file(dir / "argv"); }
};

// Drives the app until `done` ran (or a generous bound passed).
std::optional<Answer> ask(Harness& h, App::PathPromptOptions o, std::optional<WindowId> window,
                          std::function<void()> before_answer = {}, int max_polls = 1000) {
  // Stays empty if the callback never ran, which is distinct from a cancelled dialog: that is an
  // answer holding nullopt.
  std::optional<Answer> got;
  bool on_ui_thread = false;
  auto ui_thread = std::this_thread::get_id();
  h.app.prompt_for_paths(o, window, [&](Answer a, App&) {
    on_ui_thread = std::this_thread::get_id() == ui_thread;
    got = std::move(a);
  });
  // Runs after the request is made but before the app is first polled here.
  if (before_answer) before_answer();
  // Each round sleeps 10 ms, so 1000 polls wait at least 10 s and 100 polls at least 1 s.
  for (int i = 0; i < max_polls && !got; ++i) {
    h.app.run_until_idle();
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  // Picks up an answer that was posted during the last sleep.
  h.app.run_until_idle();
  if (got) {
    EXPECT_TRUE(on_ui_thread);
  }
  return got;
}

App::PathPromptOptions folder_options() {
  App::PathPromptOptions o;
  // Given without a trailing slash; the expected argv has one, and the space must survive as part
  // of a single argument.
  o.start_folder = "/tmp/start dir";
  o.prompt = "폴더 선택";
  return o;
}

TEST(PathPrompt, PrintedPathCancelAndFailure) {
  Harness h([](Window&, Cx&) { return div(); });
  {
    FakeZenity z("printf '/home/u/my project\\n'; exit 0");
    auto a = ask(h, folder_options(), h.window->id());
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(**a, std::optional<std::string>("/home/u/my project"));
    EXPECT_EQ(z.argv(),
              "--file-selection\n--directory\n--title=폴더 선택\n--filename=/tmp/start dir/\n--ok-label=폴더 선택\n");
  }
  {
    // A zenity that refuses the button label for file dialogs is asked again without it.
    FakeZenity z(
        "case \"$*\" in *--ok-label*) echo '--ok-label is not supported for this dialog' >&2; exit 255;; esac\n"
        "printf '/picked\\n'");
    // The first run exits 255 on the label; the second overwrites the recorded argv, so the
    // missing `--ok-label` below proves the retry.
    auto a = ask(h, folder_options(), std::nullopt);
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(**a, std::optional<std::string>("/picked"));
    EXPECT_EQ(z.argv(), "--file-selection\n--directory\n--title=폴더 선택\n--filename=/tmp/start dir/\n");
  }
  {
    // Exit status 1 with nothing printed counts as a cancel, not an error.
    FakeZenity z("exit 1");
    auto a = ask(h, folder_options(), std::nullopt);
    ASSERT_TRUE(a && a->ok());
    EXPECT_EQ(**a, std::nullopt);
  }
  {
    FakeZenity z("echo 'cannot open display' >&2; exit 255");
    auto a = ask(h, folder_options(), std::nullopt);
    ASSERT_TRUE(a);
    ASSERT_FALSE(a->ok());
    EXPECT_NE(a->error().outermost().find("cannot open display"), std::string::npos);
  }
  {
    // With only an empty directory on PATH no `zenity` can be found, and the failure must still
    // arrive through the callback.
    testsupport::TempDir empty;
    testsupport::ScopedEnv path("PATH", empty.path().string());
    auto a = ask(h, folder_options(), std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->ok());
  }
}

TEST(PathPrompt, AnswerAfterTheWindowClosedDoesNothing) {
  Harness h([](Window&, Cx&) { return div(); });
  FakeZenity z("sleep 0.2; printf '/x\\n'");
  WindowId id = h.window->id();
  // Long enough for the stand-in to answer; an answer arriving later would not run either.
  auto a = ask(h, folder_options(), id, [&] { h.app.close_window(id); }, 100);
  EXPECT_FALSE(a);
}

}  // namespace
}  // namespace ui
