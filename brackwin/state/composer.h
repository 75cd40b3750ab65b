#pragma once
// The composer's shared handles: the approval handshake of the built-in agent, its
// mirror to paired devices, and the services a send is prepared with.

#include <memory>
#include <optional>
#include <string>

#include "agent/account_token_source.h"
#include "agent/approval.h"
#include "agent/send_prep.h"
#include "brackwin/startup/crash.h"

namespace brackwin {

struct ComposerState {
  std::shared_ptr<agent::PermState> perm = std::make_shared<agent::PermState>();
  // The pending request the previous tick saw (its number), and the id under which it
  // was shown to paired devices.
  std::optional<uint64_t> mirrored_request;
  std::optional<std::string> mirrored_permission_id;

  std::shared_ptr<agent::AccountTokenSource> tokens;
  std::shared_ptr<crash::PendingCrashRecorder> crash_recorder;
  std::shared_ptr<agent::SystemCompletionNotice> completion_notice;
  // The draft the composer's popover (slash commands, @-mention) was closed over with
  // Escape: it stays closed until the draft changes.
  std::optional<std::string> popover_closed_for;
};

}  // namespace brackwin
