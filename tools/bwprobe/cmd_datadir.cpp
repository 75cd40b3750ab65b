// bwprobe datadir: prints the data directory as the application would compute it.
#include <cstdio>

#include "brackwin_core/session.h"
#include "tools/bwprobe/probe.h"

BWPROBE_COMMAND(datadir, "") {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bwprobe datadir\n");
    return 2;
  }
  std::printf("%s\n", brackwin_core::session::data_dir().c_str());
  return 0;
}
