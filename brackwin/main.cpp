// The application entry point.

#include <signal.h>

int main() {
  // A write to a dead child's pipe must be an error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);
  return 0;
}
