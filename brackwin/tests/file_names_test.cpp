// File names as the file system has them, through the window's own clicks and keys:
// a tree row and a picker entry open, and a save writes, the file whose bytes they
// name (a backslash is part of a name, a name need not be UTF-8), and a pipe, socket
// or device is never opened, waited on or handed to the desktop's opener.

#include <gtest/gtest.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

#include <fstream>
#include <map>

#include <fmt/format.h>

#include "base/unique_fd.h"
#include "brackwin/shell/frame.h"
#include "brackwin/tests/harness.h"
#include "testsupport/testsupport.h"
#include "testsupport/xvfb.h"

namespace brackwin {
namespace {

namespace fs = std::filesystem;
using testing::key_event;

constexpr std::string_view kReplacement = "\xEF\xBF\xBD";  // U+FFFD

// A window with every real entry on a project, the Files tab shown, and a fake
// `xdg-open` first on PATH that records what it was given.
struct OddNamesProject : testing::WindowSteps {
  testsupport::TempDir dir;
  testsupport::TempDir bin;
  fs::path log = bin / "argv.log";
  std::optional<testsupport::ScopedEnv> path;

  OddNamesProject() {
    testsupport::write_file(bin / "xdg-open", "#!/bin/sh\nprintf '%s\\n' \"$1\" >> '" + log.string() + "'\n");
    ::chmod((bin / "xdg-open").c_str(), 0755);
    path.emplace("PATH", bin.path().string() + ":" + std::getenv("PATH"));
  }
  // Opens the window once the project's files are in place.
  void open() {
    h.options.neighbours = std::make_shared<const Neighbours>(default_neighbours());
    w = h.open_main();
    set([&](RootView& v) {
      v.settings.signed_in = true;
      v.settings.onboarding = false;
      v.model.shell = brackwin_core::state::Shell::Workbench;
      v.model.side_panel_open = true;
      v.rescan_project(dir.path().string());
    });
  }
  // The tree row drawn with `name`; a test failure (with the tree) when none is.
  std::string row_of(const std::string& name) {
    for (int i = 0; i < 50 && has(fmt::format("ft/{}", i)); ++i) {
      const std::string drawn = text(fmt::format("ft/{}", i));
      if (drawn == "\u00B7" + name + "\uFF20") return fmt::format("ft/{}", i);
    }
    ADD_FAILURE() << "no row " << name << "\n" << w->dump_tree();
    return "ft/none";
  }
  void press(std::string_view chord) {
    w->dispatch_key_down(key_event(chord));
    h.app().run_until_idle();
    h.advance(50);
  }
  // Opens the picker, types `query` and takes the first match with Enter.
  void pick(const std::string& query) {
    press("ctrl+p");
    ASSERT_TRUE(view().model.file_picker_open);
    h.type(w, query);
    h.advance(50);
    press("enter");
    EXPECT_FALSE(view().model.file_picker_open);
  }
  // Types `text` into the open editor and saves with Ctrl+S.
  void edit_and_save(const std::string& text) {
    ASSERT_TRUE(view().model.editor_focus);
    h.type(w, text);
    press("ctrl+s");
    ASSERT_TRUE(view().model.editor.has_value());
    EXPECT_FALSE(view().model.editor->unsaved());
  }
  std::string opener_calls() {
    std::ifstream in(log, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
  }
  // Every file below the project root with its bytes.
  std::map<std::string, std::string> files() {
    std::map<std::string, std::string> out;
    for (const auto& e : fs::recursive_directory_iterator(dir.path())) {
      if (e.is_regular_file()) out[fs::relative(e.path(), dir.path()).string()] = testsupport::read_file(e.path());
    }
    return out;
  }
};

// "notes\todo.txt" beside the folder "notes" with its own todo.txt: the row and the
// picker open the backslash file, and typing then Ctrl+S changes that file only.
TEST(FileNames, ABackslashNameOpensAndSavesOnlyItselfFromTheTreeAndThePicker) {
  for (const bool picker : {false, true}) {
    SCOPED_TRACE(picker ? "picker" : "tree row");
    OddNamesProject p;
    testsupport::write_file(p.dir / "notes/todo.txt", "folder file\n");
    testsupport::write_file(p.dir / "notes\\todo.txt", "backslash file\n");
    p.open();
    if (picker) {
      p.pick("notes\\");
    } else {
      ASSERT_TRUE(p.click(p.row_of("notes\\todo.txt")));
    }
    ASSERT_TRUE(p.view().model.editor.has_value());
    EXPECT_EQ(p.view().model.editor->buffer.text, "backslash file\n");
    EXPECT_EQ(p.text("editor-title"), "📄 notes\\todo.txt");
    p.edit_and_save("X");
    const std::map<std::string, std::string> expected = {{"notes/todo.txt", "folder file\n"},
                                                         {"notes\\todo.txt", "Xbackslash file\n"}};
    EXPECT_EQ(p.files(), expected);
  }
}

// A name that is not UTF-8 is drawn with its replacement mark, and opens and saves
// under its own bytes; a binary file so named reaches the desktop's opener whole.
TEST(FileNames, ANameThatIsNotUtf8OpensAndSavesUnderItsOwnBytes) {
  const std::string latin1 = "caf\xE9.txt";  // "café.txt" as Latin-1
  const std::string shown = "caf" + std::string(kReplacement) + ".txt";
  const std::string image = "pic\xFF.png";
  for (const bool picker : {false, true}) {
    SCOPED_TRACE(picker ? "picker" : "tree row");
    OddNamesProject p;
    testsupport::write_file(p.dir / latin1, "old\n");
    testsupport::write_file(p.dir / image, std::string("\x89PNG\r\n\x1a\n\0\0\0", 11));
    p.open();
    if (picker) {
      p.pick("caf");
    } else {
      ASSERT_TRUE(p.click(p.row_of(shown)));
    }
    ASSERT_TRUE(p.view().model.editor.has_value());
    EXPECT_EQ(p.view().model.editor->buffer.text, "old\n");
    EXPECT_EQ(p.view().model.editor->name, shown);
    EXPECT_EQ(p.text("editor-title"), "📄 " + shown);
    p.edit_and_save("new");
    const std::map<std::string, std::string> expected = {{latin1, "newold\n"},
                                                         {image, std::string("\x89PNG\r\n\x1a\n\0\0\0", 11)}};
    EXPECT_EQ(p.files(), expected);

    if (picker) {
      p.pick("pic");
    } else {
      ASSERT_TRUE(p.click(p.row_of("pic" + std::string(kReplacement) + ".png")));
    }
    ASSERT_TRUE(testsupport::wait_for([&] { return !p.opener_calls().empty(); }));
    EXPECT_EQ(p.opener_calls(), (p.dir / image).string() + "\n");
    EXPECT_EQ(p.view().model.editor->name, shown);  // the editor keeps its file
  }
}

// A pipe and a socket at the root: a click on the row, Enter in the picker and the
// menu's "Open with default app" say the file is not opened, never read it (a pipe
// with no writer would block the window) and never hand it to the opener.
TEST(FileNames, APipeOrASocketIsNotOpenedAndTheWindowSaysSo) {
  OddNamesProject p;
  testsupport::write_file(p.dir / "a.txt", "text\n");
  ASSERT_EQ(::mkfifo((p.dir / "pipe").c_str(), 0644), 0);
  const fs::path socket_path = p.dir / "sock";
  base::UniqueFd sock(::socket(AF_UNIX, SOCK_STREAM, 0));
  sockaddr_un addr{};
  addr.sun_family = AF_UNIX;
  ASSERT_LT(socket_path.native().size(), sizeof addr.sun_path);
  std::copy(socket_path.native().begin(), socket_path.native().end(), addr.sun_path);
  ASSERT_EQ(::bind(sock.get(), reinterpret_cast<const sockaddr*>(&addr), sizeof addr), 0);
  p.open();
  ASSERT_TRUE(p.click(p.row_of("a.txt")));
  ASSERT_TRUE(p.view().model.editor.has_value());
  p.set([](RootView& v) { v.model.editor->buffer.insert("unsaved "); });

  for (const std::string name : {"pipe", "sock"}) {
    SCOPED_TRACE(name);
    const std::string said = fmt::format("Not opened: {} is a pipe, socket or device, not a regular file", name);
    auto expect_said = [&](const char* how) {
      EXPECT_EQ(p.text("toast"), said) << how;
      EXPECT_EQ(p.view().model.editor->name, "a.txt") << how;
      EXPECT_FALSE(p.view().shell.unsaved_prompt.has_value()) << how;  // nothing to ask about
      p.set([](RootView& v) { v.shell.toast_countdown = 0; });
    };
    ASSERT_TRUE(p.click(p.row_of(name)));
    expect_said("row");
    p.pick(name);
    expect_said("picker");
    p.right_click(p.row_of(name));
    ASSERT_TRUE(p.click("fm-default"));
    expect_said("menu");
  }
  EXPECT_EQ(p.view().model.editor->buffer.text, "unsaved text\n");
  EXPECT_EQ(p.opener_calls(), "");
}

}  // namespace
}  // namespace brackwin
