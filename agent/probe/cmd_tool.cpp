// tool NAME 'JSON' --root DIR [--approve yes|no]: one call of a built-in tool through
// the approval gate, answered by --approve (default yes); prints the output and its
// error flag.

#include <cstdio>
#include <iostream>
#include <string>

#include "agent/fs_tools.h"
#include "agent/gated_tools.h"
#include "base/json.h"
#include "tools/bwprobe/probe.h"

namespace {

// Gives one fixed answer to every approval request and logs each to stderr, which leaves stdout to
// the tool's text and the error flag.
struct FixedAnswer final : agent::Approver {
  bool answer = true;
  bool approve(std::string_view name, std::string_view preview) const override {
    // A string_view need not end in a NUL, so both lengths are passed explicitly.
    std::fprintf(stderr, "approve? %.*s: %.*s -> %s\n", static_cast<int>(name.size()), name.data(),
                 static_cast<int>(preview.size()), preview.data(), answer ? "yes" : "no");
    return answer;
  }
};

int tool_usage() {
  std::fprintf(stderr, "usage: bwprobe tool NAME 'JSON' --root DIR [--approve yes|no]\n");
  return 2;
}

}  // namespace

BWPROBE_COMMAND(tool, "NAME 'JSON' --root DIR [--approve yes|no]") {
  std::vector<std::string> positional;
  std::string root;
  FixedAnswer approver;
  for (size_t i = 0; i < args.size(); ++i) {
    // A flag in last place has no value and drops through to the positionals: NAME JSON --root
    // makes three of them, which ends in the usage text.
    if (args[i] == "--root" && i + 1 < args.size()) {
      root = args[++i];
    } else if (args[i] == "--approve" && i + 1 < args.size()) {
      const std::string& a = args[++i];
      if (a != "yes" && a != "no") return tool_usage();
      approver.answer = a == "yes";
    } else {
      positional.push_back(args[i]);
    }
  }
  if (positional.size() != 2 || root.empty()) return tool_usage();
  auto arguments = base::json::parse(positional[1]);
  if (!arguments.ok()) {
    std::fprintf(stderr, "bad JSON: %s\n", arguments.error().outermost().c_str());
    return 2;
  }
  agent::FsTools tools(root);
  agent::GatedTools gate(tools, approver);
  agent::ToolOutput out = gate.run(positional[0], *arguments);
  // A failed tool shows only in this flag. The exit status stays 0, while 2 means that the
  // arguments or the JSON were not usable.
  std::cout << out.text << "\n" << (out.is_error ? "is_error: true" : "is_error: false") << std::endl;
  return 0;
}
