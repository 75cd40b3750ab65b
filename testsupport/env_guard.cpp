// Preloaded into a program under test: a change of the environment made while the
// process runs more than one thread ends it at once (SIGABRT), instead of now and then
// crashing a thread that was reading the environment at that moment. Programs that
// isolate themselves must do so before their first thread starts.

#include <dirent.h>
#include <dlfcn.h>
#include <stdlib.h>
#include <unistd.h>

#include <cstring>

namespace {

int threads() {
  DIR* d = opendir("/proc/self/task");
  if (!d) return 0;
  int n = 0;
  while (dirent* e = readdir(d)) n += e->d_name[0] != '.';
  closedir(d);
  return n;
}

void check(const char* what) {
  if (threads() <= 1) return;
  static const char kSaid[] = "env_guard: environment changed with other threads running: ";
  (void)!write(2, kSaid, sizeof kSaid - 1);
  (void)!write(2, what, std::strlen(what));
  (void)!write(2, "\n", 1);
  abort();
}

template <typename F>
F next(const char* name) {
  return reinterpret_cast<F>(dlsym(RTLD_NEXT, name));
}

}  // namespace

extern "C" int setenv(const char* name, const char* value, int overwrite) {
  check(name);
  static auto real = next<int (*)(const char*, const char*, int)>("setenv");
  return real(name, value, overwrite);
}

extern "C" int unsetenv(const char* name) {
  check(name);
  static auto real = next<int (*)(const char*)>("unsetenv");
  return real(name);
}

extern "C" int putenv(char* text) {
  check(text);
  static auto real = next<int (*)(char*)>("putenv");
  return real(text);
}
