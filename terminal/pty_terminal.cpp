#include "terminal/pty_terminal.h"

#include <atomic>
#include <mutex>
#include <thread>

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
  // UI-thread calls waiting for `mu`. A mutex is not fair: under a flood the reader
  // has its next chunk before a woken waiter is scheduled and locks again, so the UI
  // thread waited for several chunks (5 to 7 ms) instead of one. The reader lets
  // waiting calls in before it feeds the next chunk.
  mutable std::atomic<int> waiting{0};
  ScreenModel model;
  // Chunks fed so far: the tick asks for a frame only when the shell wrote something.
  std::atomic<uint64_t> fed{0};
  std::function<void()> listener;  // under `mu`

  // The UI thread's hold on the screen: at most one chunk's feed away.
  std::unique_lock<std::mutex> ui_lock() const {
    std::unique_lock lock(mu, std::try_to_lock);
    if (lock.owns_lock()) return lock;
    waiting.fetch_add(1, std::memory_order_acq_rel);
    lock.lock();
    waiting.fetch_sub(1, std::memory_order_acq_rel);
    return lock;
  }

  // The reader's feed of one chunk, after any UI call that was waiting for the screen.
  void feed(std::string_view bytes) {
    while (waiting.load(std::memory_order_acquire) > 0) std::this_thread::yield();
    std::function<void()> told;
    {
      std::lock_guard lock(mu);
      model.feed(bytes);
      fed.fetch_add(1, std::memory_order_release);
      told = listener;
    }
    if (told) told();
  }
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
  auto feed = [screen = term.screen_](std::string_view bytes) { screen->feed(bytes); };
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
  const auto lock = screen_->ui_lock();
  return screen_->model.snapshot();
}

void PtyTerminal::paste(std::string_view text) {
  std::string bytes = paste_text(strip_paste_markers(text));
  const auto lock = screen_->ui_lock();
  screen_->model.begin_paste();
  queue_->push(bytes);
  screen_->model.end_paste();
}

void PtyTerminal::set_scroll(uint64_t offset) {
  const auto lock = screen_->ui_lock();
  screen_->model.set_scroll(size_t(offset));
}

void PtyTerminal::scroll(int64_t delta) {
  const auto lock = screen_->ui_lock();
  screen_->model.scroll(delta);
}

void PtyTerminal::scroll_to_bottom() {
  const auto lock = screen_->ui_lock();
  screen_->model.scroll_to_bottom();
}

uint64_t PtyTerminal::scroll_offset() const {
  const auto lock = screen_->ui_lock();
  return screen_->model.scroll_offset();
}

std::vector<std::string> PtyTerminal::history_lines() const {
  const auto lock = screen_->ui_lock();
  return screen_->model.history_lines();
}

void PtyTerminal::resize(uint16_t rows, uint16_t cols) {
  {
    const auto lock = screen_->ui_lock();
    screen_->model.resize(rows, cols);
  }
  if (process_) process_->resize(rows, cols);
}

void PtyTerminal::set_output_listener(std::function<void()> listener) {
  const auto lock = screen_->ui_lock();
  screen_->listener = std::move(listener);
}

uint64_t PtyTerminal::output_count() const {
  if (!screen_) return 0;
  // The shell's end and its status change what the panel shows as much as output does.
  const uint64_t ended = (reader_finished() ? 1 : 0) + (exit_status() ? 1 : 0);
  return screen_->fed.load(std::memory_order_acquire) + ended;
}

int PtyTerminal::shell_pid() const { return process_ ? process_->pid() : -1; }
std::optional<std::string> PtyTerminal::foreground_program() const {
  return process_ ? process_->foreground_program() : std::nullopt;
}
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
