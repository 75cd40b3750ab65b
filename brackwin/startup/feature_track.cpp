#include "brackwin/startup/feature_track.h"

#include <mutex>
#include <thread>

#include "brackwin/startup/crash.h"
#include "brackwin/startup/telemetry.h"
#include "braklog/log_if_error.h"

namespace brackwin::feature_track {

std::atomic<bool> ENABLED{true};

namespace {

std::mutex g_sender_mu;
Sender g_sender;

void post(const base::json::Json& body) {
  if (telemetry::telemetry_base().empty()) return;  // no account service configured
  std::string text = base::json::compact(body);
  try {
    std::thread([text = std::move(text)] {
      braklog::log_if_error(telemetry::post_json(telemetry::telemetry_base() + "/telemetry/feature", text,
                                                 telemetry::current_token()),
                            "brackwin", "feature report");
    }).detach();
  } catch (const std::system_error& e) {
    BRK_FATAL(std::string("telemetry thread: ") + e.what());
  }
}

}  // namespace

void set_sender(Sender sender) {
  std::lock_guard lock(g_sender_mu);
  g_sender = std::move(sender);
}

base::json::Json build_body(std::string_view feature, const base::json::Json& metadata, std::string_view os,
                            std::string_view app_version) {
  base::json::Json body = base::json::Json::object();
  body["feature"] = std::string(feature);
  body["platform"] = telemetry::kPlatform;
  body["os"] = std::string(os);
  body["appVersion"] = std::string(app_version);
  body["metadata"] = metadata.is_object() ? metadata : base::json::Json::object();
  return body;
}

void track(std::string feature, base::json::Json metadata) {
  if (!ENABLED.load(std::memory_order_relaxed)) return;
  const base::json::Json body = build_body(feature, metadata, telemetry::kOs, telemetry::kAppVersion);
  Sender sender;
  {
    std::lock_guard lock(g_sender_mu);
    sender = g_sender;
  }
  if (sender) {
    sender(body);
  } else {
    post(body);
  }
}

}  // namespace brackwin::feature_track
