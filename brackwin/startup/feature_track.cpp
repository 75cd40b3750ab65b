/*
 * Builds one JSON event and posts it from a detached thread. The switch is checked and the body
 * serialized on the calling thread, so the new thread owns a finished string and needs nothing
 * that belongs to the caller.
 */
#include "brackwin/startup/feature_track.h"

#include <thread>

#include "brackwin/startup/crash.h"
#include "brackwin/startup/telemetry.h"
#include "braklog/log_if_error.h"

namespace brackwin::feature_track {

std::atomic<bool> ENABLED{true};

base::json::Json build_body(std::string_view feature, const base::json::Json& metadata, std::string_view os,
                            std::string_view app_version) {
  base::json::Json body = base::json::Json::object();
  body["feature"] = std::string(feature);
  body["platform"] = telemetry::kPlatform;
  body["os"] = std::string(os);
  body["appVersion"] = std::string(app_version);
  // Null, an array or a plain value becomes {}, so the field holds an object in each event.
  body["metadata"] = metadata.is_object() ? metadata : base::json::Json::object();
  return body;
}

void track(std::string feature, base::json::Json metadata) {
  if (!ENABLED.load(std::memory_order_relaxed)) return;
  std::string body = base::json::compact(build_body(feature, metadata, telemetry::kOs, telemetry::kAppVersion));
  try {
    std::thread([body = std::move(body)] {
      braklog::log_if_error(telemetry::post_json(telemetry::telemetry_base() + "/telemetry/feature", body,
                                                 telemetry::current_token()),
                            "brackwin", "feature report");
    }).detach();
  } catch (const std::system_error& e) {
    // std::thread throws system_error when no thread can be started, and that ends the whole
    // process here.
    BRK_FATAL(std::string("telemetry thread: ") + e.what());
  }
}

}  // namespace brackwin::feature_track
