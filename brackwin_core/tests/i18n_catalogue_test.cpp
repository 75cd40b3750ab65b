// Table-wide checks over the compiled catalogue: the key set and English texts, and
// the style rules every translation keeps.

#include <gtest/gtest.h>

#include <algorithm>
#include <cctype>
#include <cstddef>
#include <set>
#include <string>
#include <string_view>
#include <vector>

#include "brackwin_core/i18n/addresses.h"
#include "brackwin_core/i18n/detail/catalogue.h"
#include "brackwin_core/i18n/i18n.h"

namespace brackwin_core::i18n {
namespace {

// One entry of the reference table: a catalogue key and the English text stored under it.
// HoldsExactlyTheReferenceKeysWithTheirEnglishTexts compares the table with the catalogue in both
// directions, so a key added, removed or reworded there has to be changed here in the same step.
// The other tests do not use this table; they read their texts from the catalogue, so the style
// rules reach a new row even before it is listed here.
struct Expected {
  // Compared byte for byte, including case, and has to be unique within the table. The order of
  // entries is free because the test gathers keys in sets: login.answer.denied, for example,
  // stands after ws.views.title.
  std::string_view key;
  // The exact UTF-8 text with its placeholders unfilled, so spacing, dashes and emoji bytes count.
  // Where an address macro stands beside a literal, the compiler joins the two into one literal,
  // which works only while the macro expands to a string literal. The view points at that literal,
  // which lives as long as the program.
  std::string_view english;
};

// The reference key list with its English texts. The two texts that name web pages
// carry the configured addresses.
const Expected kExpected[] = {
    {"account.service.status", "the account service answered with an error (HTTP {v})"},
    {"account.service.unreachable", "the account service could not be reached ({v})"},
    {"account.service.unreadable", "the account service's reply could not be read ({v})"},
    {"account.signed_in", "Signed in"},
    {"agent.attachments.cut", "(the rest is left out — over 64KB)"},
    {"agent.attachments.file", "# Attached file: {v}"},
    {"agent.attachments.header", "Work with the attached files below:"},
    {"agent.attachments.unreadable", "# Attached file: {v} (unreadable: {r})"},
    {"agent.gateway.auth_expired", "Sign-in expired — please sign in again ({v})"},
    {"agent.gateway.connect_failed", "Couldn't connect to the brackwin gateway: {v}"},
    {"agent.gateway.corrupt", "The brackwin gateway stream is damaged (chunk decode failed, near line {v}). Check your network connection and try again."},
    {"agent.gateway.deadline", "The brackwin gateway response went over its {s}-second limit (near line {v}). Try again."},
    {"agent.gateway.dropped", "The connection to the brackwin server dropped (near line {v}). Check your network connection and try again."},
    {"agent.gateway.dropped_kind", "The connection to the brackwin server dropped ({k}, near line {v}). Check your network connection and try again."},
    {"agent.gateway.refused", "The gateway refused the credentials (HTTP 401: {v})"},
    {"agent.gateway.stalled", "The brackwin gateway stream stalled for {v} seconds. Check your internet connection and try again."},
    {"agent.gateway.status", "Gateway error {s}: {v}"},
    {"agent.no_gateway", "⚠ The built-in agent has no model gateway. Start Brackwin with BRACKWIN_RELAY set to a gateway address (https://host/v1), or switch this pane to a CLI agent:"},
    {"agent.note.approved", "✓ Approved — running: {v}"},
    {"agent.note.cut", "beginning omitted — the output was too long and was cut"},
    {"agent.note.denied", "✕ Denied: {v}"},
    {"agent.reply.cut_off", "⚠ Cut off: the program ended before this reply was finished"},
    {"agent.tool.denied", "Denied by the user: {v}"},
    {"agent.tool.edited", "{v} edited ({n} edit, {m} replaced)"},
    {"agent.tool.written", "{v} written ({n} bytes)"},
    {"calendar.this_month", "This month's events"},
    {"cli.answer_undelivered", "⚠️ Not delivered: {v} is no longer running, so it did not get this answer."},
    {"cli.codex.run_failed", "Could not run codex: {r}"},
    {"cli.codex.runtime_env", "The Codex runtime environment ({v}) seems to lack the Android/Gradle settings. JAVA_HOME/ANDROID_HOME must be set in the environment the app starts with."},
    {"cli.codex.runtime_missing", "Codex has full access but couldn't find the Android/Gradle runtime. If it still happens after restarting the app, check JAVA_HOME/ANDROID_HOME/the Android SDK installation."},
    {"cli.codex.sandbox_blocked", "The Codex sandbox ({v}) may have blocked the Gradle/Android runtime paths. Switch to full access or try again."},
    {"cli.compacted", "📦 Conversation compacted — earlier context was summarized to shrink it."},
    {"cli.compacted_auto", "📦 Conversation compacted (automatic) — earlier context was summarized to shrink it."},
    {"cli.compacted_manual", "📦 Conversation compacted (manual) — earlier context was summarized to shrink it."},
    {"cli.ended_by_signal", "{v} was ended by a signal ({s})"},
    {"cli.error", "Error"},
    {"cli.error_code", "{v} ended the turn with an error it did not describe ({r})"},
    {"cli.exited_with_status", "{v} exited with status {n}"},
    {"cli.install.chip", "{v} (install)"},
    {"cli.install.chip_busy", "{v} (installing…)"},
    {"cli.install.chip_checking", "{v} (checking…)"},
    {"cli.install.prompt", "📦 {v} CLI is not installed. Install it now?"},
    {"cli.install.yes", "Yes, install"},
    {"cli.login.prompt", "🔐 {v} authentication is required (401). Sign in now?"},
    {"cli.login.yes", "Yes, sign in"},
    {"cli.model.changed", "✅ Model changed: {v} (from the next reply)"},
    {"cli.model.failed", "❌ Couldn't change the model: {v}"},
    {"cli.offline", "⚠️ {v} cannot reach its service ({n}). The turn has ended: send the prompt again once the network is back."},
    {"cli.output_closed", "{v} closed its output: the turn has ended, and the next prompt starts the agent again."},
    {"cli.overloaded", "⏳ {v}'s service is overloaded. Try again in a moment."},
    {"cli.perm.accept_edits", "Allow edits"},
    {"cli.perm.bypass", "Allow all"},
    {"cli.perm.default", "Ask first"},
    {"cli.perm.deny_message", "Denied by the user"},
    {"cli.perm.full_access", "Full access"},
    {"cli.perm.plan", "Plan (read)"},
    {"cli.perm.read_only", "Read-only"},
    {"cli.perm.refused_as_root", "↪ As root, Claude refuses this mode: choose another with the “{v}” permission chip in the composer (or Shift+Tab), then send again."},
    {"cli.perm.unknown", "Unknown"},
    {"cli.perm.workspace_write", "Write workspace"},
    {"cli.permission_undelivered", "The permission answer could not be delivered to {v} (its input is closed)."},
    {"cli.prompt_undelivered", "Could not send the message to {v} (its input is closed and the session could not be restarted)."},
    {"cli.question.answer_below", "Type an answer below, then Send."},
    {"cli.question.answered", "✅ Answers"},
    {"cli.question.title", "Answer questions"},
    {"cli.question.unanswered", "(no answer)"},
    {"cli.question.waiting", "{v} is waiting"},
    {"cli.question_undelivered", "The answer could not be delivered to {v} (its input is closed)."},
    {"cli.resume.action", "↻ Resume"},
    {"cli.resume.request", "Please continue where you left off."},
    {"cli.resume.stopped", "⏹ Stopped"},
    {"cli.session_ended", "{v} session ended"},
    {"cli.session_ended_why", "{v} session ended: {r}"},
    {"cli.session_started", "✅ {v} session started"},
    {"cli.session_starting", "{v} is starting… the conversation below is from the last session"},
    {"cli.spawn_failed", "❌ {v} failed to start: {r}"},
    {"cli.start_failed", "❌ {v} stopped while starting: {r}"},
    {"cli.tls_roots_missing", "{v}: TLS root certificates were not found, so connecting keeps failing. Run the app from a terminal (to inherit the shell's PATH and certificates) or reinstall the CLI."},
    {"cli.update.prompt", "⬆ Update the {v} CLI to its latest version? The command below installs it globally."},
    {"cli.update.yes", "Install"},
    {"common.cancel", "Cancel"},
    {"common.close", "Close"},
    {"common.copy", "📋 Copy"},
    {"common.current", "● Current"},
    {"common.generate", "Generate"},
    {"common.got_it", "Got it"},
    {"common.later", "Later"},
    {"common.no", "No"},
    {"common.send", "Send"},
    {"common.stop", "Stop"},
    {"common.update", "Update"},
    {"compact.failed", "⚠ Compaction failed: {v}"},
    {"compact.nothing", "📦 Not enough earlier conversation to compact."},
    {"compact.started", "📦 Compacting the conversation · summarizing {v} earlier messages to save tokens."},
    {"composer.cli_commands", "{v} commands"},
    {"composer.paste_too_large", "The text is too large to paste into the composer (more than {v}); nothing was pasted"},
    {"composer.paste_unreadable", "The clipboard could not be read (its program did not answer, or the transfer failed); nothing was pasted"},
    {"composer.placeholder", "Ask anything…"},
    {"dashboard.api_error", "admin API error: {v}"},
    {"dashboard.card.active_subscriptions", "Active subscriptions"},
    {"dashboard.card.new_subscriptions", "New subscriptions (30 days)"},
    {"dashboard.card.payments", "Payments (30 days)"},
    {"dashboard.card.revenue", "Revenue (30 days)"},
    {"dashboard.card.subscribers_today", "Subscribers today"},
    {"dashboard.init_body", "Creates .brackwin/dashboard.md (rules) + dashboard.local.toml (secrets, gitignored). The agent then builds project dashboards on request."},
    {"dashboard.init_btn", "Create dashboard.md"},
    {"dashboard.init_title", "Set up a dashboard"},
    {"dashboard.load_failed", "Could not load the dashboard: {v}"},
    {"dashboard.loading", "Loading…"},
    {"dashboard.no_data", "No data"},
    {"dashboard.no_project", "Open a project folder to use the dashboard."},
    {"dashboard.not_configured", "The dashboard isn't set up yet."},
    {"dashboard.open_btn", "Open dashboard"},
    {"dashboard.ready_body", "Run `bun dev` in the dashboard project, then open. Ask the agent to add/edit project dashboards."},
    {"dashboard.ready_soon", "Dashboard ready — loading shortly."},
    {"dashboard.ready_title", "Dashboard ready"},
    {"dashboard.refresh", "↻ Refresh"},
    {"dashboard.setup.body", "See your projects' operating figures live in this panel. Secrets go only in .local.toml (never committed)."},
    {"dashboard.setup.step_fill", "Fill in {a} and {b} (your admin token)"},
    {"dashboard.setup.step_open", "Open {v} in the project folder"},
    {"dashboard.setup.step_save", "Save and it turns on by itself — revenue, subscription and user cards appear"},
    {"dashboard.setup.step_uncomment", "Remove the comment marks (#) of the {v} block"},
    {"dashboard.token_missing", "Add your admin token and it turns on right away."},
    {"dashboard.updating", "Updating…"},
    {"dashboard.web_edit", "Edit on the web"},
    {"editor.changed_on_disk", "⚠ Changed externally — Reload or Keep mine"},
    {"editor.excerpt_notice", "(file too large: only part shown — read only)"},
    {"editor.external_changed", "⚠ Changed externally — {k} again to overwrite"},
    {"editor.gone_from_disk", "⚠ No longer on disk — {k} writes it again"},
    {"editor.keep_mine", "Keep mine"},
    {"editor.readonly", "Read only"},
    {"editor.reload", "Reload"},
    {"editor.save", "Save {k}"},
    {"editor.save_failed", "⚠ Save failed: {v}"},
    {"editor.unsaved", "● Unsaved"},
    {"err.credentials_refused", "The gateway did not accept the credentials this build sends; check the gateway's access settings."},
    {"err.internal", "⚠ An internal error stopped this task: {v}\nPlease try again."},
    {"err.network", "⚠ Can't reach the server. Check the server status at " BRACKWIN_STATUS_PAGE_URL " or try again shortly."},
    {"err.no_response", "⚠ Couldn't get a response: {v}"},
    {"err.relogin", "Please sign in again from the account menu."},
    {"err.unknown", "Unknown internal error"},
    {"err.unreachable", "⚠ Can't reach the server. Check the connection or try again shortly."},
    {"filemenu.default", "Open with default app"},
    {"filemenu.delete", "Move to Trash"},
    {"filemenu.hint", "Enter = confirm · Esc = cancel"},
    {"filemenu.inapp", "Open in editor"},
    {"filemenu.new", "New file"},
    {"filemenu.rename", "Rename"},
    {"filemenu.reveal", "Reveal in file manager"},
    {"filename.create_failed", "Couldn't create: {v}"},
    {"filename.created", "New file: {v}"},
    {"filename.exists", "Already exists: {v}"},
    {"filename.invalid", "Invalid name: {v}"},
    {"filename.rename_failed", "Couldn't rename: {v}"},
    {"filename.renamed", "Renamed: {v}"},
    {"filepicker.placeholder", "Open file…"},
    {"files.capped", "Not every entry is shown here — the file picker ({k}) finds every file"},
    {"files.delete_failed", "Couldn't delete: {v}"},
    {"files.empty", "No files to show"},
    {"files.not_openable", "Not opened: {v} is a pipe, socket or device, not a regular file"},
    {"files.root_missing", "The project folder {v} is no longer on disk: Files keeps showing what it held"},
    {"files.tab", "Files"},
    {"files.trash_unsaved.confirm", "Move to Trash"},
    {"files.trash_unsaved.detail", "It has unsaved edits in the editor; they will be lost."},
    {"files.trash_unsaved.title", "Move {v} to the Trash?"},
    {"files.watch_limited",
     "The system's limit of watched folders is reached: Files is read again when the window gains focus and when the tab is shown"},
    {"folder.choose", "Choose folder"},
    {"folder.open", "📁 Open folder"},
    {"folder.short", "📁 Folder"},
    {"help.modes_title", "Two modes"},
    {"help.rulebook_body", "Each project folder can hold .brackwin/*.md rulebooks (dashboard, kanban, calendar). The agent reads and follows them. Open a workspace view (＋) to create them."},
    {"help.rulebook_title", "Workspace rules (.brackwin)"},
    {"help.shortcuts_title", "Keyboard shortcuts"},
    {"help.title", "Help & shortcuts"},
    {"history.more", "↑ Load earlier messages"},
    {"kanban.column.doing", "In progress"},
    {"kanban.column.done", "Done"},
    {"kanban.column.todo", "To do"},
    {"kb.arrow", "Arrows"},
    {"kb.close", "Close modal·popover"},
    {"kb.conflict", "Already used by “{v}”"},
    {"kb.file_picker", "Quick open file"},
    {"kb.left_panel", "Toggle left panel"},
    {"kb.mention", "File mention"},
    {"kb.open_settings", "Open settings"},
    {"kb.palette", "Command palette"},
    {"kb.pane_focus", "Move split-pane focus"},
    {"kb.perm_cycle", "Cycle approval mode (auto-edit→plan→allow-all)"},
    {"kb.recording", "Press keys…"},
    {"kb.replace", "Replace"},
    {"kb.right_panel", "Toggle right panel"},
    {"kb.search", "Find"},
    {"kb.send", "Send / select slash·@"},
    {"kb.slash", "Slash command"},
    {"kb.tab_move", "Switch workspace tab"},
    {"kb.terminal", "Toggle bottom terminal"},
    {"kb.terminal_copy", "Copy / paste in the terminal"},
    {"kb.terminal_picker", "Quick open file (also in the terminal)"},
    {"kb.terminal_window", "Other window shortcuts in the terminal"},
    {"kb.unbound", "Not set"},
    {"kb.workbench", "Workbench (chat)"},
    {"kb.workspace", "Workspace (To-Do/Kanban/Calendar)"},
    {"limit.reached", "🚫 Usage limit reached. Try again once it resets."},
    {"limit.resets", "{r} (resets at {t})"},
    {"login.approve_code", "Approve the code below in your browser"},
    {"login.code_coming", "Issuing a code…"},
    {"login.cta", "Sign in / Sign up"},
    {"login.denied", "The account service ended the sign-in with an answer this version does not know: {v}"},
    {"login.poll_failed", "Could not check the sign-in: {v}"},
    {"login.reopen", "Reopen approval page"},
    {"login.required", "🔐 {p} sign-in required — sign in with the prompt that opened."},
    {"login.signin", "Sign in"},
    {"login.start_failed", "Could not start sign-in: {v}"},
    {"login.sub", "Sign in to use the coding agent"},
    {"login.timed_out", "The account service did not answer in time. Try again."},
    {"login.waiting_approval", "Waiting for your approval…"},
    {"login.waiting_service", "Waiting for the account service…"},
    {"mcp.auto_use", "The agent uses these servers' tools from the next turn on (name: server__tool)."},
    {"mcp.count", "🔌 {v} MCP servers"},
    {"mcp.example_name", "name"},
    {"mcp.none", "🔌 MCP: no servers configured.\nAdd them to the project's .brackwin/mcp.json in the form {v}."},
    {"menu.close_window", "Close Window"},
    {"menu.new_window", "New Window"},
    {"menu.quit", "Quit Brackwin"},
    {"message.role.assistant", "Assistant"},
    {"messages.fold_more_above", "˄ Show earlier ({v}KB)"},
    {"messages.fold_more_below", "⌄ Show more ({v}KB more)"},
    {"model.architect.desc", "Deep thinking — design & refactor"},
    {"model.flow.desc", "Fast replies (no thinking)"},
    {"model.logic.desc", "Thinking — logic & debugging"},
    {"models.note", "Only the mode is sent to the gateway — the actual model & reasoning are chosen server-side (not exposed to the client)."},
    {"models.providers", "CLI providers (off hides its buttons)"},
    {"nav.workbench", "Workbench"},
    {"nav.workspace", "Workspace"},
    {"nudge.now", "Now: {v} — commit your work and tidy up?"},
    {"nudge.soon", "In {v} min: {r} — commit your work and tidy up?"},
    {"nudge.title", "brackwin schedule"},
    {"onboarding.back", "Back"},
    {"onboarding.help_hint", "Reopen this anytime from the ? button, top-right."},
    {"onboarding.next", "Next"},
    {"onboarding.open_body", "Pick a folder to start. The agent works inside it — sessions, files and dashboards live per folder."},
    {"onboarding.skip", "Skip"},
    {"onboarding.start", "Get started"},
    {"onboarding.welcome_body", "A native coding agent with a built-in multiplexer — switch between two modes and run agents side by side."},
    {"onboarding.welcome_title", "Welcome to Brackwin"},
    {"pair.failed", "⚠ Couldn't get a pairing code: {v}"},
    {"pair.generating", "Generating code…"},
    {"pair.hint", "Enter the code or scan the QR in mobile Brackwin"},
    {"pair.no_answer", "no answer within 15 seconds"},
    {"pair.no_service", "This build has no account service, so no pairing code can be issued. Start Brackwin with BRACKWIN_BILLING set to the service's address."},
    {"pair.noapp", "No mobile app yet? Download it from " BRACKWIN_DOWNLOAD_PAGE_URL},
    {"pair.paired", "✓ Device paired — fingerprint {v}. Check that the device shows the same."},
    {"pair.refused", "⚠ Pairing closed: too many devices failed to prove the code. Nobody was paired."},
    {"pair.retry", "Try again"},
    {"pair.title", "Connect phone"},
    {"palette.close_window.hint", "Close this window"},
    {"palette.close_window.title", "Close window"},
    {"palette.fork.hint", "Duplicate the current session"},
    {"palette.fork.title", "Fork session"},
    {"palette.new_session.hint", "Create a session in the current project"},
    {"palette.new_session.title", "New session"},
    {"palette.new_window.hint", "Open another window"},
    {"palette.new_window.title", "New window"},
    {"palette.open_project.hint", "Choose a folder"},
    {"palette.open_project.title", "Open project"},
    {"palette.quit.hint", "Save every session and quit"},
    {"palette.quit.title", "Quit Brackwin"},
    {"palette.review.hint", "git diff"},
    {"palette.review.title", "Review changes"},
    {"palette.search", "Search commands…"},
    {"palette.settings.hint", "Preferences"},
    {"palette.settings.title", "Open settings"},
    {"palette.toggle_side.hint", "Files / Review / Todo"},
    {"palette.toggle_side.title", "Toggle side panel"},
    {"palette.toggle_terminal.hint", "Bottom terminal panel"},
    {"palette.toggle_terminal.title", "Toggle terminal"},
    {"pane.activate", "Click to activate"},
    {"pane_hint.body", "Use this shortcut to move focus between split panes. See all shortcuts in Settings › Shortcuts."},
    {"pane_hint.title", "Move between panes"},
    {"panes.layout.grid", "4-way split"},
    {"panes.layout.side_by_side", "side by side"},
    {"panes.layout.single", "single"},
    {"panes.layout.stacked", "stacked"},
    {"panes.layout.three_columns", "3 columns"},
    {"panes.layout.two_left", "2 left + 1 right"},
    {"panes.open_title", "Open panes ({v})"},
    {"perf.stutter", "⚠ Brief stutter"},
    {"perm.acceptEdits", "🟢 Auto-edit"},
    {"perm.approve", "Approve"},
    {"perm.approved", "✓ Approved — running: {v}"},
    {"perm.bypass", "🔴 Allow all"},
    {"perm.denied", "✕ Denied: {v}"},
    {"perm.deny", "Deny"},
    {"perm.dock_prompt", "The agent is requesting permission to run a command"},
    {"perm.mcp_consent", "This project's MCP servers (.brackwin/mcp.json) will be started. These programs will run:"},
    {"perm.mcp_consent_env", "Variables marked ⚠ change which code a server runs (the loader, an interpreter or a search path): the project can bring its own code with them."},
    {"perm.plan", "🟡 Plan"},
    {"perm.request", "🔧 {p} wants to run '{t}' — allow?"},
    {"perm.rerun.action", "🔄 Stop and rerun"},
    {"perm.rerun.notice", "Permission changed ({v}) — not applied to this turn"},
    {"planner.more_below", "▾ More below"},
    {"planner.recovered", "Planner changes that could not be saved when Brackwin last ended are back."},
    {"planner.unreadable", "The planner cannot be read ({v}); what it shows is not your saved plan."},
    {"project.open", "＋  Open project"},
    {"project.remove", "Remove workspace"},
    {"provider.claude", "Claude"},
    {"provider.codex", "Codex"},
    {"queue.send", "Send"},
    {"queue.waiting", "Waiting"},
    {"quit.planner.detail", "The planner could not be saved ({v}). Quitting without them loses these changes."},
    {"quit.planner.discard", "Quit without them"},
    {"quit.planner.retry", "Retry"},
    {"quit.planner.title", "Planner changes are not saved"},
    {"quit.running.detail", "Quitting ends it, with whatever it has not saved."},
    {"quit.running.quit", "Quit"},
    {"quit.running.title", "{v} is still running in the terminal"},
    {"record.kept_aside", "{v} could not be read and was reset; the old file is kept as {r}"},
    {"record.rebuilt", "The list in {v} was damaged or missing and was rebuilt from the saved files"},
    {"remote.unhandled", "⚠ No Brackwin window has this session open, so the prompt was not sent. Open the session on the desktop and try again."},
    {"review.diff_cut", "A large file: only its first {v} lines are shown, the rest is left out"},
    {"review.empty", "No changed files"},
    {"review.git_absent_objects", "This needs objects that this partial clone does not have here; they are not fetched"},
    {"review.git_failed", "git failed"},
    {"review.git_not_started", "git could not be started"},
    {"review.git_timed_out", "git did not answer in time"},
    {"review.last_commit", "No uncommitted changes \u2014 files of the last commit"},
    {"review.loading", "Loading\u2026"},
    {"review.split_view", "Split view"},
    {"review.tab", "Review"},
    {"review.unified_view", "Unified view"},
    {"save.failed.planner", "The planner could not be saved ({v}); your changes are kept and saving is tried again."},
    {"save.failed.sessions", "The conversations could not be saved ({v}); they are kept and saving is tried again."},
    {"save.failed.settings", "The settings could not be saved ({v}); your changes are kept and saving is tried again."},
    {"save.failed.window", "This window's layout could not be saved ({v}); it is kept and saving is tried again."},
    {"save.why.denied", "the folder does not accept writes"},
    {"save.why.full", "the disk is full"},
    {"save.why.link", "its link points nowhere or in a loop: {v}"},
    {"save.why.other", "{v}"},
    {"search.none", "No results"},
    {"search.placeholder", "Search conversation…"},
    {"search.placeholder.file", "Search file…"},
    {"search.placeholder.term", "Search terminal…"},
    {"send.no_folder", "Not sent: this pane has no folder. Open one here — your prompt is still in the composer."},
    {"session.default_name", "New session {n}"},
    {"session.empty", "Empty session — click to activate, then type"},
    {"session.new", "＋ Session"},
    {"sessions.empty_folder", "No sessions in this folder yet — start a conversation."},
    {"settings.account", "Account"},
    {"settings.account.in", "Signed in"},
    {"settings.account.out", "Not signed in"},
    {"settings.device_last_seen", "last seen {v}"},
    {"settings.device_not_seen", "not seen yet"},
    {"settings.device_paired_at", "paired {v}"},
    {"settings.device_remove", "Remove"},
    {"settings.devices", "Paired devices"},
    {"settings.devices_none", "No paired devices"},
    {"settings.fontsize", "Font size"},
    {"settings.language", "Language"},
    {"settings.logout", "Log out"},
    {"settings.remote_access_label", "Allow remote control (mobile app — turning it off disconnects paired devices at once)"},
    {"settings.support", "Support"},
    {"settings.tab.connect", "Account"},
    {"settings.tab.general", "General"},
    {"settings.tab.keybinds", "Shortcuts"},
    {"settings.tab.models", "Models"},
    {"settings.theme", "Theme"},
    {"settings.theme.brackwin", "⚡ Brackwin"},
    {"settings.theme.dark", "🌙 Dark"},
    {"settings.theme.light", "☀ Light"},
    {"settings.title", "Settings"},
    {"settings.unreadable", "The settings file cannot be read; changes are kept until it can be, and it is not overwritten: {v}"},
    {"settings.update.checking", "Checking for updates…"},
    {"settings.update.latest", "Up to date"},
    {"settings.update.unchecked", "Could not check for updates"},
    {"settings.version", "Version"},
    {"settings.ws_tabs_label", "Workspace tabs (off hides them)"},
    {"sidebar.cli_sessions", "{v} sessions"},
    {"sidebar.empty_pane", "＋ Empty pane"},
    {"sidebar.workspace", "Workspace"},
    {"slash.clear.desc", "Reset the timeline"},
    {"slash.clear.title", "Clear conversation"},
    {"slash.compact.desc", "Summarize the context to save tokens"},
    {"slash.compact.title", "Compact conversation"},
    {"slash.fork.desc", "Duplicate the current session"},
    {"slash.mcp.desc", "Show the configured MCP servers and tools (.brackwin/mcp.json)"},
    {"slash.mcp.title", "MCP servers"},
    {"slash.new.desc", "Create a new session in the current project"},
    {"slash.review.desc", "git diff into the review panel"},
    {"status.awaiting_answer", "{v} is waiting for your answer"},
    {"status.internet", "Internet"},
    {"status.internet.wait", "Internet…"},
    {"status.offline", "Offline"},
    {"status.processes", "Processes {v}"},
    {"status.responding", "{v} responding"},
    {"status.responding_many", "{v} responding ×{n}"},
    {"status.server", "Server"},
    {"status.server.down", "Server down"},
    {"status.server.wait", "Server…"},
    {"status.sessions", "Sessions"},
    {"suggest.label", "Suggestions"},
    {"summary.commits", "{n} commits today · {t}"},
    {"summary.more", "… and {v} more"},
    {"summary.no_commits", "No commits today"},
    {"summary.today", "📋 Today's summary"},
    {"summary.type_other", "other"},
    {"terminal.ended", "The shell has ended (exit status {v}); typed keys are not sent"},
    {"terminal.ended_signal", "The shell was ended by signal {v}; typed keys are not sent"},
    {"terminal.ended_unknown", "The shell has ended; typed keys are not sent"},
    {"terminal.key_not_sent", "Key not sent: this terminal's shell has ended"},
    {"terminal.label", "⌗ Terminal  {k}"},
    {"terminal.paste_unreadable", "The clipboard's text could not be read (too large, or its program did not answer); nothing was sent"},
    {"thinking.label", "💭 Thinking"},
    {"toast.copied", "Copied"},
    {"todo.clear_done", "Delete {n} done"},
    {"todo.hide_done", "Hide done"},
    {"todo.progress", "Progress {d}/{t}"},
    {"todo.show_done", "Show done"},
    {"toggle.notifications", "Notifications (task-done banner)"},
    {"toggle.sound", "Sound (task-done chime)"},
    {"toggle.splitshowall", "Show all split panes"},
    {"toggle.usageanalytics", "Usage analytics (anonymous)"},
    {"tool.error", "Error"},
    {"tool.plan_card", "📋 Plan"},
    {"tool.result", "Result"},
    {"trust.refused.data_folder", "The data folder is not used, since another account made it or may change it: {v}"},
    {"trust.refused.lock_folder", "The lock folder is not used, since another account made it or may change it; this window runs on its own: {v}"},
    {"trust.refused.relay_peers", "Remote access did not start: the paired-device list was made by another account or may be changed by one: {v}"},
    {"unsaved.detail", "Your changes will be lost if you don't save them."},
    {"unsaved.discard", "Don't save"},
    {"unsaved.save", "Save"},
    {"unsaved.save_failed", "Could not save — the file stays open (see the log)."},
    {"unsaved.save_failed_because", "Could not save: {v} — the file stays open."},
    {"unsaved.save_refused_changed",
     "Not saved: the file was changed on disk since it was opened. Save again to overwrite that change."},
    {"unsaved.title", "Save changes to {v}?"},
    {"update.apply_failed", "Update failed: could not apply it: {v}"},
    {"update.available", "New version {v} available"},
    {"update.button", "Update"},
    {"update.downloading", "Downloading {p}%"},
    {"update.failed", "Update failed: {v}"},
    {"update.reason.bad_bundle", "the unpacked application is incomplete or holds unexpected files"},
    {"update.reason.body", "the download broke off before it was complete"},
    {"update.reason.download_no_space", "there is not enough free disk space to download the update"},
    {"update.reason.helper_start", "the restart helper could not be started"},
    {"update.reason.integrity", "the download does not match its checksum (SHA-256) — the file may be damaged or altered, so it was not applied"},
    {"update.reason.no_bundle", "the archive does not hold the application"},
    {"update.reason.no_space", "there is not enough free disk space to unpack the update"},
    {"update.reason.page_refused", "the download page's address is not a secure web address (https), so it was not opened"},
    {"update.reason.page_unopened", "the download page could not be opened: no program to open it started"},
    {"update.reason.request", "the update could not be downloaded: the server could not be reached or refused it"},
    {"update.reason.script_write", "the restart script could not be written"},
    {"update.reason.tar_missing", "the unpacking program (tar) could not be started"},
    {"update.reason.too_large", "the download is larger than the release announced, so it was stopped"},
    {"update.reason.unpack", "the archive could not be unpacked ({v})"},
    {"update.reason.unpack_entries", "the archive holds more files than an update may have, so it was not installed"},
    {"update.reason.unpack_slow", "unpacking the archive took too long"},
    {"update.reason.unpack_too_large", "the archive unpacks to more than an update may take, so it was not installed"},
    {"update.reason.work_dir", "the temporary folder for the update could not be made"},
    {"update.reason.write", "the download could not be written to disk"},
    {"update.restart", "Restart to apply"},
    {"update.restart_failed", "Update failed: could not restart: {v}"},
    {"update.staging", "Preparing…"},
    {"viewer.close", "✕ Close"},
    {"workspace.calendar", "Calendar"},
    {"workspace.calendar.desc", "Events by date"},
    {"workspace.dashboard", "Dashboard"},
    {"workspace.dashboard.desc", "Live project ops dashboard (revenue/users) — agent-built"},
    {"workspace.enable_tabs", "Enable tabs in settings"},
    {"workspace.kanban", "Kanban"},
    {"workspace.kanban.desc", "Drag cards across columns"},
    {"workspace.no_tabs", "No workspace tabs to show"},
    {"workspace.todo", "To-Do"},
    {"workspace.todo.desc", "Checklist with due dates"},
    {"ws.calendar.placeholder", "YYYY-MM-DD title, then Enter (add event)…"},
    {"ws.calendar.unreadable", "Not added: write a date (YYYY-MM-DD), then an optional time (HH:MM) and a title"},
    {"ws.dashboard.no_items", "Not added: the dashboard keeps no items — add it on To-Do, Kanban or Calendar"},
    {"ws.kanban.placeholder", "Add a card, then Enter (to To-Do column)…"},
    {"ws.kanban.unreadable", "Not added: the board has no column to take the card"},
    {"ws.rulebook.create", "Create"},
    {"ws.rulebook.edit", "Edit"},
    {"ws.rulebook.no_opener", "No program opens {v}"},
    {"ws.rulebook.rules", "Rules"},
    {"ws.tab_hint", "{k} switch tab"},
    {"ws.todo.placeholder", "Add a to-do, then Enter…"},
    {"ws.todo.unreadable", "Not added: the to-do has no text before its date"},
    {"ws.views.created", "✓ Created"},
    {"ws.views.link_not_followed", "Not written: a link there leads out of the project ({v})"},
    {"ws.views.notice", "Created in the folder this window points to:"},
    {"ws.views.title", "Create views for this folder"},
    {"login.answer.denied", "The sign-in was refused on the approval page."},
    {"login.answer.expired", "The code expired before it was approved. Sign in again."},
    {"login.answer.not_found", "The account service no longer knows this code. Sign in again."},
    {"login.answer.slow_down", "The account service asked to be checked less often — still waiting for your approval…"},
    {"login.answer.disabled", "No account service is configured for this build, so there is nothing to sign in to."},
    {"tool.fail.outside", "Refused: the path leads outside the project folder"},
    {"tool.fail.no_folder", "Write failed: the folder {v} does not exist yet inside the project (create it first)"},
    {"tool.fail.write", "Write failed: {v}"},
    {"tool.fail.read", "Read failed: {v} (for a binary file, use another way than read_file)"},
    {"tool.fail.read_binary", "Read failed: {v} (binary?)"},
    {"tool.fail.missing", "Missing argument: {v}"},
    {"tool.fail.edit_unreadable", "Could not read the file (check it with read_file first)"},
    {"tool.fail.edits_empty", "edits is empty"},
    {"tool.fail.edit_args", "Needs path/old_string/new_string or edits[]"},
    {"tool.fail.same", "{v}old_string and new_string are the same — nothing to change"},
    {"tool.fail.not_found", "{v}old_string not found (check earlier edits, spaces and indentation): {s}"},
    {"tool.fail.ambiguous", "{v}old_string matches {n} places — give more context or replace_all:true"},
    {"tool.fail.dir_read", "Could not read the folder: {v}"},
    {"tool.fail.glob", "Glob pattern error: {v}"},
    {"tool.fail.unknown_tool", "Unknown tool: {v}"},
    {"tool.empty.astgrep", "No matches: {v}"},
    {"tool.empty.file", "(empty file)"},
    {"tool.empty.glob", "(no matching files)"},
    {"tool.empty.grep", "(no matches)"},
    {"tool.empty.recall", "(no related memories recalled)"},
    {"tool.empty.recall_off", "(TRELVO recall is off — TRELVO_SERVICE_URL is not set)"},
    {"tool.fail.astgrep_lang", "Unsupported language: {v}. Supported languages: {s}"},
    {"tool.fail.edit_item_args", "edits[{n}] lacks old_string/new_string"},
    {"tool.fail.empty_query", "An empty query is not searched"},
    {"tool.fail.file_read", "Could not read the file: {v}"},
    {"tool.fail.lsp", "LSP error: {v}"},
    {"tool.fail.lsp_connect", "Could not connect to the LSP server ({v}): {s}"},
    {"tool.fail.lsp_missing", "Could not open the file for LSP: no such file: {v}"},
    {"tool.fail.lsp_no_server", "No LSP server is available for this file type ({v}). Use grep/read instead."},
    {"tool.fail.lsp_not_regular", "Could not open the file for LSP: not a regular file — pipes, devices and folders are not read (reading one could hang or never end)"},
    {"tool.fail.lsp_open", "Could not open the file for LSP: {v}"},
    {"tool.fail.lsp_operation", "Unknown LSP operation: {v}"},
    {"tool.fail.lsp_too_large", "Could not open the file for LSP: the file is too large (over {n} MiB)"},
    {"tool.fail.not_regular", "Not a regular file — pipes, devices and folders are not read (reading one could hang or never end)"},
    {"tool.fail.offset_past_end", "offset {n} is past the end of the file ({m} lines)"},
    {"tool.fail.output_mode", "Unknown output_mode: {v}"},
    {"tool.fail.recall", "TRELVO recall failed: {v}"},
    {"tool.fail.recall_reply", "Could not parse the TRELVO reply: {v}"},
    {"tool.fail.regex", "Regular expression error: {v}"},
    {"tool.fail.regex_hint", "(grep uses RE2 syntax — lookahead (?=), lookbehind (?<=) and backreferences (\\1) are not supported. Use a simpler pattern or search several times.)"},
    {"tool.fail.root", "Could not open the project folder"},
    {"tool.fail.too_large", "The file is too large (over {n} MiB)"},
    {"filemenu.refused_char", "A name here cannot contain “{v}”: it names one file in this folder and holds no such character"},
    {"record.rebuilt_kept", "{v} was damaged and was rebuilt from the saved files, so nothing is lost; the damaged copy is kept as {r}"},
    {"dashboard.reason.body_cap", "response body over 16 MiB"},
    {"dashboard.reason.redirects", "more than {n} redirects"},
    {"dashboard.reason.redirect_scheme", "redirect to an address that is not http or https"},
    {"dashboard.reason.config_too_large", "the configuration file is larger than 1 MiB"},
    {"dashboard.reason.https_downgrade", "redirect from https to http refused"},
    {"dashboard.reason.timeout", "Operation timed out: no complete answer for {n} ms"},
    {"dashboard.reason.json", "Failed to read JSON: {v}"},
    {"mcp.server_failed", "❌ not in use: it did not start or did not answer ({v})"},
    {"mcp.server_ended", "❌ no longer in use: its process ended or stopped answering ({v})"},
    {"agent.no_gateway.agents_off", "Claude and Codex are turned off: turn one on in Settings › Models."},
    {"pair.noapp_none", "There is no phone app for this build yet."},
    {"settings.account.no_service", "No account service is configured for this build, so there is no account to sign in to."},
    {"record.session_recovered", "The session file {v} was damaged: the messages still readable in it are shown, and nothing is saved to the session until you continue it; the damaged copy is kept as {r}"},
    {"record.session_unreadable", "The session file {v} was damaged and none of its messages could be read; nothing is saved to the session until you continue it, and the damaged copy is kept as {r}"},
};

// Placeholders in order of appearance: "{", one ASCII letter, "}".
std::vector<std::string> placeholders(std::string_view text) {
  // Holds copies, so the result does not depend on how long the text lives. Repeats are kept: a
  // text that uses {v} twice gives two entries, and a translation then has to use it twice as
  // well.
  std::vector<std::string> out;
  // The sum stands on the left because text.size() - 2 would wrap around to a huge number for a
  // text shorter than two bytes. With "{v}" the size is 3, so i = 0 is tried (2 < 3) and the loop
  // ends; an empty text is not entered at all.
  for (std::size_t i = 0; i + 2 < text.size(); ++i) {
    // The cast matters because the texts hold UTF-8 bytes of 0x80 and above. Where char is signed
    // these are negative, and passing a negative value other than EOF to std::isalpha is
    // undefined. Upper-case letters pass too, while "{}", "{12}" and "{name}" are not placeholders
    // under this rule.
    if (text[i] == '{' && std::isalpha(static_cast<unsigned char>(text[i + 1])) && text[i + 2] == '}') {
      // The index is not moved past the match, which does no harm: the next two bytes are a letter
      // and "}", and neither can open another placeholder.
      out.emplace_back(text.substr(i, 3));
    }
  }
  // Callers compare two of these vectors with ==, which takes order and length into account.
  // "Gateway error {s}: {v}" gives "{s}", "{v}", so a translation that puts {v} before {s} fails
  // even though it uses the same names.
  return out;
}

// Counts bytes, which equals counting characters as long as c is ASCII: in UTF-8 an ASCII byte
// does not occur inside a longer sequence. The callers pass '{', '}' and '\n', which meet that
// condition; a non-ASCII symbol would not fit into one char.
std::size_t count_of(std::string_view text, char c) {
  // std::count returns a signed difference type. The cast lets the result be compared with vector
  // sizes without mixing signed and unsigned operands.
  return static_cast<std::size_t>(std::count(text.begin(), text.end(), c));
}

// A leading symbol is whatever precedes the first space (and the spaces themselves) when
// the text starts with a non-ASCII character, e.g. "📦 " or "＋  ".
std::string_view leading_symbol(std::string_view english) {
  // The empty test comes first because english[0] may not be read on an empty view. The cast is
  // needed where char is signed: the first byte of "📦" is 0xF0, which would otherwise be negative,
  // count as less than 0x80 and make the emoji look like ASCII. An empty result tells the caller
  // that there is no symbol to check.
  if (english.empty() || static_cast<unsigned char>(english[0]) < 0x80) return {};
  // Searching for the single byte of a space cannot cut a character in half, since that byte does
  // not appear inside a multi-byte UTF-8 sequence. Whatever belongs to the symbol, such as the
  // variation selector after the warning sign in "⚠️ Not delivered", therefore stays with it.
  std::size_t space = english.find(' ');
  // With no space there is nothing to separate a symbol from a word. Returning the whole text
  // would force translations to begin with the untranslated English, so such a text counts as
  // having no symbol.
  if (space == std::string_view::npos) return {};
  // Finds the end of the run of spaces, so the width of the gap becomes part of the symbol. If
  // nothing but spaces followed, this would be npos, and substr below would then return the whole
  // text.
  std::size_t end = english.find_first_not_of(' ', space);
  // "📦 Compaction" style texts give 5 bytes: four for the emoji and one space. "＋  Open project"
  // also gives 5: three for the full-width plus and two spaces. "… and {v} more" gives "… ", so an
  // ellipsis at the start is treated as a symbol too. The result is a view into the argument and
  // is valid only as long as that text is.
  return english.substr(0, end);
}

// Looks a key up through the catalogue's own search instead of scanning the rows, so the first
// test exercises that search for the reference keys. The result may be null and has to be tested
// before it is used.
const detail::Row* row_of(std::string_view key) { return detail::find_row(key); }

// Checks equality of the two key sets in two passes. The first goes from the reference to the
// catalogue and finds missing keys and changed English; the second goes from the catalogue to the
// reference and finds extra or repeated rows. Either pass alone would miss one kind of difference.
TEST(I18nCatalogue, HoldsExactlyTheReferenceKeysWithTheirEnglishTexts) {
  // Views compare by content, so a key from the reference literals and the same key from a
  // catalogue row count as equal in these sets, although they point at different memory.
  std::set<std::string_view> expected_keys;
  for (const Expected& e : kExpected) {
    // insert reports in .second whether the key was new. A repeated reference key would otherwise
    // vanish silently in the set and show up only as a wrong total further down. This is an
    // EXPECT, so the remaining entries are still examined.
    EXPECT_TRUE(expected_keys.insert(e.key).second) << "reference lists twice: " << e.key;
    const detail::Row* row = row_of(e.key);
    // An ASSERT and not an EXPECT because the next check dereferences row. It leaves the test at
    // once, so after a missing key neither the later entries nor the second pass are looked at;
    // further differences may appear once that key is found.
    ASSERT_NE(row, nullptr) << e.key;
    // Reads the stored text directly from the row, without going through t(). Together with the
    // next check this shows whether a failure lies in the table or in the lookup: if both fail the
    // stored text differs, if only the next one fails t() returns something else.
    EXPECT_EQ(row->texts[Lang::English], e.english) << e.key;
    EXPECT_EQ(t(Lang::English, e.key), e.english) << e.key;
  }
  // A fixed total, so that adding or removing a key in both the catalogue and the reference still
  // needs a deliberate change here. A new key without placeholders raises this number alone; one
  // with a placeholder in its English text also raises the total at the end of
  // TranslationsKeepPlaceholdersSymbolsAndEllipsis.
  EXPECT_EQ(expected_keys.size(), 551u);

  std::set<std::string_view> actual_keys;
  for (const detail::Row& row : detail::catalogue()) {
    // Names the repeated row in the failure message. The set comparison at the end could not see
    // it, because a set keeps one copy of a key however often it is inserted.
    EXPECT_TRUE(actual_keys.insert(row.key).second) << "catalogue holds twice: " << row.key;
    // count on a set gives 0 or 1, which serves as the truth value. Reporting here names the
    // unlisted key, while the comparison of whole sets below prints far more than the one that
    // matters.
    EXPECT_TRUE(expected_keys.count(row.key)) << "not a reference key: " << row.key;
  }
  // States uniqueness as a number: with 552 rows and one key used twice the set would hold 551,
  // and the two sizes would differ.
  EXPECT_EQ(actual_keys.size(), detail::catalogue().size());
  // Closes the proof: no repeats on either side and equal sets mean that the keys correspond one
  // to one, whatever order the rows stand in.
  EXPECT_EQ(actual_keys, expected_keys);
}

// Holds the spelling of the keys to ASCII letters, digits, dots and underscores, with at least one
// dot. An empty key would slip through the first two checks, since any_of gives false and all_of
// gives true on an empty range; the search for a dot is what catches it.
TEST(I18nCatalogue, KeysAreLowerCaseDottedWords) {
  for (const detail::Row& row : detail::catalogue()) {
    // Tests the range A to Z by hand, so the answer does not depend on the locale, and bytes
    // outside ASCII do not count as upper case.
    bool upper = std::any_of(row.key.begin(), row.key.end(), [](char c) { return c >= 'A' && c <= 'Z'; });
    // Comparing two booleans makes perm.acceptEdits the one exception. For another key the right
    // side is false, so a single capital letter fails: "perm.denyAll" would give true against
    // false.
    EXPECT_EQ(upper, row.key == "perm.acceptEdits") << row.key;
    bool allowed = std::all_of(row.key.begin(), row.key.end(), [](char c) {
      // Rejects hyphens, spaces, slashes and, in the default C locale, bytes outside ASCII. The
      // cast keeps such bytes from reaching std::isalnum as negative values. Capitals pass here
      // because the check above has already dealt with them.
      return std::isalnum(static_cast<unsigned char>(c)) || c == '.' || c == '_';
    });
    EXPECT_TRUE(allowed) << row.key;
    // Requires a group in front of the name, as in "editor.reload". The position of the dot is not
    // looked at, just its presence.
    EXPECT_NE(row.key.find('.'), std::string_view::npos) << row.key;
  }
}

// Walks the whole grid of rows and languages, so a language added to kAllLangs fails here for each
// row that has no text in it. An untranslated copy of the English passes;
// NonLatinScriptsTranslateEveryText deals with that for the scripts it lists.
TEST(I18nCatalogue, EveryLanguageHasEveryText) {
  for (const detail::Row& row : detail::catalogue()) {
    for (Lang lang : kAllLangs) {
      // Names both the key and the language, since the same row is visited once for each language
      // and the key alone would not tell which text is missing.
      EXPECT_FALSE(row.texts[lang.index()].empty()) << row.key << " [" << lang.key() << "]";
      // Ties the public lookup to the stored row for each language, as the first test does for
      // English. A mix-up of columns inside t() would show here even though the table itself is
      // complete.
      EXPECT_EQ(t(lang, row.key), row.texts[lang.index()]);
    }
  }
}

// Compares each translation with the English of the same row, which acts as the pattern for
// placeholders, leading symbol, closing ellipsis and number of line breaks. Changing one of these
// in an English text therefore means changing it in all languages.
TEST(I18nCatalogue, TranslationsKeepPlaceholdersSymbolsAndEllipsis) {
  // Counts rows, not placeholders or translations: a row with three placeholders adds 1, and the
  // addition stands outside the language loop.
  std::size_t with_placeholders = 0;
  for (const detail::Row& row : detail::catalogue()) {
    std::string_view en = row.texts[Lang::English];
    // Worked out once for each row, before the language loop, because all languages of the row are
    // measured against the same list.
    std::vector<std::string> en_placeholders = placeholders(en);
    with_placeholders += en_placeholders.empty() ? 0 : 1;
    std::string_view symbol = leading_symbol(en);
    // Looks for the single character "…". Three full stops do not match, and neither does an
    // ellipsis inside the text: "{v} (installing…)" ends with ")", so this is false for it.
    bool ellipsis = en.ends_with("…");
    for (Lang lang : kAllLangs) {
      std::string_view text = row.texts[lang.index()];
      // Built before the checks because all of them print it. It carries the text itself along
      // with key and language, so that a failure can be judged without opening the catalogue.
      std::string where = std::string(row.key) + " [" + std::string(lang.key()) + "]: " + std::string(text);
      // Needs the same placeholders in the same order as the English, so a translator cannot
      // reorder them to suit the grammar of a language. A renamed, dropped or repeated one fails
      // as well.
      EXPECT_EQ(placeholders(text), en_placeholders) << where;
      // No stray braces that tf would mistake for a placeholder.
      EXPECT_EQ(count_of(text, '{'), en_placeholders.size()) << where;
      // Counting braces catches what the list comparison cannot see. A translation "{v} }" still
      // gives the list "{v}", but has two closing braces against one placeholder. It also means a
      // literal brace cannot stand in a text: an example that needs braces has to be passed in as
      // a value, as the {v} in mcp.none allows.
      EXPECT_EQ(count_of(text, '}'), en_placeholders.size()) << where;
      if (!symbol.empty()) {
        // The order inside the condition matters: starts_with shows that the text is at least as
        // long as the symbol, and substr would throw for an offset past the end. The second half
        // refuses an extra space, so "＋  " must be followed directly by the word. Bytes have to
        // match exactly: "⚠️ " with its variation selector is 7 bytes, "⚠ " is 4, and one does not
        // pass for the other.
        EXPECT_TRUE(text.starts_with(symbol) && !text.substr(symbol.size()).starts_with(" ")) << where;
      }
      // Works both ways: a translation may neither lose the closing "…" of the English nor add one
      // where the English has none.
      EXPECT_EQ(text.ends_with("…"), ellipsis) << where;
      // Keeps the number of lines equal, for example the one break in err.internal. Where the
      // break falls within the sentence is left to the translation.
      EXPECT_EQ(count_of(text, '\n'), count_of(en, '\n')) << where;
    }
  }
  // Guards against the placeholder comparison passing for want of anything to compare: if
  // placeholders() stopped recognizing them, this would be 0. The number has to be changed when a
  // row with placeholders is added or removed, or when an English text gains its first placeholder
  // or loses its last.
  EXPECT_EQ(with_placeholders, 173u);
}

// Looks for tokens that must survive translation unchanged. A token is demanded only where the
// English of that row has it, and the search is case-sensitive, so "brackwin schedule" does not
// call for "Brackwin". Presence is what counts, not position or number.
TEST(I18nCatalogue, NamesAndLiteralTokensStayAsInEnglish) {
  const std::string_view tokens[] = {
      "Brackwin", "Claude", "Codex", "MCP", "CLI", "git diff", ".brackwin/dashboard.md",
      "dashboard.local.toml", ".brackwin/*.md", ".brackwin", "`bun dev`", "QR", "401",
      "›", "·", "→", "Esc", "YYYY-MM-DD", "＋", "%"};
  for (const detail::Row& row : detail::catalogue()) {
    std::string_view en = row.texts[Lang::English];
    for (std::string_view token : tokens) {
      // Skips tokens the English lacks, which leaves a translation free to use them: it may
      // contain "·" or "→" although the English does not.
      if (en.find(token) == std::string_view::npos) continue;
      for (Lang lang : kAllLangs) {
        std::string_view text = row.texts[lang.index()];
        EXPECT_NE(text.find(token), std::string_view::npos)
            << row.key << " [" << lang.key() << "] lacks '" << token << "': " << text;
      }
    }
  }
}

// Finds texts left in English by comparing them with the English of the same row. It is limited to
// languages written in other scripts, because there an identical text means an untranslated one,
// while a Latin-script language can rightly spell a word such as "Internet" the same way.
TEST(I18nCatalogue, NonLatinScriptsTranslateEveryText) {
  // Texts that are names or commands on their own stay as they are.
  const std::set<std::string_view> literal = {"provider.claude", "provider.codex", "palette.review.hint",
                                              "save.why.other", "settings.theme.brackwin"};
  // Labels a Korean window shows in English as they stand; every other script translates them.
  const std::set<std::string_view> english_in_korean = {"menu.close_window", "menu.new_window", "menu.quit"};
  // Listed by hand and not derived from kAllLangs, so a new language in a non-Latin script gets
  // this check only after it is added here.
  const Lang scripts[] = {Lang::Korean, Lang::Thai, Lang::Japanese, Lang::ChineseSimplified,
                          Lang::ChineseTraditional, Lang::Hindi, Lang::Arabic, Lang::Russian};
  for (const detail::Row& row : detail::catalogue()) {
    for (Lang lang : scripts) {
      // The Korean exception is tied to the language as well as the key. For menu.quit the Korean
      // text has to equal "Quit Brackwin", while the Thai one has to differ from it. Keys in
      // literal are exempt for all the listed scripts.
      if (literal.count(row.key) || (lang == Lang::Korean && english_in_korean.count(row.key))) {
        // An exemption is a requirement, not a permission: an exempt text has to equal the
        // English. If one of these keys is translated later, it must also be taken out of its set.
        EXPECT_EQ(row.texts[lang.index()], row.texts[Lang::English]) << row.key;
      } else {
        // Compares whole texts, so a name kept inside a translated sentence is no problem. That
        // fits NamesAndLiteralTokensStayAsInEnglish, which demands that names such as Codex remain
        // there.
        EXPECT_NE(row.texts[lang.index()], row.texts[Lang::English]) << row.key << " [" << lang.key() << "]";
      }
    }
  }
}

TEST(I18nCatalogue, TextsAreValidUtf8WithoutDirectionMarks) {
  // Direction is the text renderer's business; stored marks would fight it.
  const std::string_view marks[] = {"\u200E", "\u200F", "\u061C", "\u202A", "\u202B", "\u202C",
                                    "\u202D", "\u202E", "\u2066", "\u2067", "\u2068", "\u2069"};
  for (const detail::Row& row : detail::catalogue()) {
    for (Lang lang : kAllLangs) {
      std::string_view text = row.texts[lang.index()];
      for (std::string_view mark : marks) {
        // A byte search is enough, since the encoded form of one character cannot match in the
        // middle of others in well-formed UTF-8. The zero-width joiner and non-joiner (U+200D and
        // U+200C) are not in the list, so scripts that need them for shaping, such as Devanagari,
        // may use them.
        EXPECT_EQ(text.find(mark), std::string_view::npos) << row.key << " [" << lang.key() << "]";
      }
      EXPECT_EQ(text.find('\r'), std::string_view::npos);
      EXPECT_EQ(text.find('\t'), std::string_view::npos);
      // front and back require a text that is not empty, a condition EveryLanguageHasEveryText
      // states for the catalogue. Spaces inside a text, such as the double one in "⌗ Terminal
      // {k}", are not touched by this rule.
      EXPECT_NE(text.front(), ' ') << row.key << " [" << lang.key() << "]";
      EXPECT_NE(text.back(), ' ') << row.key << " [" << lang.key() << "]";
    }
  }
}

// Checks that the two page texts contain the addresses from addresses.h in all languages, so a
// translation with an address typed in by hand fails as soon as the configured one differs. The
// English wording around the address is compared in the first test. Another text that names a page
// needs its own line here, as these keys are not collected from the catalogue.
TEST(I18nCatalogue, WebPageTextsCarryTheConfiguredAddresses) {
  for (Lang lang : kAllLangs) {
    // Goes through t(), so the address is looked for in the text as callers receive it. The search
    // accepts it anywhere in the sentence, because word order differs between languages.
    EXPECT_NE(t(lang, "err.network").find(kStatusPageUrl), std::string_view::npos) << lang.key();
    EXPECT_NE(t(lang, "pair.noapp").find(kDownloadPageUrl), std::string_view::npos) << lang.key();
  }
}

}  // namespace
}  // namespace brackwin_core::i18n
