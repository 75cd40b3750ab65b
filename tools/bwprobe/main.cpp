/*
 * Runs the sub-command named by the first argument. Registrars fill one shared table before main
 * starts; main looks the name up, passes on the remaining arguments and returns the command's exit
 * code, or 2 with a usage list.
 */
#include <signal.h>

#include <cstdio>
#include <map>
#include <string>

#include "tools/bwprobe/probe.h"

namespace bwprobe {
namespace {

struct Command {
  std::string usage;
  CommandFn fn;
};

// A function-local static, so the map exists before the first registrar uses it, whatever order
// the source files' static objects initialise in.
std::map<std::string, Command>& registry() {
  static std::map<std::string, Command> commands;
  return commands;
}

}  // namespace

Registrar::Registrar(const char* name, const char* usage, CommandFn fn) {
  registry()[name] = Command{usage, fn};
}

bool parse_count(const std::string& text, long& out) {
  try {
    size_t used = 0;
    out = std::stol(text, &used);
    return used == text.size() && out >= 0;
  } catch (...) {
    return false;
  }
}

}  // namespace bwprobe

int main(int argc, char** argv) {
  signal(SIGPIPE, SIG_IGN);
  auto& commands = bwprobe::registry();
  if (argc < 2 || commands.find(argv[1]) == commands.end()) {
    std::fprintf(stderr, "usage: bwprobe COMMAND [ARGS]\ncommands:\n");
    for (const auto& [name, cmd] : commands) {
      std::fprintf(stderr, "  %s %s\n", name.c_str(), cmd.usage.c_str());
    }
    return 2;
  }
  bwprobe::Args args(argv + 2, argv + argc);
  return commands[argv[1]].fn(args);
}
