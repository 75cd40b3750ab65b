#pragma once
// A headless window's part for the pane operations: the model, the records, the
// shell's fields and a recording host. Seams default to "nothing outside": no HOME, no
// agent installed, scans and git counted.

#include <gtest/gtest.h>

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "brackwin/panes/pane_window.h"

namespace brackwin::testing {

using brackwin_core::state::ChatMessage;
using brackwin_core::state::ChatRole;
using brackwin_core::state::Conversation;

class RecordingHost : public PanesHost {
 public:
  void persist_settings() override { ++settings_saves; }
  // The conversation shown when the save was asked for.
  void save_conversation() override { ++conversation_saves; }
  void refresh_review() override { ++review_reads; }
  int settings_saves = 0;
  int conversation_saves = 0;
  int review_reads = 0;
};

struct PaneFixture {
  brackwin_core::state::AppState model;
  PanesState panes;
  std::filesystem::path project_root = "/start";
  file_tree::FileTree tree;
  std::string toast;
  uint32_t toast_ticks = 0;
  RecordingHost host;
  PaneSeams seams;
  int scans = 0;
  std::optional<std::string> home;

  explicit PaneFixture(size_t pane_count = 1) {
    // The window in Korean, whose notes are the product's texts as written; a test of
    // another language sets its own.
    model.lang = brackwin_core::i18n::Lang::Korean;
    model.pane_roots.assign(pane_count, std::nullopt);
    seams.cli_installed = [](Provider) { return false; };
    seams.home = [this] { return home; };
    seams.scan_tree = [this](const std::string& root) {
      ++scans;
      return file_tree::FileTree::scan(root, kPaneTreeLimit);
    };
    // No relay tap unless a test gives one.
    seams.relay_tap = [] { return std::optional<relay::transport::RelayTap>(); };
  }

  PaneWindow w() { return PaneWindow{model, panes, project_root, tree, toast, toast_ticks, host, seams}; }
};

inline ChatMessage user(std::string text) { return {ChatRole::User, std::move(text)}; }
inline ChatMessage assistant(std::string text) { return {ChatRole::Assistant, std::move(text)}; }

}  // namespace brackwin::testing
