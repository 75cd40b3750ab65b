#pragma once
// One process per lock location. The first process owns `brackwin.lock`, which names
// a TCP port on 127.0.0.1 and a random token; a later process sends it one line asking
// for a new window and ends.
//
// Ownership is decided by creating the lock file whole (it is written under a private
// name and linked into place, which fails when the name exists) and kept by an
// exclusive flock held for the owner's whole life. A lock file nobody holds the flock
// of is stale, whatever it says; a file whose holder is alive is never removed by
// anyone but its owner. A line on the IPC port counts only with the owner's token.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <variant>
#include <vector>

#include "base/result.h"
#include "base/unique_fd.h"

namespace brackwin_core::single_instance {

struct IpcCommand {
  struct OpenWindow {
    std::optional<std::string> cwd;  // the new window's project root; absent: the default
    bool operator==(const OpenWindow&) const = default;
  };
  std::variant<OpenWindow> value;

  static IpcCommand open_window(std::optional<std::string> cwd = std::nullopt) {
    return IpcCommand{OpenWindow{std::move(cwd)}};
  }
  bool operator==(const IpcCommand&) const = default;

  // One line of compact JSON and "\n": {"cmd":"open_window","cwd":null}.
  std::string encode() const;
  // The command of one line; nothing for anything else. Never fails loudly.
  static std::optional<IpcCommand> decode(std::string_view line);
};

// "cwd=None" / "cwd=Some(\"/tmp/p\")", as the IPC log line shows it.
std::string debug_cwd(const std::optional<std::string>& cwd);

// The line a client sends: the encoded command with the owner's token as a last key.
std::string encode_with_token(const IpcCommand& command, std::string_view token);

namespace detail {
struct Shared;
}

// The owner's side: the lock, the listener and the commands received. Dropping it
// removes the lock file (only while the name is still this owner's file), releases
// the lock and stops the accept thread.
class IpcServer {
 public:
  ~IpcServer();
  IpcServer(const IpcServer&) = delete;
  IpcServer& operator=(const IpcServer&) = delete;

  // Every command received so far, in arrival order, without waiting.
  std::vector<IpcCommand> drain();
  // Called on the receiving thread after each command is queued (with the queue's lock
  // held: it must only hand the news on, as `ui::App::post` does), so that the owner
  // drains when there is something to take instead of asking again and again.
  void on_arrival(std::function<void()> f);

  const std::filesystem::path& lock_path() const { return lock_path_; }
  uint16_t port() const { return port_; }

 private:
  friend struct Creator;
  IpcServer() = default;

  std::shared_ptr<detail::Shared> shared_;
  std::filesystem::path lock_path_;
  base::UniqueFd lock_fd_;  // holds the flock
  uint16_t port_ = 0;
};

struct Owned {
  std::unique_ptr<IpcServer> server;
};
// The live owner took the request (it acknowledged it, or an older owner without
// acknowledgements closed the connection after reading it).
struct AlreadyRunning {};
// A live owner's port took the request but neither acknowledged it nor closed within
// the acknowledgement time-out: no window can be promised.
struct Unanswered {};
using Acquire = std::variant<Owned, AlreadyRunning, Unanswered>;

// The owner's answer to each request it queued: one line a launch waits for before it
// ends, which an older launch never reads.
inline constexpr std::string_view kAckLine = "{\"ack\":\"open_window\"}\n";

struct AcquireOptions {
  // A connection that has not sent a line with the token within this total time is
  // closed, however it trickles bytes; after each such line it may stay silent for
  // `read_timeout`. The longest line, and how many connections are served at once (the
  // oldest goes to make room).
  std::chrono::milliseconds handshake_timeout{1000};
  std::chrono::milliseconds read_timeout{2000};
  size_t line_cap = 64 * 1024;
  size_t max_connections = 64;
  // How long a launch waits for the owner's acknowledgement.
  std::chrono::milliseconds ack_timeout{3000};
  // Attempts before giving up, and the pause after an attempt that found a live owner
  // it could not reach (stale locks are replaced at once).
  int max_attempts = 50;
  std::chrono::milliseconds retry_pause{20};
  std::chrono::milliseconds connect_timeout{500};
  std::chrono::milliseconds send_timeout{500};
};

inline constexpr std::string_view kRaceLimitError = "single-instance 획득 경쟁 한도 초과";

// BRACKWIN_DATA_DIR (also empty), else XDG_RUNTIME_DIR/brackwin, else
// XDG_DATA_HOME/brackwin, else HOME (or USERPROFILE, or ".")/.local/share/brackwin;
// then "brackwin.lock" in it.
std::filesystem::path default_lock_path();

// Becomes the owner, or hands `command` to the live owner.
base::Result<Acquire> acquire(const std::filesystem::path& lock_path, const IpcCommand& command,
                              const AcquireOptions& options = {});

}  // namespace brackwin_core::single_instance
