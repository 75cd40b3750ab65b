#include "brackwin/startup/single_instance.h"

#include <arpa/inet.h>
#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/random.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <openssl/crypto.h>

#include <atomic>
#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/base_dirs.h"
#include "base/json.h"
#include "base/utf8.h"

namespace brackwin_core::single_instance {

namespace fs = std::filesystem;
using base::Error;
using base::UniqueFd;

namespace detail {

// What the owner and its accept thread share: the channel and the listener.
struct Shared {
  std::mutex mu;
  std::deque<IpcCommand> queue;
  std::function<void()> arrived;
  bool receiver_gone = false;
  UniqueFd listener;
  std::string token;
  AcquireOptions options;
};

}  // namespace detail

namespace {

constexpr size_t kTokenBytes = 16;

std::optional<std::string> env_text(const char* name) {
  const char* value = ::getenv(name);
  if (!value || !base::utf8::is_valid(value)) return std::nullopt;
  return std::string(value);
}

base::Result<std::string> random_token() {
  unsigned char bytes[kTokenBytes];
  size_t got = 0;
  while (got < sizeof bytes) {
    const ssize_t n = ::getrandom(bytes + got, sizeof bytes - got, 0);
    if (n < 0) {
      if (errno == EINTR) continue;
      return Error::from_errno("getrandom", errno);
    }
    got += static_cast<size_t>(n);
  }
  static constexpr char kHex[] = "0123456789abcdef";
  std::string hex;
  for (unsigned char b : bytes) {
    hex += kHex[b >> 4];
    hex += kHex[b & 15];
  }
  return hex;
}

bool token_matches(std::string_view line, const std::string& token) {
  auto parsed = base::json::parse(line);
  if (!parsed) return false;
  const auto given = base::json::get_string(*parsed, "token");
  return given && given->size() == token.size() &&
         CRYPTO_memcmp(given->data(), token.data(), token.size()) == 0;
}

bool same_file(const fs::path& path, int fd) {
  struct stat by_name{}, by_fd{};
  if (::stat(path.c_str(), &by_name) != 0 || ::fstat(fd, &by_fd) != 0) return false;
  return by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

// One client connection of the accept thread.
struct Connection {
  UniqueFd fd;
  std::string buf;
  // Closed at this instant: the handshake's bound until a line with the token came,
  // then the read time-out from the last such line.
  std::chrono::steady_clock::time_point deadline;
};

enum class Served { Open, Close, ReceiverGone };

// Takes what arrived on `conn`: each line with a command and the token is queued and
// acknowledged. A line that breaks the rules closes the connection.
Served read_lines(detail::Shared& shared, Connection& conn) {
  const auto& opt = shared.options;
  char chunk[8192];
  for (;;) {
    const ssize_t n = ::recv(conn.fd.get(), chunk, sizeof chunk, MSG_DONTWAIT);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) return Served::Open;
    if (n <= 0) return Served::Close;  // closed or failed
    conn.buf.append(chunk, static_cast<size_t>(n));
    size_t start = 0;
    while (true) {
      const size_t nl = conn.buf.find('\n', start);
      if (nl == std::string::npos) break;
      std::string_view line(conn.buf.data() + start, nl - start);
      start = nl + 1;
      if (line.size() > opt.line_cap) return Served::Close;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (!base::utf8::is_valid(line)) return Served::Close;
      auto command = IpcCommand::decode(line);
      if (!command) continue;
      // A well-formed request from someone who does not know the token is not a
      // client of ours: stop listening to it.
      if (!token_matches(line, shared.token)) return Served::Close;
      {
        std::lock_guard lock(shared.mu);
        if (shared.receiver_gone) return Served::ReceiverGone;
        shared.queue.push_back(std::move(*command));
        if (shared.arrived) shared.arrived();
      }
      // The launch that sent it waits for this line before it ends; an older launch
      // never reads it.
      const std::string_view ack = kAckLine;
      (void)::send(conn.fd.get(), ack.data(), ack.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
      conn.deadline = std::chrono::steady_clock::now() + opt.read_timeout;
    }
    conn.buf.erase(0, start);
    if (conn.buf.size() > opt.line_cap) return Served::Close;
  }
}

// Accepts every connection waiting on the listener, non-blocking, each with the
// handshake's bound. Past the cap the oldest connection makes room: a flood of idle
// connections cannot shut a launch out.
void accept_waiting(detail::Shared& shared, std::vector<Connection>& conns) {
  for (;;) {
    const int fd = ::accept4(shared.listener.get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
    if (fd < 0) {
      if (errno == EINTR || errno == ECONNABORTED) continue;
      // Out of descriptors and the like: do not spin.
      if (errno != EAGAIN && errno != EWOULDBLOCK) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return;
    }
    if (conns.size() >= shared.options.max_connections) conns.erase(conns.begin());
    conns.push_back(Connection{UniqueFd(fd), {}, std::chrono::steady_clock::now() + shared.options.handshake_timeout});
  }
}

// Serves every connection at once on this one thread: a peer that trickles bytes or
// says nothing holds up no other, and none stays longer than its deadline.
void accept_loop(std::shared_ptr<detail::Shared> shared) {
  std::vector<Connection> conns;
  std::vector<pollfd> fds;
  while (true) {
    {
      std::lock_guard lock(shared->mu);
      if (shared->receiver_gone) return;
    }
    const auto now = std::chrono::steady_clock::now();
    std::erase_if(conns, [&](const Connection& c) { return c.deadline <= now; });
    int wait_ms = -1;
    for (const auto& c : conns) {
      const auto left = std::chrono::ceil<std::chrono::milliseconds>(c.deadline - now).count();
      wait_ms = wait_ms < 0 ? static_cast<int>(left) : std::min(wait_ms, static_cast<int>(left));
    }
    fds.assign(1, pollfd{shared->listener.get(), POLLIN, 0});
    for (const auto& c : conns) fds.push_back(pollfd{c.fd.get(), POLLIN, 0});
    const int rc = ::poll(fds.data(), fds.size(), wait_ms);
    if (rc < 0) {
      if (errno != EINTR) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      continue;
    }
    // Connections first (their positions in `fds` match `conns`), then new ones.
    std::vector<size_t> closing;
    for (size_t i = 0; i < conns.size(); ++i) {
      if (fds[i + 1].revents == 0) continue;
      const Served served = read_lines(*shared, conns[i]);
      if (served == Served::ReceiverGone) return;
      if (served == Served::Close) closing.push_back(i);
    }
    for (auto it = closing.rbegin(); it != closing.rend(); ++it) conns.erase(conns.begin() + static_cast<ptrdiff_t>(*it));
    if (fds[0].revents != 0) accept_waiting(*shared, conns);
  }
}

struct Listener {
  UniqueFd fd;
  uint16_t port = 0;
};

base::Result<Listener> bind_loopback() {
  Listener l;
  // Non-blocking: the accept thread takes every waiting connection until none is left.
  l.fd.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!l.fd.valid()) return Error::from_errno("socket", errno);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = 0;
  if (::bind(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    return Error::from_errno("bind 127.0.0.1:0", errno);
  }
  if (::listen(l.fd.get(), 16) != 0) return Error::from_errno("listen", errno);
  socklen_t len = sizeof addr;
  if (::getsockname(l.fd.get(), reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
    return Error::from_errno("getsockname", errno);
  }
  l.port = ntohs(addr.sin_port);
  return l;
}

bool write_all_fd(int fd, std::string_view data) {
  while (!data.empty()) {
    const ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return false;
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

enum class Handed { NotSent, Acknowledged, Closed, Unanswered };

// Sends one line to 127.0.0.1:port and waits for the owner's acknowledgement: Acknowledged
// when it came, Closed when the owner closed the connection without one (an older build),
// Unanswered when neither happened within the acknowledgement time-out; NotSent when the
// line did not go out whole.
Handed send_line(uint16_t port, std::string_view line, const AcquireOptions& opt) {
  UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
  if (!fd.valid()) return Handed::NotSent;
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  if (::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0) {
    if (errno != EINPROGRESS) return Handed::NotSent;
    pollfd p{fd.get(), POLLOUT, 0};
    int rc;
    do {
      rc = ::poll(&p, 1, static_cast<int>(opt.connect_timeout.count()));
    } while (rc < 0 && errno == EINTR);
    if (rc <= 0) return Handed::NotSent;
    int err = 0;
    socklen_t len = sizeof err;
    if (::getsockopt(fd.get(), SOL_SOCKET, SO_ERROR, &err, &len) != 0 || err != 0) return Handed::NotSent;
  }
  const int flags = ::fcntl(fd.get(), F_GETFL);
  ::fcntl(fd.get(), F_SETFL, flags & ~O_NONBLOCK);
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(opt.send_timeout.count() / 1000);
  tv.tv_usec = static_cast<suseconds_t>((opt.send_timeout.count() % 1000) * 1000);
  ::setsockopt(fd.get(), SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  while (!line.empty()) {
    const ssize_t n = ::send(fd.get(), line.data(), line.size(), MSG_NOSIGNAL);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Handed::NotSent;
    line.remove_prefix(static_cast<size_t>(n));
  }
  // Nothing more to say: an older owner, which reads until the end, closes at once.
  ::shutdown(fd.get(), SHUT_WR);
  const auto give_up = std::chrono::steady_clock::now() + opt.ack_timeout;
  std::string got;
  char chunk[256];
  for (;;) {
    const auto left = std::chrono::ceil<std::chrono::milliseconds>(give_up - std::chrono::steady_clock::now());
    if (left.count() <= 0) return Handed::Unanswered;
    pollfd p{fd.get(), POLLIN, 0};
    const int rc = ::poll(&p, 1, static_cast<int>(left.count()));
    if (rc < 0 && errno == EINTR) continue;
    if (rc <= 0) return Handed::Unanswered;
    const ssize_t n = ::recv(fd.get(), chunk, sizeof chunk, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Handed::Closed;
    got.append(chunk, static_cast<size_t>(n));
    const size_t nl = got.find('\n');
    if (nl != std::string::npos) {
      return std::string_view(got).substr(0, nl + 1) == kAckLine ? Handed::Acknowledged : Handed::Closed;
    }
    if (got.size() > kAckLine.size()) return Handed::Closed;
  }
}

std::optional<uint16_t> parse_port(std::string_view text) {
  text = base::utf8::trim(text);
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned value = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    value = value * 10 + static_cast<unsigned>(c - '0');
  }
  if (value > 65535) return std::nullopt;
  return static_cast<uint16_t>(value);
}

std::string read_fd(int fd) {
  std::string text;
  char chunk[4096];
  off_t offset = 0;
  while (text.size() < 64 * 1024) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

std::string_view line_at(std::string_view text, size_t index) {
  size_t start = 0;
  for (size_t i = 0; i < index; ++i) {
    const size_t nl = text.find('\n', start);
    if (nl == std::string_view::npos) return {};
    start = nl + 1;
  }
  std::string_view line = text.substr(start);
  const size_t nl = line.find('\n');
  if (nl != std::string_view::npos) line = line.substr(0, nl);
  if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
  return line;
}

std::atomic<uint64_t> g_temp_counter{0};

}  // namespace

struct Creator {
  enum class Outcome { Owned, Exists };
  // Tries to create the lock file whole; Exists when the name is taken.
  static base::Result<Outcome> try_create(const fs::path& lock_path, const AcquireOptions& opt,
                                          std::unique_ptr<IpcServer>& out) {
    TRY_ASSIGN(listener, bind_loopback());
    TRY_ASSIGN(token, random_token());
    const fs::path tmp = lock_path.parent_path() /
                         fmt::format(".{}.{}.{}.tmp", lock_path.filename().string(), ::getpid(),
                                     g_temp_counter.fetch_add(1));
    UniqueFd fd(::open(tmp.c_str(), O_RDWR | O_CREAT | O_EXCL | O_CLOEXEC, 0600));
    if (!fd.valid()) return Error::from_errno("create " + lock_path.string(), errno);
    const std::string content = fmt::format("{}\n{}\n", listener.port, token);
    const bool written = write_all_fd(fd.get(), content);
    if (!written || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      return Error::from_errno("write " + lock_path.string(), err);
    }
    if (::link(tmp.c_str(), lock_path.c_str()) != 0) {
      const int err = errno;
      ::unlink(tmp.c_str());
      if (err == EEXIST) return Outcome::Exists;
      return Error::from_errno("create " + lock_path.string(), err);
    }
    ::unlink(tmp.c_str());
    // Only the owner pays for the flush. Content lost to a system crash is harmless:
    // after a restart nobody holds the flock, so the file counts as stale.
    while (::fsync(fd.get()) != 0 && errno == EINTR) {
    }

    auto shared = std::make_shared<detail::Shared>();
    shared->listener = std::move(listener.fd);
    shared->token = token;
    shared->options = opt;
    out.reset(new IpcServer());
    out->shared_ = shared;
    out->lock_path_ = lock_path;
    out->lock_fd_ = std::move(fd);
    out->port_ = listener.port;
    std::thread(accept_loop, shared).detach();
    return Outcome::Owned;
  }
};

std::string IpcCommand::encode() const {
  const auto& open = std::get<OpenWindow>(value);
  base::json::Json j = base::json::Json::object();
  j["cmd"] = "open_window";
  if (open.cwd) {
    j["cwd"] = *open.cwd;
  } else {
    j["cwd"] = nullptr;
  }
  return base::json::compact(j) + "\n";
}

std::optional<IpcCommand> IpcCommand::decode(std::string_view line) {
  line = base::utf8::trim(line);
  if (line.empty()) return std::nullopt;
  int cmd_count = 0;
  int cwd_count = 0;
  auto count_keys = [&](int depth, base::json::Json::parse_event_t event, base::json::Json& parsed) {
    if (event == base::json::Json::parse_event_t::key && depth == 1 && parsed.is_string()) {
      const auto& key = parsed.get_ref<const std::string&>();
      if (key == "cmd") ++cmd_count;
      if (key == "cwd") ++cwd_count;
    }
    return true;
  };
  base::json::Json j = base::json::Json::parse(line.begin(), line.end(), count_keys, false);
  if (j.is_discarded() || !j.is_object() || cmd_count != 1 || cwd_count > 1) return std::nullopt;
  const auto cmd = j.find("cmd");
  if (!cmd->is_string() || cmd->get_ref<const std::string&>() != "open_window") return std::nullopt;
  OpenWindow open;
  const auto cwd = j.find("cwd");
  if (cwd != j.end()) {
    if (cwd->is_string()) {
      open.cwd = cwd->get<std::string>();
    } else if (!cwd->is_null()) {
      return std::nullopt;
    }
  }
  return IpcCommand{std::move(open)};
}

std::string debug_cwd(const std::optional<std::string>& cwd) {
  if (!cwd) return "None";
  return "Some(" + base::json::compact(base::json::Json(*cwd)) + ")";
}

std::string encode_with_token(const IpcCommand& command, std::string_view token) {
  std::string line = command.encode();
  // encode always gives one object and "\n"; the token becomes its last member.
  while (!line.empty() && (line.back() == '\n' || line.back() == '}')) line.pop_back();
  line += ",\"token\":";
  line += base::json::compact(base::json::Json(std::string(token)));
  line += "}\n";
  return line;
}

IpcServer::~IpcServer() {
  if (lock_fd_.valid() && same_file(lock_path_, lock_fd_.get())) ::unlink(lock_path_.c_str());
  lock_fd_.reset();
  if (shared_) {
    std::lock_guard lock(shared_->mu);
    shared_->receiver_gone = true;
    shared_->queue.clear();
    shared_->arrived = nullptr;
    // Wakes the accept thread, which then ends and closes the listener.
    ::shutdown(shared_->listener.get(), SHUT_RDWR);
  }
}

void IpcServer::on_arrival(std::function<void()> f) {
  std::lock_guard lock(shared_->mu);
  shared_->arrived = std::move(f);
}

std::vector<IpcCommand> IpcServer::drain() {
  std::lock_guard lock(shared_->mu);
  std::vector<IpcCommand> out(std::make_move_iterator(shared_->queue.begin()),
                              std::make_move_iterator(shared_->queue.end()));
  shared_->queue.clear();
  return out;
}

fs::path default_lock_path() {
  fs::path dir;
  if (auto data = env_text("BRACKWIN_DATA_DIR")) {
    dir = *data;
  } else if (auto runtime = base::xdg_base_dir("XDG_RUNTIME_DIR")) {
    dir = *runtime / "brackwin";
  } else if (auto xdg = base::xdg_base_dir("XDG_DATA_HOME")) {
    dir = *xdg / "brackwin";
  } else {
    auto home = env_text("HOME");
    if (!home) home = env_text("USERPROFILE");
    dir = fs::path(home.value_or(".")) / ".local/share/brackwin";
  }
  return dir / "brackwin.lock";
}

base::Result<Acquire> acquire(const fs::path& lock_path, const IpcCommand& command,
                              const AcquireOptions& options) {
  int attempts = 0;
  auto give_up = [&]() -> bool { return ++attempts >= options.max_attempts; };
  while (true) {
    std::unique_ptr<IpcServer> server;
    TRY_ASSIGN(outcome, Creator::try_create(lock_path, options, server));
    if (outcome == Creator::Outcome::Owned) return Acquire{Owned{std::move(server)}};

    UniqueFd fd(::open(lock_path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid()) {
      // Gone meanwhile: try again at once. Unreadable: stale, as nothing in it can
      // lead to a live owner.
      if (errno != ENOENT) ::unlink(lock_path.c_str());
      if (give_up()) return Error(std::string(kRaceLimitError));
      continue;
    }
    if (::flock(fd.get(), LOCK_EX | LOCK_NB) == 0) {
      // Nobody holds it: whatever it says, its owner is gone.
      if (same_file(lock_path, fd.get())) ::unlink(lock_path.c_str());
      fd.reset();
      if (give_up()) return Error(std::string(kRaceLimitError));
      continue;
    }
    const std::string content = read_fd(fd.get());
    fd.reset();
    const auto port = parse_port(line_at(content, 0));
    const std::string token(base::utf8::trim(line_at(content, 1)));
    if (port) {
      switch (send_line(*port, encode_with_token(command, token), options)) {
        case Handed::Acknowledged:
        case Handed::Closed: return Acquire{AlreadyRunning{}};
        case Handed::Unanswered: return Acquire{Unanswered{}};
        case Handed::NotSent: break;
      }
    }
    // The owner is alive but not reachable yet (still writing, or busy): its file
    // stays; ask again shortly.
    if (give_up()) return Error(std::string(kRaceLimitError));
    std::this_thread::sleep_for(options.retry_pause);
  }
}

}  // namespace brackwin_core::single_instance
