/*
 * Builds the two values an update check starts from: the platform key, made from the machine name
 * that uname reports, and the server base that manifest_url extends.
 */
#include "updater/platform.h"

#include <sys/utsname.h>

#include <cstdlib>

namespace updater {

std::string_view platform_key_for(std::string_view machine) {
  if (machine == "x86_64") return "linux-x86_64";
  if (machine == "aarch64") return "linux-aarch64";
  return "unknown";
}

std::string platform_key() {
  struct utsname names {};
  if (uname(&names) != 0) return "unknown";
  return std::string(platform_key_for(names.machine));
}

namespace {
bool blank(std::string_view s) {
  for (char c : s)
    if (c != ' ' && c != '\t' && c != '\n' && c != '\r') return false;
  return true;
}
}  // namespace

std::string update_base() {
  std::string base = BRACKWIN_UPDATE_BASE_DEFAULT;
  // An empty or whitespace-only variable falls back to the default, since blank is true when its
  // loop finds nothing else; otherwise the value is taken untrimmed, spaces included.
  if (const char* env = std::getenv("BRACKWIN_UPDATE_BASE"); env && !blank(env)) base = env;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

std::string manifest_url(std::string_view base) { return std::string(base) + "/tideway-latest.json"; }

}  // namespace updater
