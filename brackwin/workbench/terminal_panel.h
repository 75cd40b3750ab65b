#pragma once
// The terminal panel: the window's one shell session on a pseudo-terminal, drawn under
// the composer as a strip of tab labels over the session's screen. The user selects
// whole rows and copies them, scrolls back with the wheel, pastes and types into the
// shell; other layers run a command line for the user through `run_in_terminal`.
//
// Every tab shows the same session: the labels live in the application model
// (`AppState::add_terminal_tab`, `close_terminal_tab`), and neither adding nor closing
// one starts or stops the shell. The session lives as long as the window.
//
// UI thread only; the session's reader thread meets the panel only through
// `PtyTerminal::snapshot` and `PtyTerminal::resize`.

#include <cstdint>
#include <optional>
#include <string>

#include "brackwin/neighbours.h"
#include "brackwin_core/i18n/i18n.h"
#include "terminal/pty_terminal.h"
#include "ui/app.h"

namespace brackwin {

// The size a session is started with before the panel was ever laid out; the first
// paint of the output fits it to the panel, and every later change of the output's
// size or of the text size resizes it again.
inline constexpr uint16_t kTerminalRows = 14;
inline constexpr uint16_t kTerminalCols = 80;

// Starts the window's shell in the project root unless the window has a session. A
// failed start leaves the window without one, shows nothing, and the next call tries
// again.
void ensure_terminal(RootView& v);
// Shows the panel, starts the session if needed, hands the keyboard to the shell and
// runs `command` there from the live screen. Asks for no re-render: its callers do.
void run_in_terminal(RootView& v, const std::string& command);
// The bytes a key sends to the shell, or none. cmd is the Super key; text that came
// without a key (an input-method commit) arrives with an empty key name.
std::optional<std::string> keystroke_to_bytes(const ui::KeyDownEvent& event);
// The clipboard's text as pasted input (bracketed while the program asked for it);
// the view stays where it is. Nothing without text or without a session.
void paste_to_terminal(RootView& v, ui::App& app);
// Puts the selected rows on the clipboard and drops the selection; false (selection
// kept) when there is no selection, no session, or only blank rows selected.
bool copy_terminal_selection(RootView& v, ui::App& app);
// The panel: tab strip and output, rebuilt from a fresh snapshot on every render. The
// output is a grid of monospace cells at the window's text size, as many as fit; each
// row's runs of equal attributes are made again only when its cells changed, and their
// shaped text comes from the window's text cache.
ui::AnyElement render_terminal(RootView& v, ui::Window& w, RootCx& cx);

// What the panel says once the session's shell has ended: that it ended, with its exit
// status or the signal that ended it, and that typed keys are not sent. None while it
// runs.
std::optional<std::string> terminal_ended_text(const terminal::PtyTerminal& term, brackwin_core::i18n::Lang lang);

// Fills the terminal entries of the neighbour table.
void install_terminal_panel(Neighbours& n);

}  // namespace brackwin
