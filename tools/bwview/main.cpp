// Shows one window of the application in a named fixture state, on screen or headless.
//
//   bwview --list
//   bwview FIXTURE [--headless OUT.png] [--tree OUT.txt] [--status-file PATH] [--lang CODE] [--size WxH]
//
// --size draws the fixture at another window size than its own (measuring where a
// layout starts to break).
//
// Every run starts from an empty home, data and settings directory of its own, so the
// same fixture draws the same pixels on screen and headless. On screen, PATH gets
// "paints=N" and "work=DIR" (the fixture's working directory, where its files are), and
// OUT.txt the element tree, after every frame, for tools that drive the window. CODE is
// an interface language's settings code ("en", "ko", "de", …); without it the window
// speaks English, as a fresh start with no settings does.

#include <stdlib.h>
#include <unistd.h>

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <optional>
#include <string>
#include <thread>

#include "brackwin/shell/process_services.h"
#include "braklog/log_if_error.h"
#include "brackwin/startup/health.h"
#include "brackwin_core/i18n/i18n.h"
#include "file_tree/file_tree.h"
#include "tools/bwview/fixtures.h"
#include "ui/app.h"
#include "ui/headless.h"

namespace {

namespace fs = std::filesystem;

constexpr float kWidth = 1440;
constexpr float kHeight = 900;
// Longer than any one-shot animation of a view.
constexpr double kSettleMs = 500;

void usage() {
  std::fprintf(stderr,
               "usage: bwview --list | bwview FIXTURE [--headless OUT.png] [--tree OUT.txt] [--status-file PATH] "
               "[--lang CODE] [--size WxH]\n");
}

// A fresh home with its data and settings directories, and a working directory in it.
// Nothing the window starts reaches beyond this machine.
fs::path isolation_root;

bool isolate() {
  char templ[] = "/tmp/bwview-XXXXXX";
  if (!mkdtemp(templ)) return false;
  const fs::path root = templ;
  isolation_root = root;
  std::error_code ec;
  fs::create_directories(root / "home", ec);
  fs::create_directories(root / "work", ec);
  setenv("HOME", (root / "home").c_str(), 1);
  setenv("XDG_DATA_HOME", (root / "home/.local/share").c_str(), 1);
  setenv("XDG_CONFIG_HOME", (root / "home/.config").c_str(), 1);
  setenv("BRACKWIN_DATA_DIR", (root / "data").c_str(), 1);
  setenv("BRACKWIN_RELAY", "http://127.0.0.1:9", 1);
  setenv("BRACKWIN_CONNCHECK", "http://127.0.0.1:9/generate_204", 1);
  unsetenv("BRACKWIN_BILLING");
  unsetenv("BILLING_URL");
  // A terminal of a fixture runs the script the fixture writes here; until one does,
  // the caller's own shell. Named now: once the window's threads run (the font map's
  // among them) a change of the environment can meet their reads of it.
  const fs::path shell = root / "fixed-shell.sh";
  {
    const char* own = std::getenv("SHELL");
    std::string own_shell = own && *own ? own : "/bin/sh";
    std::string quoted = "'";
    for (char c : own_shell) quoted += c == '\'' ? std::string("'\\''") : std::string(1, c);
    quoted += "'";
    std::ofstream(shell) << "#!/bin/sh\nexec " << quoted << " \"$@\"\n";
    fs::permissions(shell, fs::perms::owner_all, ec);
  }
  setenv("SHELL", shell.c_str(), 1);
  bwview::fixture_shell = shell;
  fs::current_path(root / "work", ec);
  auto& services = brackwin::process_services();
  services.make_check_loop = [](std::shared_ptr<updater::AvailableSlot>) {
    return std::unique_ptr<updater::CheckLoop>();
  };
  services.run_cli_version_check = [](brackwin::CliUpdatesSlot&) {};
  return true;
}

// The Files rows show what the project folder holds now (the watch has handed over
// what the fixture wrote after the window's first scan).
bool tree_settled(const brackwin::RootView& v) {
  if (v.shell.project_root.empty() || !v.sidebar.watch) return true;
  const auto now = file_tree::FileTree::scan(v.shell.project_root, brackwin::kProjectTreeLimit);
  const auto& shown = v.sidebar.tree.nodes;
  if (now.nodes.size() != shown.size()) return false;
  for (size_t i = 0; i < shown.size(); ++i) {
    if (now.nodes[i].rel != shown[i].rel) return false;
  }
  return true;
}

// The window of a fixture that shows one element instead of a root view.
struct ContentView {
  std::function<ui::AnyElement()> content;
  ui::AnyElement render(ui::Window&, ui::Context<ContentView>&) { return content(); }
};

}  // namespace

int main(int argc, char** argv) {
  std::string name, headless_png, tree_file, status_file;
  brackwin_core::i18n::Lang lang = brackwin_core::i18n::Lang::English;
  std::optional<ui::Size> size;
  for (int i = 1; i < argc; ++i) {
    const std::string a = argv[i];
    if (a == "--list") {
      for (const auto& f : bwview::fixtures()) std::printf("%s\t%s\n", f.name.c_str(), f.description.c_str());
      return 0;
    }
    if (a == "--headless" && i + 1 < argc) {
      headless_png = argv[++i];
    } else if (a == "--tree" && i + 1 < argc) {
      tree_file = argv[++i];
    } else if (a == "--status-file" && i + 1 < argc) {
      status_file = argv[++i];
    } else if (a == "--lang" && i + 1 < argc) {
      const std::string code = argv[++i];
      lang = brackwin_core::i18n::Lang::from_key(code);
      // An unknown code would quietly draw English: say so instead.
      if (lang.key() != code && !(lang == brackwin_core::i18n::Lang::ChineseTraditional)) {
        std::fprintf(stderr, "bwview: no interface language \"%s\"\n", code.c_str());
        return 2;
      }
    } else if (a == "--size" && i + 1 < argc) {
      int w = 0, h = 0;
      char rest = 0;
      if (std::sscanf(argv[++i], "%dx%d%c", &w, &h, &rest) != 2 || w <= 0 || h <= 0) {
        usage();
        return 2;
      }
      size = ui::Size{static_cast<float>(w), static_cast<float>(h)};
    } else if (!a.starts_with("-") && name.empty()) {
      name = a;
    } else {
      usage();
      return 2;
    }
  }
  const bwview::Fixture* fixture = bwview::find_fixture(name);
  if (!fixture) {
    std::fprintf(stderr, "bwview: no fixture \"%s\" (see --list)\n", name.c_str());
    return 2;
  }
  // Relative output paths are the caller's, not the fixture's working directory's.
  std::error_code ec;
  if (!headless_png.empty()) headless_png = fs::absolute(headless_png, ec).string();
  if (!tree_file.empty()) tree_file = fs::absolute(tree_file, ec).string();
  if (!status_file.empty()) status_file = fs::absolute(status_file, ec).string();
  if (!isolate()) {
    std::fprintf(stderr, "bwview: cannot make a temporary home\n");
    return 1;
  }

  std::unique_ptr<ui::Platform> platform;
  if (headless_png.empty()) {
    auto p = ui::make_sdl_platform();
    if (!p.ok()) {
      std::fprintf(stderr, "bwview: %s\n", p.error().chain().c_str());
      return 1;
    }
    platform = std::move(p).value();
  } else {
    platform = ui::make_headless_platform();
  }
  ui::App app(std::move(platform));
  int status = 0;
  ui::Window* window = nullptr;
  app.run([&](ui::App& a) {
    ui::WindowOptions o;
    o.title = "Brackwin — " + fixture->name;
    const ui::Size own{fixture->width > 0 ? fixture->width : kWidth, fixture->height > 0 ? fixture->height : kHeight};
    const ui::Size drawn = size.value_or(own);
    o.bounds = ui::Bounds{0, 0, drawn.width, drawn.height};
    o.resizable = false;
    brackwin::RootOptions root;
    auto table = brackwin::default_neighbours();
    if (fixture->neighbours) fixture->neighbours(table);
    root.neighbours = std::make_shared<const brackwin::Neighbours>(std::move(table));
    // Pictures on screen and headless must match: no frame time ever marks a stutter.
    root.frame_clock = [] { return 0.0; };
    base::Result<ui::Window*> opened = base::Error("no window");
    std::optional<ui::Entity<brackwin::RootView>> root_view;
    if (fixture->content) {
      opened = a.open_window<ContentView>(o, [&](ui::Window&, ui::App& app2) {
        return app2.new_entity<ContentView>(ContentView{fixture->content});
      });
    } else {
      opened = a.open_window<brackwin::RootView>(o, [&](ui::Window& w, ui::App& app2) {
        auto view = brackwin::RootView::create(app2, w, root);
        braklog::log_if_error(view.update(app2,
                                          [&](brackwin::RootView& v, brackwin::RootCx& cx) {
                                            // Not the live sampler: its CPU and memory differ from run to run.
                                            v.shell.health = std::make_shared<brackwin::health::SharedHealth>();
                                            // Before the setup: texts a fixture makes follow the language too.
                                            v.model.lang = lang;
                                            fixture->setup(v, cx);
                                          }),
                              "brackwin", "view update");
        root_view = view;
        return view;
      });
    }
    if (!opened.ok()) {
      std::fprintf(stderr, "bwview: %s\n", opened.error().chain().c_str());
      status = 1;
      a.quit();
      return;
    }
    window = *opened;
    if (!status_file.empty() || (headless_png.empty() && !tree_file.empty())) {
      // On screen, the tree of every presented frame too, for whoever drives the window.
      const std::string tree_out = headless_png.empty() ? tree_file : std::string();
      window->on_present([status_file, tree_out](ui::Window& w) {
        auto replace = [](const std::string& path, const std::string& text) {
          const std::string tmp = path + ".tmp";
          std::ofstream(tmp) << text;
          std::rename(tmp.c_str(), path.c_str());
        };
        if (!tree_out.empty()) replace(tree_out, w.dump_tree());
        std::error_code ec;
        if (!status_file.empty()) {
          replace(status_file, "paints=" + std::to_string(w.paint_count()) + "\nwork=" + fs::current_path(ec).string() + "\n");
        }
      });
    }
    if (!headless_png.empty()) {
      a.run_until_idle();
      // On screen the window is captured after its one-shot animations (a message's
      // fade-in) have played; headless time stands still until moved.
      a.advance_clock(kSettleMs);
      a.run_until_idle();
      if (!fixture->hover.empty()) {
        (void)ui::headless::move_to(*window, fixture->hover);
        a.advance_clock(brackwin::kTickMs);
        a.run_until_idle();
      }
      // Git answers Review, and the project's watch hands over the rows of files the
      // fixture wrote after the window's first scan, each off the window's thread and on
      // its own clock (slowly on a busy machine): the picture is of the window once both
      // have answered, as the screen shows it a moment later. Bounded only against a
      // fault; a settled window ends the wait at once.
      const auto give_up = std::chrono::steady_clock::now() + std::chrono::seconds(60);
      while (root_view && std::chrono::steady_clock::now() < give_up) {
        bool settled = true;
        braklog::log_if_error(root_view->update(a,
                                                [&](brackwin::RootView& v, brackwin::RootCx& cx) {
                                                  v.settle_review();
                                                  settled = !v.sidebar.review.list_loading && !v.sidebar.review.diff_loading &&
                                                            tree_settled(v);
                                                  cx.notify();
                                                }),
                              "brackwin", "view update");
        a.advance_clock(brackwin::kTickMs);
        a.run_until_idle();
        if (settled) break;
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
      }
      auto saved = window->save_png(headless_png);
      if (!saved.ok()) {
        std::fprintf(stderr, "bwview: %s\n", saved.error().chain().c_str());
        status = 1;
      }
      if (!tree_file.empty()) std::ofstream(tree_file) << window->dump_tree();
      a.quit();
    }
  });
  std::fflush(stdout);
  // A run leaves nothing but its picture: its home goes once the window has ended (on
  // screen, whoever runs it looks into the working folder the status file names while
  // the window is up, and ends it with SIGTERM).
  if (!isolation_root.empty()) {
    std::error_code ec;
    fs::current_path("/", ec);
    fs::remove_all(isolation_root, ec);
  }
  // The window's background threads (health sampler, CLI checks) never end by
  // themselves; the fixture is done.
  _exit(status);
}
