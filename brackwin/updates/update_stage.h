#pragma once
// The stage of a window's in-app update, what the restart needs once an update is
// staged, and the labels of the update buttons for each stage.

#include <cstdint>
#include <filesystem>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "base/error.h"

namespace brackwin {

namespace update_stage {
struct Idle {
  bool operator==(const Idle&) const = default;
};
struct Downloading {
  uint8_t percent = 0;  // 0 to 100
  bool operator==(const Downloading&) const = default;
};
struct Staging {
  bool operator==(const Staging&) const = default;
};
struct Ready {
  bool operator==(const Ready&) const = default;
};
struct Failed {
  std::string message;
  // The catalogue text the message is shown in: which step failed.
  std::string key = "update.failed";
  // Set: the catalogue text that words the message's cause in its place, with
  // `reason_arg` (the system's own text) in its placeholder.
  std::string reason_key{};
  std::string reason_arg{};
  bool operator==(const Failed&) const = default;
};
}  // namespace update_stage

// The stage of an installation that failed with `error` at the step that `key` words:
// the error's message, and the words for its cause when the updater tells what it was.
update_stage::Failed failed_stage(const base::Error& error, std::string key);

using UpdateStage = std::variant<update_stage::Idle, update_stage::Downloading, update_stage::Staging,
                                 update_stage::Ready, update_stage::Failed>;

// What the restart swaps: the installed bundle, the staged one, and the private work
// directory that holds the staged bundle and, at restart, the swap script.
struct SwapPlan {
  std::filesystem::path install;
  std::filesystem::path staged;
  std::filesystem::path work;
  bool operator==(const SwapPlan&) const = default;
};

// A value shared between the UI thread and one background thread; each side locks it
// only for one copy or one write.
template <typename T>
class SharedSlot {
 public:
  T get() const {
    std::lock_guard lock(mutex_);
    return value_;
  }
  void set(T value) {
    std::lock_guard lock(mutex_);
    value_ = std::move(value);
  }

 private:
  mutable std::mutex mutex_;
  T value_{};
};

// Where an update button is drawn: the prompt's "update-now", the notice's and update
// bar's "do-update", the settings row's "settings-update".
enum class UpdateButton { Prompt, Notice, Settings };

// A text to translate: an i18n key and the value of its one placeholder, if any. With
// `arg_key` the value is itself translated first: that key with `arg` in its placeholder.
struct UpdateText {
  std::string key;
  std::optional<std::string> arg;
  std::string arg_key{};
  bool operator==(const UpdateText&) const = default;
};

struct UpdateButtonLabel {
  UpdateText text;
  bool clickable = false;
  bool restarts = false;  // a click restarts into the staged update
  bool operator==(const UpdateButtonLabel&) const = default;
};

// The label of an update button for `stage`; `version` is shown with a leading "v".
UpdateButtonLabel update_button_label(UpdateButton where, const UpdateStage& stage, std::string_view version);

// Whether the prompt shows "update-later" (only while nothing is under way).
bool update_later_shown(const UpdateStage& stage);

// The notice's text: the failure while the stage is Failed, else the new version.
UpdateText update_notice_text(const UpdateStage& stage, std::string_view version);

}  // namespace brackwin
