#include "terminal/pty_terminal.h"

#include <atomic>
#include <mutex>

#include "terminal/panel_logic.h"
#include "terminal/pty_process.h"
#include "terminal/screen_model.h"
#include "terminal/write_queue.h"

namespace terminal {

// Shared with the reader thread. Lock order: screen, then the write queue (answers to
// the program are queued while the screen is locked); `write` never takes this lock.
struct PtyTerminal::Screen {
  Screen(uint16_t rows, uint16_t cols) : model(rows, cols) {}
  mutable std::mutex mu;
  ScreenModel model;
  std::atomic<uint64_t> fed{0};
};

base::Result<PtyTerminal> PtyTerminal::spawn(const std::string& shell, std::optional<std::string> cwd,
                                             uint16_t rows, uint16_t cols) {
  PtyTerminal term;
  term.screen_ = std::make_shared<Screen>(rows, cols);
  term.queue_ = std::make_shared<WriteQueue>();
  term.screen_->model.set_output_sink([queue = term.queue_](std::string_view bytes) { queue->push(bytes); });
  PtySpawn launch;
  launch.program = shell;
  launch.args = {"-l"};
  launch.cwd = std::move(cwd);
  launch.rows = term.screen_->model.rows();
  launch.cols = term.screen_->model.cols();
  auto feed = [screen = term.screen_](std::string_view bytes) {
    std::lock_guard lock(screen->mu);
    screen->model.feed(bytes);
    screen->fed.fetch_add(1, std::memory_order_release);
  };
  TRY_ASSIGN(process, PtyProcess::spawn(launch, term.queue_, std::move(feed)));
  term.process_ = std::move(process);
  return term;
}

PtyTerminal::PtyTerminal(PtyTerminal&&) noexcept = default;
PtyTerminal& PtyTerminal::operator=(PtyTerminal&&) noexcept = default;
PtyTerminal::~PtyTerminal() = default;

void PtyTerminal::write(std::string_view bytes) {
  if (queue_) queue_->push(bytes);
}

TermSnapshot PtyTerminal::snapshot() const {
  std::lock_guard lock(screen_->mu);
  return screen_->model.snapshot();
}

void PtyTerminal::paste(std::string_view text) {
  std::string bytes = paste_text(strip_paste_markers(text));
  std::lock_guard lock(screen_->mu);
  screen_->model.begin_paste();
  queue_->push(bytes);
  screen_->model.end_paste();
}

void PtyTerminal::set_scroll(uint64_t offset) {
  std::lock_guard lock(screen_->mu);
  screen_->model.set_scroll(size_t(offset));
}

void PtyTerminal::scroll(int64_t delta) {
  std::lock_guard lock(screen_->mu);
  screen_->model.scroll(delta);
}

void PtyTerminal::scroll_to_bottom() {
  std::lock_guard lock(screen_->mu);
  screen_->model.scroll_to_bottom();
}

uint64_t PtyTerminal::scroll_offset() const {
  std::lock_guard lock(screen_->mu);
  return screen_->model.scroll_offset();
}

std::vector<std::string> PtyTerminal::history_lines() const {
  std::lock_guard lock(screen_->mu);
  return screen_->model.history_lines();
}

void PtyTerminal::resize(uint16_t rows, uint16_t cols) {
  {
    std::lock_guard lock(screen_->mu);
    screen_->model.resize(rows, cols);
  }
  if (process_) process_->resize(rows, cols);
}

uint64_t PtyTerminal::output_count() const { return screen_ ? screen_->fed.load(std::memory_order_acquire) : 0; }

int PtyTerminal::shell_pid() const { return process_ ? process_->pid() : -1; }
bool PtyTerminal::reader_finished() const { return !process_ || process_->reader_finished(); }
bool PtyTerminal::wait_reader_finished(std::chrono::milliseconds timeout) const {
  return !process_ || process_->wait_reader_finished(timeout);
}
std::optional<int> PtyTerminal::exit_status() const {
  return process_ ? process_->exit_status() : std::nullopt;
}
void PtyTerminal::set_hangup_grace(std::chrono::milliseconds grace) {
  if (process_) process_->set_hangup_grace(grace);
}

}  // namespace terminal
