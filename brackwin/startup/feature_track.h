#pragma once
// Feature telemetry: one JSON event per use of a feature, posted to the account
// service on a thread of its own when the user allows usage analytics.

#include <atomic>
#include <functional>
#include <string>
#include <string_view>

#include "base/json.h"

namespace brackwin::feature_track {

// Set from the usage-analytics setting; only gates new events.
extern std::atomic<bool> ENABLED;

// {"feature", "platform", "os", "appVersion", "metadata"}; metadata that is not an
// object is sent as {}.
base::json::Json build_body(std::string_view feature, const base::json::Json& metadata, std::string_view os,
                            std::string_view app_version);

// Posts the event to "/telemetry/feature" on a thread of its own and returns at once;
// nothing when ENABLED is false, and nothing is sent while no account service is
// configured. No retry, no log, the answer is not read.
void track(std::string feature, base::json::Json metadata);

// What `track` hands an event's body to once ENABLED let it through. Null (the default):
// the post. Tests record feature events through this, and only through this.
using Sender = std::function<void(const base::json::Json& body)>;
void set_sender(Sender sender);

}  // namespace brackwin::feature_track
