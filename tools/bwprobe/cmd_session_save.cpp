// bwprobe session_save PROJECT LABEL_PREFIX COUNT [mixed]: saves COUNT sessions
// labelled LABEL_PREFIX0.. under PROJECT, each with one message, through the shared
// index.
//
// Mixed mode, for two processes at once: operation i (0 <= i < COUNT) saves the shared
// label "shared" with i + 1 messages when i % 3 == 2, else saves the own label
// LABEL_PREFIX<i> with one message and, when i % 5 == 0, deletes it right after. Ends
// by printing "shared N", N being the message count of its last save of "shared".

#include <cstdio>
#include <string>

#include "brackwin_core/chat_session.h"
#include "tools/bwprobe/probe.h"

BWPROBE_COMMAND(session_save, "PROJECT LABEL_PREFIX COUNT [mixed]") {
  namespace session = brackwin_core::session;
  using brackwin_core::state::ChatRole;
  if (args.size() != 3 && !(args.size() == 4 && args[3] == "mixed")) return 2;
  const bool mixed = args.size() == 4;
  const int count = std::stoi(args[2]);
  size_t shared_count = 0;
  for (int i = 0; i < count; ++i) {
    const std::string label = args[1] + std::to_string(i);
    if (mixed && i % 3 == 2) {
      session::Conversation messages(static_cast<size_t>(i) + 1, {ChatRole::User, args[1]});
      auto status = session::save_one_session(args[0], "shared", messages);
      if (!status.ok()) {
        std::fprintf(stderr, "%s\n", status.error().chain().c_str());
        return 1;
      }
      shared_count = messages.size();
      continue;
    }
    auto status = session::save_one_session(args[0], label, {{ChatRole::User, label}});
    if (!status.ok()) {
      std::fprintf(stderr, "%s\n", status.error().chain().c_str());
      return 1;
    }
    if (mixed && i % 5 == 0) session::delete_session(args[0], label);
  }
  if (mixed) std::printf("shared %zu\n", shared_count);
  return 0;
}
