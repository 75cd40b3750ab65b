/*
 * Checks the wording and click behaviour of the update buttons and the notice for given stages,
 * with no window, thread or network. One table runs each stage through all three button places and
 * the "later" rule, and a second test covers the notice text. Expected values are translation keys
 * and arguments, not translated sentences.
 */
#include "brackwin/updates/update_stage.h"

#include <gtest/gtest.h>

namespace {

using namespace brackwin;
using namespace brackwin::update_stage;

TEST(UpdateLabels, EachButtonByStage) {
  // The argument is nullopt, which does not compare equal to an empty string, so a label that
  // gained an empty argument would fail here.
  const UpdateText button{"update.button", std::nullopt};
  // The calls below pass "0.2.86"; the "v" has to come from the code under test.
  const UpdateText available{"update.available", "v0.2.86"};
  struct Case {
    UpdateStage stage;
    UpdateText prompt, notice, settings;
    bool clickable, restarts, later;
  } cases[] = {
      {Idle{}, button, button, available, true, false, true},
      {Downloading{42}, {"update.downloading", "42"}, {"update.downloading", "42"}, {"update.downloading", "42"}, false, false, false},
      {Staging{}, {"update.staging", {}}, {"update.staging", {}}, {"update.staging", {}}, false, false, false},
      {Ready{}, {"update.restart", {}}, {"update.restart", {}}, {"update.restart", {}}, true, true, false},
      {Failed{"tar 실패"}, {"update.failed", "tar 실패"}, button, available, true, false, true},
      // A cause the updater told: the window words it in place of the kept message.
      {Failed{"tar 압축해제 실패", "update.apply_failed", "update.reason.unpack", "gzip: bad"},
       {"update.apply_failed", "gzip: bad", "update.reason.unpack"}, button, available, true, false, true},
  };
  for (const auto& c : cases) {
    // Both Failed rows trace as index 4, so tell them apart by the printed label.
    SCOPED_TRACE(c.stage.index());
    EXPECT_EQ(update_button_label(UpdateButton::Prompt, c.stage, "0.2.86"), (UpdateButtonLabel{c.prompt, c.clickable, c.restarts}));
    EXPECT_EQ(update_button_label(UpdateButton::Notice, c.stage, "0.2.86"), (UpdateButtonLabel{c.notice, c.clickable, c.restarts}));
    EXPECT_EQ(update_button_label(UpdateButton::Settings, c.stage, "0.2.86"), (UpdateButtonLabel{c.settings, c.clickable, c.restarts}));
    EXPECT_EQ(update_later_shown(c.stage), c.later);
  }
}

TEST(UpdateLabels, NoticeTextShowsTheFailureElseTheVersion) {
  EXPECT_EQ(update_notice_text(Failed{"boom"}, "1.0.0"), (UpdateText{"update.failed", "boom"}));
  // With a cause key set, the kept message is dropped and the empty detail still arrives as a
  // present, empty argument.
  EXPECT_EQ(update_notice_text(Failed{"무결성", "update.failed", "update.reason.integrity", ""}, "1.0.0"),
            (UpdateText{"update.failed", "", "update.reason.integrity"}));
  for (UpdateStage s : {UpdateStage{Idle{}}, UpdateStage{Downloading{3}}, UpdateStage{Ready{}}})
    EXPECT_EQ(update_notice_text(s, "1.0.0"), (UpdateText{"update.available", "v1.0.0"}));
}

}  // namespace
