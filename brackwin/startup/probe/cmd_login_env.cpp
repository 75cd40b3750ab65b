// bwprobe login-env: imports the login shell's environment as the application does at
// start, and prints the environment its children then get, one NAME=VALUE a line in
// the order of environ (new variables last).
#include <cstdio>

#include "base/child_env.h"
#include "brackwin/startup/login_env.h"
#include "tools/bwprobe/probe.h"

namespace {

int login_env(const bwprobe::Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bwprobe login-env\n");
    return 2;
  }
  brackwin::expect_login_env();
  for (const std::string& e : base::process::environment_for_children()) std::printf("%s\n", e.c_str());
  return 0;
}

const bwprobe::Registrar register_login_env("login-env", "", &login_env);

}  // namespace
