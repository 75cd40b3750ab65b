// Draws the workbench-like demo window, on screen (SDL) or headless into a PNG.
//
//   ui_demo --headless out.png [--hover X,Y]
//   ui_demo [--status-file PATH]      on screen; PATH gets "paints=N hovered=ID" after
//                                     every frame, for tools that wait on the window

#include <cstdio>
#include <cstring>
#include <fstream>
#include <string>

#include "ui/app.h"
#include "ui/demo/demo_view.h"

namespace {

void usage() {
  std::fprintf(stderr, "usage: ui_demo [--headless OUT.png] [--hover X,Y] [--status-file PATH]\n");
}

// Ids are tried in the listed order and the first hovered one wins, so when both modal-ok and
// modal are hovered the result is modal-ok. With none hovered, "-" keeps the field from being
// blank.
std::string hovered_id(ui::Window& w) {
  for (const char* id : {"modal-ok", "help-btn", "modal", "modal-backdrop"}) {
    auto i = w.find(id);
    if (i && i->hovered) return id;
  }
  return "-";
}

}  // namespace

int main(int argc, char** argv) {
  std::string headless_png, status_file;
  bool hover = false;
  float hx = 0, hy = 0;
  // An option that lacks its value, or a --hover value that does not parse as two numbers, falls
  // through to the usage text and exit code 2: "10,20" gives hx=10, hy=20, while "10" converts
  // only one number.
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    if (a == "--headless" && i + 1 < argc) headless_png = argv[++i];
    else if (a == "--status-file" && i + 1 < argc) status_file = argv[++i];
    else if (a == "--hover" && i + 1 < argc && std::sscanf(argv[++i], "%f,%f", &hx, &hy) == 2) hover = true;
    else {
      usage();
      return 2;
    }
  }

  std::unique_ptr<ui::Platform> platform;
  if (headless_png.empty()) {
    auto p = ui::make_sdl_platform();
    if (!p.ok()) {
      std::fprintf(stderr, "ui_demo: %s\n", p.error().chain().c_str());
      return 1;
    }
    platform = std::move(p).value();
  } else {
    platform = ui::make_headless_platform();
  }
  ui::App app(std::move(platform));
  // Set through references by the callbacks below and returned once run() is done.
  int status = 0;
  app.run([&](ui::App& a) {
    ui::demo::install_app_menu(a);
    ui::WindowOptions o;
    o.title = ui::demo::kDemoTitle;
    o.bounds = ui::Bounds{0, 0, ui::demo::kDemoWidth, ui::demo::kDemoHeight};
    o.resizable = false;
    auto w = a.open_window<ui::demo::DemoView>(o, [](ui::Window&, ui::App& app2) {
      return app2.new_entity<ui::demo::DemoView>();
    });
    if (!w.ok()) {
      std::fprintf(stderr, "ui_demo: %s\n", w.error().chain().c_str());
      status = 1;
      a.quit();
      return;
    }
    ui::Window* win = *w;
    if (!status_file.empty()) {
      win->on_present([status_file](ui::Window& pw) {
        // Written beside the target and then renamed over it, so a polling tool does not read a
        // half-written line.
        std::string tmp = status_file + ".tmp";
        {
          // The inner block closes the stream, which flushes the line before the rename.
          std::ofstream f(tmp);
          f << "paints=" << pw.paint_count() << " hovered=" << hovered_id(pw) << "\n";
        }
        std::rename(tmp.c_str(), status_file.c_str());
      });
    }
    a.on_window_close_request([](ui::Window&, ui::App& app2) { app2.quit(); });
    if (!headless_png.empty()) {
      // win is copied because it is a local of the enclosing callback; the other captures refer to
      // objects that outlive it.
      a.defer([&, win](ui::App&) {
        // The move comes before the save so that the picture can reflect the hover.
        if (hover) win->dispatch_mouse_move({hx, hy}, 0, {});
        auto st = win->save_png(headless_png);
        if (!st.ok()) {
          std::fprintf(stderr, "ui_demo: %s\n", st.error().chain().c_str());
          status = 1;
        }
        a.quit();
      });
    }
  });
  return status;
}
