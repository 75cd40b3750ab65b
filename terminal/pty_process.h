#pragma once
// One program on a pseudo-terminal: started as a session and process-group leader, its
// output read by a reader thread, its input written by a writer thread from a queue,
// and reaped as soon as it ends. Dropping it stops both threads, sends the program
// SIGHUP and then closes its terminal, and kills the program's group after a grace
// period unless it has ended by then; the caller never waits for the program.

#include <sys/types.h>

#include <atomic>
#include <chrono>
#include <cstdint>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "base/result.h"
#include "terminal/write_queue.h"

namespace terminal {

struct PtySpawn {
  std::string program;              // path, or a name looked up on PATH
  std::vector<std::string> args;    // after argv[0], which is `program` as given
  std::optional<std::string> cwd;   // a missing folder falls back to $HOME, else "/"
  uint16_t rows = 24;
  uint16_t cols = 80;
};

class PtyProcess {
 public:
  static constexpr std::chrono::milliseconds kDefaultHangupGrace{2000};
  static constexpr size_t kReadChunk = 8192;

  // Called on the reader thread with each chunk read, in order, and with an empty one
  // once the output ended (`reader_finished` is then true).
  using OutputFn = std::function<void(std::string_view)>;

  static base::Result<std::unique_ptr<PtyProcess>> spawn(const PtySpawn& request,
                                                          std::shared_ptr<WriteQueue> queue,
                                                          OutputFn on_output);
  ~PtyProcess();
  PtyProcess(const PtyProcess&) = delete;
  PtyProcess& operator=(const PtyProcess&) = delete;

  pid_t pid() const { return pid_; }
  // The reader has seen the end of the program's output.
  bool reader_finished() const;
  // Blocks until the reader has finished or the timeout passed; true when finished.
  bool wait_reader_finished(std::chrono::milliseconds timeout) const;
  // The program has ended and was reaped; its wait status.
  std::optional<int> exit_status() const;

  // The program in the terminal's foreground when it is not the one started here (a
  // command the shell runs, such as an editor): its name; none at the shell's own
  // prompt or once the program has ended.
  std::optional<std::string> foreground_program() const;

  // Tells the program its new size (the kernel sends SIGWINCH).
  void resize(uint16_t rows, uint16_t cols);
  void set_hangup_grace(std::chrono::milliseconds grace) { grace_ = grace; }

 private:
  struct Io;
  struct Child;
  PtyProcess() = default;

  void reader_loop(OutputFn on_output);
  void writer_loop();

  pid_t pid_ = -1;
  int master_ = -1;
  int stop_fd_ = -1;
  std::shared_ptr<Io> io_;
  std::shared_ptr<Child> child_;
  std::shared_ptr<WriteQueue> queue_;
  std::thread reader_;
  std::thread writer_;
  std::chrono::milliseconds grace_ = kDefaultHangupGrace;
};

}  // namespace terminal
