// cli claude|codex DIR PROMPT [--path DIRS] [--model M] [--resume ID]: drives one CLI
// agent bridge in DIR, prints every event as it arrives, and asks on the terminal for
// permission answers and question answers. --path replaces the agents' search path
// (e.g. a directory holding the test fakes); otherwise the real discovery is used.

#include <signal.h>

#include <chrono>
#include <cstdio>
#include <iostream>
#include <sstream>
#include <string>
#include <thread>

#include "agent/bridge/cli_bridge.h"
#include "agent/bridge/discovery.h"
#include "agent/bridge/input_lines.h"
#include "tools/bwprobe/probe.h"

namespace {

int usage() {
  std::fprintf(stderr, "usage: bwprobe cli claude|codex DIR PROMPT [--path DIRS] [--model M] [--resume ID]\n");
  return 2;
}

// End of input reads as an empty line, which the callers take as a refusal or as no answer.
std::string ask(const std::string& prompt) {
  std::cout << prompt << std::flush;
  std::string line;
  if (!std::getline(std::cin, line)) return {};
  return line;
}

}  // namespace

// Parses the arguments, starts the bridge, sends the one prompt, then polls until the turn is
// done. Questions are answered inside the event loop, so polling waits while the terminal does.
// Exit status is 2 for bad usage, 1 when the bridge fails to start and 0 after the turn.
BWPROBE_COMMAND(cli, "claude|codex DIR PROMPT [--path DIRS] [--model M] [--resume ID]") {
  using namespace agent::bridge;
  std::vector<std::string> positional;
  std::optional<std::string> path, model, resume;
  for (size_t i = 0; i < args.size(); ++i) {
    // An option that comes last without a value falls through to the positional list, so `claude .
    // hi --model` counts four and prints the usage.
    if (args[i] == "--path" && i + 1 < args.size()) {
      path = args[++i];
    } else if (args[i] == "--model" && i + 1 < args.size()) {
      model = args[++i];
    } else if (args[i] == "--resume" && i + 1 < args.size()) {
      resume = args[++i];
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 3 || (positional[0] != "claude" && positional[0] != "codex")) return usage();
  // Writing to a pipe whose reader has exited would otherwise kill this process; ignored, the
  // write fails with an error instead.
  signal(SIGPIPE, SIG_IGN);
  const Provider provider = positional[0] == "claude" ? Provider::Claude : Provider::Codex;

  CliHost host = default_cli_host();
  if (path) {
    // The path is captured by value, so the callback does not depend on the local `path`.
    host.prepare = [p = *path](base::process::Command& c) { enrich_cli_env_with(c, p, system_cert_file()); };
  }
  std::cerr << "search path: " << (path ? *path : rich_path()) << "\n";
  auto spawned = CliBridge::spawn(provider, positional[1], model,
                                  provider == Provider::Claude ? kClaudeDefaultPerm : kCodexDefaultPerm, resume, host);
  if (!spawned.ok()) {
    std::fprintf(stderr, "start failed: %s\n", spawned.error().chain().c_str());
    return 1;
  }
  // The bridge is reached through `spawned`, which must outlive the loop.
  CliBridge& bridge = **spawned;
  bridge.send(positional[2], {});
  for (;;) {
    for (const BridgeEvent& e : bridge.poll()) {
      std::cout << describe(e) << std::endl;
      // The first session id is kept and later ones are ignored, whereas the model below follows
      // the latest report.
      if (const auto* id = std::get_if<event::SessionId>(&e); id && !bridge.resume_id) bridge.resume_id = id->id;
      if (const auto* m = std::get_if<event::Model>(&e)) bridge.reported_model = m->slug;
      if (const auto* p = std::get_if<event::PermissionRequest>(&e)) {
        // Only an exact "y" allows the tool; "Y", "yes" and an empty line refuse.
        const bool allow = ask("allow " + p->tool_name + "? [y/N] ") == "y";
        bridge.respond_permission(p->request_id, allow, p->full_input);
      }
      if (const auto* q = std::get_if<event::Question>(&e)) {
        std::vector<std::vector<std::string>> answers;
        for (const auto& item : q->request.questions) {
          std::string line = ask(item.question + " (comma-separated; empty dismisses all) ");
          std::vector<std::string> picked;
          std::istringstream in(line);
          // Parts are not trimmed: "a, b" gives "a" and " b", and an empty line gives no parts.
          for (std::string part; std::getline(in, part, ',');) picked.push_back(part);
          answers.push_back(std::move(picked));
        }
        // The emptiness test comes first because front() on an empty list is undefined; a request
        // without questions thus counts as dismissed.
        const bool dismissed = answers.empty() || answers.front().empty();
        bridge.respond_question(q->request.tool_use_id,
                                dismissed ? "The user dismissed this question."
                                          : format_question_answers(q->request.questions, answers),
                                dismissed);
      }
      // Leaves at once, so events after this one in the same batch are not printed.
      if (std::holds_alternative<event::TurnDone>(e)) return 0;
    }
    // Limits the loop to about 20 polls a second, so waiting for events does not spin.
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
}
