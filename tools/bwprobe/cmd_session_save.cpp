// bwprobe session_save PROJECT LABEL_PREFIX COUNT: saves COUNT sessions labelled
// LABEL_PREFIX0.. under PROJECT, each with one message, through the shared index.

#include <cstdio>
#include <string>

#include "brackwin_core/chat_session.h"
#include "tools/bwprobe/probe.h"

BWPROBE_COMMAND(session_save, "PROJECT LABEL_PREFIX COUNT") {
  if (args.size() != 3) return 2;
  const int count = std::stoi(args[2]);
  for (int i = 0; i < count; ++i) {
    const std::string label = args[1] + std::to_string(i);
    auto status = brackwin_core::session::save_one_session(
        args[0], label, {{brackwin_core::state::ChatRole::User, label}});
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.error().chain().c_str());
      return 1;
    }
  }
  return 0;
}
