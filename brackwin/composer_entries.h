#pragma once
// The composer logic's entries of the neighbour table: each borrows the root view's
// panes' window, approval handshake and services as a `ComposerWindow` and runs the
// UI-free operation of brackwin/composer/.

#include "brackwin/composer/composer_window.h"
#include "brackwin/neighbours.h"
#include "brackwin/panes_entries.h"

namespace brackwin {

class RootView;

class ViewComposer {
 public:
  explicit ViewComposer(RootView& view);
  ComposerWindow& window() { return window_; }
  PaneWindow& panes() { return panes_.window(); }

 private:
  class Host : public ComposerHost {
   public:
    explicit Host(RootView& view) : view_(view) {}
    void save_session() override;
    void persist_settings() override;
    void run_in_terminal(const std::string& command) override;
    void turn_started() override;

   private:
    RootView& view_;
  };
  ViewPanes panes_;
  Host host_;
  ComposerWindow window_;
};

void install_composer_logic(Neighbours& n);

}  // namespace brackwin
