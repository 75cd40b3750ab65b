#include "brackwin/updates/update_stage.h"

namespace brackwin {

namespace {

UpdateText available(std::string_view version) { return {"update.available", "v" + std::string(version)}; }

}  // namespace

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
    case UpdateButton::Prompt: return {{failed.key, failed.message}, true, false};
    case UpdateButton::Notice: return {{"update.button", std::nullopt}, true, false};
    case UpdateButton::Settings: return {available(version), true, false};
  }
  return {{"update.button", std::nullopt}, true, false};
}

bool update_later_shown(const UpdateStage& stage) {
  return std::holds_alternative<update_stage::Idle>(stage) || std::holds_alternative<update_stage::Failed>(stage);
}

UpdateText update_notice_text(const UpdateStage& stage, std::string_view version) {
  if (const auto* f = std::get_if<update_stage::Failed>(&stage)) return {f->key, f->message};
  return available(version);
}

}  // namespace brackwin
