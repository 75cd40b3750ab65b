/*
 * Moves prompt text and files between the composer, a pane's queue and the agent that runs the
 * pane's turn. Where queued or refused text meets text written later, the older part goes first,
 * joined by a newline, and files merge through `attach_once`. Apart from `keep_refused_prompt`,
 * which is told its pane, the queue and stop functions work on the model's `active_pane` and check
 * it against the pane records before indexing. Stops and approvals reach built-in workers through
 * the shared stop flag and the handshake in `w.perm`.
 */
#include "brackwin/composer/queue.h"

#include <string>
#include <vector>

#include "base/utf8.h"
#include "braklog/braklog.h"
#include "brackwin/composer/send.h"
#include "brackwin/panes/bridge_sync.h"
#include "brackwin/panes/cli_asks.h"
#include "brackwin/panes/focus.h"

namespace brackwin {

using brackwin_core::state::PermissionMode;

// Takes the queue first, then picks a road by the pane's state. With "a" queued and " b " as the
// draft, the prompt is "a\nb".
void force_send_queued(ComposerWindow& w) {
  auto& model = w.panes.model;
  auto& records = w.panes.panes.panes;
  const size_t p = model.active_pane;
  PanePrompt prompt;
  if (p < records.size()) {
    if (auto queued = records[p].take_queued()) prompt = std::move(*queued);
  }
  std::string& text = prompt.text;
  const std::string_view draft = base::utf8::trim(model.draft);
  if (!draft.empty()) {
    if (!text.empty()) text += "\n";
    text += draft;
  }
  // Returning before the clear leaves the draft as it is; files already taken off the queue move
  // to the composer so that they are not lost.
  if (base::utf8::trim(text).empty()) {
    attach_once(model.attachments, std::move(prompt.attachments));
    return;
  }
  // `draft` is a view into `model.draft`, so the clear must come after `text` has copied it.
  model.composer_clear();

  const bool builtin = p >= records.size() || records[p].mode == PaneMode::Brak;
  if (pane_busy(w.panes.panes, p)) {
    records[p].queued = std::move(text);
    records[p].queued_attachments = std::move(prompt.attachments);
    stop_agent(w);
    return;
  }
  if (builtin) {
    // The composer's send, with the queued files beside the composer's own.
    model.set_draft(std::move(text));
    // `send_to_ai` clears the draft only once the text is taken, so a refused prompt stays in the
    // composer.
    attach_once(model.attachments, std::move(prompt.attachments));
    send_to_ai(w);
    return;
  }
  std::vector<std::string> images;
  for (auto& path : prompt.attachments) {
    if (is_image_path(path)) images.push_back(std::move(path));
  }
  bridge_send_with_images(w.panes, p, std::move(text), std::move(images));
}

void edit_queued(PaneWindow& w) {
  auto& model = w.model;
  const size_t p = model.active_pane;
  if (p >= w.panes.panes.size()) return;
  auto queued = w.panes.panes[p].take_queued();
  if (!queued) return;
  std::string text = std::move(queued->text);
  // The blank test trims, but the draft is joined with its own spacing.
  if (!base::utf8::trim(model.draft).empty()) text += "\n" + model.draft;
  model.set_draft(std::move(text));
  attach_once(model.attachments, std::move(queued->attachments));
  model.composer_focus = true;
  model.editor_focus = false;
}

void keep_refused_prompt(PaneWindow& w, size_t pane, PanePrompt prompt) {
  if (pane >= w.panes.panes.size()) return;
  auto& model = w.model;
  if (pane != model.active_pane) {
    PaneState& record = w.panes.panes[pane];
    // The refused prompt is older than what was queued since: "a" refused with "b" queued gives
    // "a\nb".
    if (record.queued && !record.queued->empty()) prompt.text += "\n" + *record.queued;
    record.queued = std::move(prompt.text);
    // Appending to the prompt's list puts its files first and skips duplicates; the merged list
    // then replaces the queue's.
    attach_once(prompt.attachments, std::move(record.queued_attachments));
    record.queued_attachments = std::move(prompt.attachments);
    return;
  }
  std::string text = std::move(prompt.text);
  if (!base::utf8::trim(model.draft).empty()) text += "\n" + model.draft;
  model.set_draft(std::move(text));
  attach_once(model.attachments, std::move(prompt.attachments));
}

void cancel_queued(PaneWindow& w) {
  const size_t p = w.model.active_pane;
  if (p < w.panes.panes.size()) w.panes.panes[p].drop_queued();
}

void stop_agent(ComposerWindow& w) {
  const size_t p = w.panes.model.active_pane;
  auto& records = w.panes.panes.panes;
  if (p >= records.size()) return;
  PaneState& pane = records[p];
  if (pane.bridge) {
    // What the stopped turn asked is refused before the interrupt, so no allow or answer
    // can follow it.
    end_cli_asks(pane, w.panes.model.lang);
    pane.bridge->interrupt();
    pane.cli_interrupted = true;
    return;
  }
  braklog::info("brackwin", "사용자 중단 요청 pane={}", p);
  // This only asks: `running` stays set until the worker ends, and `start_compaction` resets the
  // flag for its own worker.
  pane.shared.stop->store(true, std::memory_order_release);
  // The handshake is the window's: only this pane's own request is denied.
  agent::deny_pane_request(*w.perm, p);
}

bool resolve_permission(ComposerWindow& w, bool approve, uint64_t request) {
  const auto pending = agent::pending_numbered(*w.perm);
  if (!pending || pending->number != request) return false;
  // The number is passed again because workers share the handshake, so the pending request may
  // have changed since the check.
  if (!agent::resolve_request(*w.perm, request, approve)) return false;
  // The worker writes the decision's note into its reply, where the tool call stands;
  // the window only forgets the request it showed.
  w.panes.model.pending_permission.reset();
  return true;
}

void cycle_permission_mode(ComposerWindow& w) {
  auto& model = w.panes.model;
  switch (model.permission_mode) {
    case PermissionMode::AcceptEdits: model.permission_mode = PermissionMode::Plan; break;
    case PermissionMode::Plan: model.permission_mode = PermissionMode::BypassPermissions; break;
    case PermissionMode::BypassPermissions: model.permission_mode = PermissionMode::AcceptEdits; break;
  }
  // Built-in sends copy the mode from the model, while the handshake holds its own, so both are
  // set.
  agent::set_permission_mode(*w.perm, model.permission_mode);
  w.host.persist_settings();
}

}  // namespace brackwin
