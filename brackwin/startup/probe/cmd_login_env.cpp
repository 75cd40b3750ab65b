// bwprobe login-env: imports the login shell's environment into this process, as the
// application does at start, and prints the resulting environment, one NAME=VALUE a
// line in the order of environ.
#include <unistd.h>

#include <cstdio>

#include "brackwin/startup/login_env.h"
#include "tools/bwprobe/probe.h"

namespace {

int login_env(const bwprobe::Args& args) {
  if (!args.empty()) {
    std::fprintf(stderr, "usage: bwprobe login-env\n");
    return 2;
  }
  brackwin::ensure_login_env();
  for (char** e = environ; *e; ++e) std::printf("%s\n", *e);
  return 0;
}

const bwprobe::Registrar register_login_env("login-env", "", &login_env);

}  // namespace
