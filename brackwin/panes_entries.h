#pragma once
// The panes layer's entries of the neighbour table: each borrows the root view's
// model, pane records, project root, tree and toast as a `PaneWindow` and runs the
// UI-free operation of brackwin/panes/.

#include "brackwin/neighbours.h"
#include "brackwin/panes/pane_window.h"

namespace brackwin {

class RootView;

// The window's part the pane operations work on, with the view's own seams (tests
// start agents on a search path of their own).
class ViewPanes {
 public:
  explicit ViewPanes(RootView& view);
  PaneWindow& window() { return window_; }

 private:
  class Host : public PanesHost {
   public:
    explicit Host(RootView& view) : view_(view) {}
    void persist_settings() override;
    void save_conversation() override;
    void refresh_review() override;

   private:
    RootView& view_;
  };
  Host host_;
  PaneWindow window_;
};

void install_panes(Neighbours& n);

}  // namespace brackwin
