/*
 * Turns an update stage into translation keys, arguments and button flags, holding no state of its
 * own. An error enters through failed_stage, which stores a cause key and detail beside the
 * message when the updater recognises it. The prompt button and the notice later read that Failed
 * through the same helper, so both word a failure alike.
 */
#include "brackwin/updates/update_stage.h"

#include "updater/updater.h"

namespace brackwin {

namespace {

UpdateText available(std::string_view version) { return {"update.available", "v" + std::string(version)}; }

// A failure's text: its step's words around the worded cause, or the message as it is.
UpdateText failed_text(const update_stage::Failed& failed) {
  // An empty reason_key marks an unknown cause: Failed{"boom"} gives {"update.failed", "boom"}.
  if (failed.reason_key.empty()) return {failed.key, failed.message};
  return {failed.key, failed.reason_arg, failed.reason_key};
}

const char* reason_key(updater::UpdateFailure::Kind kind) {
  using Kind = updater::UpdateFailure::Kind;
  // There is no default case, so a compiler with switch warnings on can report a Kind that has no
  // key.
  switch (kind) {
    case Kind::Integrity: return "update.reason.integrity";
    case Kind::Unpack: return "update.reason.unpack";
    case Kind::UnpackSlow: return "update.reason.unpack_slow";
    case Kind::Request: return "update.reason.request";
    case Kind::Body: return "update.reason.body";
    case Kind::TooLarge: return "update.reason.too_large";
    case Kind::Write: return "update.reason.write";
    case Kind::NoSpace: return "update.reason.no_space";
    case Kind::NoDownloadRoom: return "update.reason.download_no_space";
    case Kind::UnpackTooLarge: return "update.reason.unpack_too_large";
    case Kind::UnpackEntries: return "update.reason.unpack_entries";
    case Kind::WorkDir: return "update.reason.work_dir";
    case Kind::TarStart: return "update.reason.tar_missing";
    case Kind::NoBundle: return "update.reason.no_bundle";
    case Kind::BadBundle: return "update.reason.bad_bundle";
    case Kind::ScriptWrite: return "update.reason.script_write";
    case Kind::HelperStart: return "update.reason.helper_start";
  }
  // Reached only by a value outside the listed kinds; the result is assigned to a std::string, so
  // it must not be null.
  return "update.reason.unpack";
}

}  // namespace

update_stage::Failed failed_stage(const base::Error& error, std::string key) {
  update_stage::Failed failed{error.outermost(), std::move(key)};
  // Without a recognised cause both reason fields stay empty, and failed_text falls back to the
  // message.
  if (auto cause = updater::update_failure(error)) {
    failed.reason_key = reason_key(cause->kind);
    failed.reason_arg = std::move(cause->detail);
  }
  return failed;
}

UpdateButtonLabel update_button_label(UpdateButton where, const UpdateStage& stage, std::string_view version) {
  using namespace update_stage;
  if (std::holds_alternative<Idle>(stage)) {
    if (where == UpdateButton::Settings) return {available(version), true, false};
    return {{"update.button", std::nullopt}, true, false};
  }
  // std::to_string widens the uint8_t to a number, so 42 becomes "42" and not a character.
  if (const auto* d = std::get_if<Downloading>(&stage))
    return {{"update.downloading", std::to_string(d->percent)}, false, false};
  if (std::holds_alternative<Staging>(stage)) return {{"update.staging", std::nullopt}, false, false};
  if (std::holds_alternative<Ready>(stage)) return {{"update.restart", std::nullopt}, true, true};
  // The returns above leave only Failed. A new stage needs its own branch before this line, or
  // std::get throws.
  const auto& failed = std::get<Failed>(stage);
  // Only the prompt carries the failure itself; the notice has update_notice_text for that. All
  // three stay clickable because trigger_update accepts Failed as a starting stage, which makes
  // the click a retry.
  switch (where) {
    case UpdateButton::Prompt: return {failed_text(failed), true, false};
    case UpdateButton::Notice: return {{"update.button", std::nullopt}, true, false};
    case UpdateButton::Settings: return {available(version), true, false};
  }
  return {{"update.button", std::nullopt}, true, false};
}

bool update_later_shown(const UpdateStage& stage) {
  // These are the same two stages from which trigger_update starts an installer, so keep both
  // conditions in step.
  return std::holds_alternative<update_stage::Idle>(stage) || std::holds_alternative<update_stage::Failed>(stage);
}

UpdateText update_notice_text(const UpdateStage& stage, std::string_view version) {
  if (const auto* f = std::get_if<update_stage::Failed>(&stage)) return failed_text(*f);
  return available(version);
}

}  // namespace brackwin
