#pragma once
// One interactive login shell on a pseudo-terminal with its screen model. The reader
// thread feeds the shell's output into the screen; every other call comes from the UI
// thread and never waits for the shell.

#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "base/result.h"
#include "terminal/terminal_engine.h"

namespace terminal {

class PtyProcess;
class WriteQueue;

class PtyTerminal final : public TerminalEngine {
 public:
  // Starts `shell` with the single argument "-l" in `cwd` (a missing folder falls back
  // to $HOME, else "/"), with this process's environment and TERM=xterm-256color, on a
  // terminal of rows × cols.
  static base::Result<PtyTerminal> spawn(const std::string& shell, std::optional<std::string> cwd,
                                         uint16_t rows, uint16_t cols);

  PtyTerminal(PtyTerminal&&) noexcept;
  PtyTerminal& operator=(PtyTerminal&&) noexcept;
  // Stops the reader and writer, hangs up the shell's process group and kills it after
  // the hang-up grace unless it ended; returns without waiting for the shell.
  ~PtyTerminal() override;

  // Queues the bytes for the shell and returns; bytes are lost once the shell ended.
  void write(std::string_view bytes) override;
  TermSnapshot snapshot() const override;

  // Pastes text as typed input: line ends become "\r", and while the program asked
  // for bracketed paste the text is wrapped in its markers (any markers inside the text
  // are removed, so pasted text cannot end the bracket early). The view is not moved.
  void paste(std::string_view text);

  void set_scroll(uint64_t offset);
  void scroll(int64_t delta);
  void scroll_to_bottom();
  uint64_t scroll_offset() const;
  std::vector<std::string> history_lines() const;

  // Resizes the screen model and tells the shell (SIGWINCH); rows are cut or padded,
  // never re-wrapped.
  void resize(uint16_t rows, uint16_t cols);

  // How many times the shell's output reached the screen: a window that saw the same
  // count before has nothing new to draw from it.
  uint64_t output_count() const;
  // Called on the reader thread after each chunk of output reached the screen, and once
  // when the output ended: a window that rests until something happens wakes on it.
  // Must not block; replaces the one set before.
  void set_output_listener(std::function<void()> listener);

  int shell_pid() const;
  // The program the shell runs in the foreground, if any (not the shell itself).
  std::optional<std::string> foreground_program() const;
  // The shell's output has ended (it exited or closed the terminal).
  bool reader_finished() const;
  bool wait_reader_finished(std::chrono::milliseconds timeout) const;
  // The wait status once the shell ended and was reaped.
  std::optional<int> exit_status() const;
  void set_hangup_grace(std::chrono::milliseconds grace);

 private:
  struct Screen;
  PtyTerminal() = default;

  std::shared_ptr<Screen> screen_;
  std::shared_ptr<WriteQueue> queue_;
  std::unique_ptr<PtyProcess> process_;
};

}  // namespace terminal
