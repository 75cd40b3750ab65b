// The application entry point.

#include <signal.h>

#include "braklog/braklog.h"
#include "brackwin_core/session.h"

int main() {
  // A write to a dead child's pipe must be an error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  braklog::init();
  braklog::info("brackwin", "Brackwin {} starting; data directory {}", BRACKWIN_VERSION,
                brackwin_core::session::data_dir().string());
  return 0;
}
