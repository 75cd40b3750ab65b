// The application entry point.

#include <signal.h>

#include <cstring>

#include "braklog/braklog.h"
#include "brackwin_core/mcp_server.h"
#include "brackwin_core/session.h"

int main(int argc, char** argv) {
  // A write to a dead child's pipe must be an error, not the end of the process.
  signal(SIGPIPE, SIG_IGN);

  // The planner's MCP server mode speaks on stdin/stdout and never opens a window, so it
  // comes before logging, whose records would otherwise share the process with it.
  for (int i = 0; i < argc; ++i) {
    if (std::strcmp(argv[i], "--mcp-serve") == 0) brackwin_core::mcp_server::run_mcp_server();
  }

  braklog::init();
  braklog::info("brackwin", "Brackwin {} starting; data directory {}", BRACKWIN_VERSION,
                brackwin_core::session::data_dir().string());
  return 0;
}
