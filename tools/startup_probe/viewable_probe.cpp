// viewable_probe: exec -> a program's first top-level window viewable, and -> the first
// pixels drawn into it, as an X client outside the program sees them.
//
//   viewable_probe [--timeout-ms N] -- PROGRAM [ARGS...]
//
// The probe selects SubstructureNotify on the root window before it starts the program
// (in a session of its own, with the probe's environment and working folder), so that
// every top-level window the program creates is seen as it is created. Each one gets a
// DAMAGE object at once (before it can be mapped and drawn into): the first damage of
// the window that is mapped first is the first content the program drew into it. The
// DAMAGE extension's client library is taken at run time (only its run-time library is
// a dependency of X servers' clients on most systems); without it the probe reports the
// map alone.
//
// Output, one line on stdout once the first content is seen (or the time-out passed):
//   pid=P exec_utc_ms=T map_ms=M content_ms=C window=0xW size=WxH main_run_ms=R main_wait_ms=Q
// where M and C are milliseconds after the exec (-1: not seen). R and Q are the
// program's first thread's time on a CPU and its time ready but waiting for one, up to
// the first content (the kernel's schedstat): on a shared machine C - Q is about what a
// quiet one would show. The program keeps running; the caller ends its process group (P).

#include <X11/Xlib.h>
#include <X11/Xutil.h>
#include <dlfcn.h>
#include <poll.h>
#include <signal.h>
#include <sys/types.h>
#include <time.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <set>
#include <string>
#include <vector>

namespace {

// The few entry points of libXdamage the probe uses (the library's own declarations,
// whose header is not installed everywhere the run-time library is).
using VpDamage = XID;
constexpr int kVpDamageReportRawRectangles = 0;
constexpr int kVpDamageNotify = 0;
using VpQueryExtension = Bool (*)(Display*, int*, int*);
using VpDamageCreate = VpDamage (*)(Display*, Drawable, int);

struct VpDamageApi {
  VpQueryExtension query = nullptr;
  VpDamageCreate create = nullptr;
  int event_base = -1;
};

VpDamageApi vp_load_damage(Display* display) {
  VpDamageApi api;
  void* lib = dlopen("libXdamage.so.1", RTLD_NOW | RTLD_LOCAL);
  if (!lib) return api;
  api.query = reinterpret_cast<VpQueryExtension>(dlsym(lib, "XDamageQueryExtension"));
  api.create = reinterpret_cast<VpDamageCreate>(dlsym(lib, "XDamageCreate"));
  int error_base = 0;
  if (!api.query || !api.create || !api.query(display, &api.event_base, &error_base)) {
    api.create = nullptr;
    api.event_base = -1;
  }
  return api;
}

double vp_now_ms() {
  timespec t{};
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<double>(t.tv_sec) * 1000.0 + static_cast<double>(t.tv_nsec) / 1e6;
}

long long vp_utc_ms() {
  timespec t{};
  clock_gettime(CLOCK_REALTIME, &t);
  return static_cast<long long>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

// The first thread's time on a CPU and time waiting for one (ms), from schedstat.
bool vp_schedstat(pid_t pid, double* run_ms, double* wait_ms) {
  char path[64];
  std::snprintf(path, sizeof path, "/proc/%d/task/%d/schedstat", static_cast<int>(pid), static_cast<int>(pid));
  FILE* f = std::fopen(path, "r");
  if (!f) return false;
  unsigned long long run = 0, wait = 0;
  const bool ok = std::fscanf(f, "%llu %llu", &run, &wait) == 2;
  std::fclose(f);
  if (ok) {
    *run_ms = static_cast<double>(run) / 1e6;
    *wait_ms = static_cast<double>(wait) / 1e6;
  }
  return ok;
}

// A window destroyed between its creation and our request to it is no error of ours.
int vp_ignore_errors(Display*, XErrorEvent*) { return 0; }

}  // namespace

int main(int argc, char** argv) {
  int timeout_ms = 30000;
  int first = 1;
  for (; first < argc; ++first) {
    if (std::strcmp(argv[first], "--timeout-ms") == 0 && first + 1 < argc) {
      timeout_ms = std::atoi(argv[++first]);
    } else if (std::strcmp(argv[first], "--") == 0) {
      ++first;
      break;
    } else {
      break;
    }
  }
  if (first >= argc) {
    std::fprintf(stderr, "usage: viewable_probe [--timeout-ms N] -- PROGRAM [ARGS...]\n");
    return 2;
  }
  Display* display = XOpenDisplay(nullptr);
  if (!display) {
    std::fprintf(stderr, "viewable_probe: cannot open the display (DISPLAY=%s)\n",
                 std::getenv("DISPLAY") ? std::getenv("DISPLAY") : "");
    return 2;
  }
  XSetErrorHandler(vp_ignore_errors);
  const VpDamageApi damage = vp_load_damage(display);
  if (!damage.create) std::fprintf(stderr, "viewable_probe: no DAMAGE extension; the map alone is reported\n");
  const ::Window root = DefaultRootWindow(display);
  XSelectInput(display, root, SubstructureNotifyMask);
  XSync(display, False);

  const long long exec_utc = vp_utc_ms();
  const double started = vp_now_ms();
  const pid_t pid = fork();
  if (pid < 0) {
    std::perror("viewable_probe: fork");
    return 2;
  }
  if (pid == 0) {
    setsid();
    close(ConnectionNumber(display));
    execvp(argv[first], argv + first);
    std::perror("viewable_probe: exec");
    _exit(127);
  }

  std::set<::Window> created;
  ::Window mapped = 0;
  double map_ms = -1, content_ms = -1;
  int width = 0, height = 0;
  double run_ms = -1, wait_ms = -1;
  const int fd = ConnectionNumber(display);
  while (content_ms < 0) {
    const double left = timeout_ms - (vp_now_ms() - started);
    if (left <= 0) break;
    if (!XPending(display)) {
      pollfd p{fd, POLLIN, 0};
      poll(&p, 1, static_cast<int>(left) + 1);
      if (!XPending(display)) continue;
    }
    XEvent e;
    XNextEvent(display, &e);
    const double at = vp_now_ms() - started;
    if (e.type == CreateNotify && e.xcreatewindow.parent == root && !e.xcreatewindow.override_redirect) {
      const ::Window w = e.xcreatewindow.window;
      created.insert(w);
      if (damage.create) damage.create(display, w, kVpDamageReportRawRectangles);
      XFlush(display);
    } else if (e.type == MapNotify && mapped == 0 && created.count(e.xmap.window)) {
      XWindowAttributes attrs;
      // Helper windows of toolkits (input methods, clipboards) are never mapped, or are
      // tiny; the first mapped window of a real size is the one the user sees.
      if (XGetWindowAttributes(display, e.xmap.window, &attrs) && attrs.width > 50 && attrs.height > 50) {
        mapped = e.xmap.window;
        map_ms = at;
        width = attrs.width;
        height = attrs.height;
        if (!damage.create) {
          vp_schedstat(pid, &run_ms, &wait_ms);
          break;
        }
      }
    } else if (damage.create && e.type == damage.event_base + kVpDamageNotify) {
      // XDamageNotifyEvent starts as XAnyEvent: `window` is its drawable.
      if (mapped != 0 && e.xany.window == mapped) {
        content_ms = at;
        vp_schedstat(pid, &run_ms, &wait_ms);
      }
    }
  }
  std::printf("pid=%d exec_utc_ms=%lld map_ms=%.1f content_ms=%.1f window=0x%lx size=%dx%d main_run_ms=%.1f "
              "main_wait_ms=%.1f\n",
              static_cast<int>(pid), exec_utc, map_ms, content_ms, static_cast<unsigned long>(mapped), width, height,
              run_ms, wait_ms);
  std::fflush(stdout);
  XCloseDisplay(display);
  return map_ms < 0 ? 1 : 0;
}
