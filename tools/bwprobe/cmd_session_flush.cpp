// bwprobe session-flush TEXT: takes one main-window session save whose visible
// conversation is one user message TEXT, flushes, and leaves the process at once
// without running any destructor, as a quit does. Exit status 0 when the flush saw the
// save finish, 1 when it timed out.
#include <cstdio>
#include <cstdlib>
#include <string>

#include "brackwin_core/session_persistence.h"
#include "tools/bwprobe/probe.h"

// Registered by hand: the command's name has a dash, which BWPROBE_COMMAND cannot make.
static int session_flush(const bwprobe::Args& args);
static bwprobe::Registrar register_session_flush("session-flush", "TEXT", &session_flush);

static int session_flush(const bwprobe::Args& args) {
  if (args.size() != 1) return 2;
  namespace session = brackwin_core::session;
  // Never destroyed: its destructor would wait for the writer and hide a missing flush.
  auto* store = new session::SessionPersistence();
  session::SessionSnapshot snapshot;
  snapshot.visible = {{brackwin_core::state::ChatRole::User, args[0]}};
  store->save(std::move(snapshot));
  const bool flushed = session::SessionPersistence::flush();
  std::fflush(stdout);
  std::_Exit(flushed ? 0 : 1);
}
