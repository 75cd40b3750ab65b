// bwprobe window-index register|unregister ID...: registers or unregisters each id in
// turn in the secondary windows' index of the data directory, as a window would.
#include <cstdio>
#include <string>

#include "brackwin_core/window_state.h"
#include "tools/bwprobe/probe.h"

// Registered by hand: the command's name has a dash, which BWPROBE_COMMAND cannot make.
static int window_index(const bwprobe::Args& args);
static bwprobe::Registrar register_window_index("window-index", "register|unregister ID...", &window_index);

static int window_index(const bwprobe::Args& args) {
  if (args.size() < 2 || (args[0] != "register" && args[0] != "unregister")) {
    std::fprintf(stderr, "usage: bwprobe window-index register|unregister ID...\n");
    return 2;
  }
  const bool add = args[0] == "register";
  for (size_t i = 1; i < args.size(); ++i) {
    if (add) {
      brackwin_core::window_state::register_window(args[i]);
    } else {
      brackwin_core::window_state::unregister(args[i]);
    }
  }
  return 0;
}
