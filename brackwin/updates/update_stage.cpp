#include "brackwin/updates/update_stage.h"

#include "updater/updater.h"

namespace brackwin {

namespace {

UpdateText available(std::string_view version) { return {"update.available", "v" + std::string(version)}; }

// A failure's text: its step's words around the worded cause, or the message as it is.
UpdateText failed_text(const update_stage::Failed& failed) {
  if (failed.reason_key.empty()) return {failed.key, failed.message};
  return {failed.key, failed.reason_arg, failed.reason_key};
}

}  // namespace

update_stage::Failed failed_stage(const base::Error& error, std::string key) {
  update_stage::Failed failed{error.outermost(), std::move(key)};
  if (auto cause = updater::update_failure(error)) {
    using Kind = updater::UpdateFailure::Kind;
    failed.reason_key = cause->kind == Kind::Integrity    ? "update.reason.integrity"
                        : cause->kind == Kind::UnpackSlow ? "update.reason.unpack_slow"
                                                          : "update.reason.unpack";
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
  if (const auto* d = std::get_if<Downloading>(&stage))
    return {{"update.downloading", std::to_string(d->percent)}, false, false};
  if (std::holds_alternative<Staging>(stage)) return {{"update.staging", std::nullopt}, false, false};
  if (std::holds_alternative<Ready>(stage)) return {{"update.restart", std::nullopt}, true, true};
  const auto& failed = std::get<Failed>(stage);
  switch (where) {
    case UpdateButton::Prompt: return {failed_text(failed), true, false};
    case UpdateButton::Notice: return {{"update.button", std::nullopt}, true, false};
    case UpdateButton::Settings: return {available(version), true, false};
  }
  return {{"update.button", std::nullopt}, true, false};
}

bool update_later_shown(const UpdateStage& stage) {
  return std::holds_alternative<update_stage::Idle>(stage) || std::holds_alternative<update_stage::Failed>(stage);
}

UpdateText update_notice_text(const UpdateStage& stage, std::string_view version) {
  if (const auto* f = std::get_if<update_stage::Failed>(&stage)) return failed_text(*f);
  return available(version);
}

}  // namespace brackwin
