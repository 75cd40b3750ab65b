#pragma once
// bwprobe: one developer probe whose sub-commands drive the libraries as a new user
// would. Each sub-command lives in its own cmd_<name>.cpp and registers itself.

#include <string>
#include <vector>

namespace bwprobe {

using Args = std::vector<std::string>;
using CommandFn = int (*)(const Args& args);

struct Registrar {
  Registrar(const char* name, const char* usage, CommandFn fn);
};

// A count argument: the whole text is a decimal number of at least 0.
bool parse_count(const std::string& text, long& out);

}  // namespace bwprobe

// BWPROBE_COMMAND(lock, "PATH HOLD_MS") { ... return 0; }
#define BWPROBE_COMMAND(name, usage)                                               \
  static int bwprobe_cmd_##name(const ::bwprobe::Args& args);                      \
  static ::bwprobe::Registrar bwprobe_reg_##name(#name, usage, &bwprobe_cmd_##name); \
  static int bwprobe_cmd_##name(const ::bwprobe::Args& args)
