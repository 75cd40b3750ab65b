// Single instance and its loopback IPC, with real sockets and lock files.

#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <thread>

#include "base/unique_fd.h"
#include "brackwin/startup/single_instance.h"
#include "testsupport/http_server.h"
#include "testsupport/testsupport.h"

namespace {

namespace fs = std::filesystem;
namespace si = brackwin_core::single_instance;
using testsupport::ScopedEnv;
using testsupport::TempDir;

// Takes the lock and gives the running server, or null when the call failed or another owner
// answered. Callers must check for null first. The server lives as long as the returned pointer,
// and its end also gives up the lock file.
std::unique_ptr<si::IpcServer> own(const fs::path& lock) {
  auto acquired = si::acquire(lock, si::IpcCommand::open_window());
  EXPECT_TRUE(acquired.ok()) << (acquired ? "" : acquired.error().outermost());
  if (!acquired || !std::holds_alternative<si::Owned>(*acquired)) return nullptr;
  return std::move(std::get<si::Owned>(*acquired).server);
}

// Polls until at least n commands have come or about 10 s have passed. The result may be shorter
// after the time-out, or longer, since a drain is taken whole. Drained commands are gone from the
// server, so a later call sees newer ones only.
std::vector<si::IpcCommand> wait_for_commands(si::IpcServer& server, size_t n) {
  std::vector<si::IpcCommand> got;
  for (int i = 0; i < 1000 && got.size() < n; ++i) {
    for (auto& c : server.drain()) got.push_back(std::move(c));
    if (got.size() < n) std::this_thread::sleep_for(std::chrono::milliseconds(10));
  }
  return got;
}

// Throws if the command is not an OpenWindow, which ends the test as failed.
std::optional<std::string> cwd_of(const si::IpcCommand& c) {
  return std::get<si::IpcCommand::OpenWindow>(c.value).cwd;
}

// The kernel completes a loopback connection from the listen queue, so a return from here does not
// mean that the server has accepted it yet.
base::UniqueFd connect_to(uint16_t port) {
  base::UniqueFd fd(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  addr.sin_port = htons(port);
  EXPECT_EQ(::connect(fd.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr), 0);
  return fd;
}

// Sends the whole text, looping because one send may take just a part of it. MSG_NOSIGNAL turns a
// write to a closed connection into an error; without it SIGPIPE would end the test process.
void send_text(int fd, const std::string& text) {
  size_t sent = 0;
  while (sent < text.size()) {
    const ssize_t n = ::send(fd, text.data() + sent, text.size() - sent, MSG_NOSIGNAL);
    if (n <= 0) return;  // the server may close a connection it rejects
    sent += static_cast<size_t>(n);
  }
}

// True when the server closed the connection (a read gives end of input or a reset).
bool closed_by_server(int fd) {
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  char c;
  return ::recv(fd, &c, 1, 0) <= 0;
}

// Gives the second line of the lock file. For "5000\nab12\n" the first newline is at 4 and the
// next at 9, so four characters from position 5 are taken: ab12.
std::string token_of(const fs::path& lock) {
  const std::string text = testsupport::read_file(lock);
  const size_t nl = text.find('\n');
  return text.substr(nl + 1, text.find('\n', nl + 1) - nl - 1);
}

TEST(SingleInstance, DefaultLockPathFollowsTheEnvironmentChain) {
  struct Case {
    // Unset (nullopt) and set but empty are different inputs here, and the chain does not treat
    // them alike for every variable.
    std::optional<std::string> data, runtime, xdg_data, home, userprofile;
    std::string expected;
  };
  // BRACKWIN_DATA_DIR wins as soon as it is set. Even an empty value counts and leaves the bare
  // file name, whereas an empty XDG value is passed over. The data folder takes the lock directly,
  // while the others get a brackwin folder in between. HOME comes before USERPROFILE, and with
  // neither the path starts at the current folder.
  const Case cases[] = {
      {"/d", "/r", "/x", "/h", "/u", "/d/brackwin.lock"},
      {"", "/r", "/x", "/h", "/u", "brackwin.lock"},
      {std::nullopt, "/r", "/x", "/h", "/u", "/r/brackwin/brackwin.lock"},
      {std::nullopt, std::nullopt, "/x", "/h", "/u", "/x/brackwin/brackwin.lock"},
      // Empty or relative XDG values count as unset.
      {std::nullopt, "", "relative/x", "/h", "/u", "/h/.local/share/brackwin/brackwin.lock"},
      {std::nullopt, "relative/r", "", "/h", "/u", "/h/.local/share/brackwin/brackwin.lock"},
      {std::nullopt, std::nullopt, std::nullopt, "/h", "/u", "/h/.local/share/brackwin/brackwin.lock"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, "/u", "/u/.local/share/brackwin/brackwin.lock"},
      {std::nullopt, std::nullopt, std::nullopt, std::nullopt, std::nullopt, "./.local/share/brackwin/brackwin.lock"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.expected);
    // All five variables are set or removed in every round, so nothing from the machine's own
    // environment can decide a case.
    ScopedEnv a("BRACKWIN_DATA_DIR", c.data), b("XDG_RUNTIME_DIR", c.runtime), d("XDG_DATA_HOME", c.xdg_data),
        e("HOME", c.home), f("USERPROFILE", c.userprofile);
    EXPECT_EQ(si::default_lock_path().string(), c.expected);
  }
}

TEST(SingleInstance, EncodeGivesTheExactLine) {
  EXPECT_EQ(si::IpcCommand::open_window().encode(), "{\"cmd\":\"open_window\",\"cwd\":null}\n");
  // A quote in the path must be escaped, or the receiver would see the string end early. In the
  // line above, a missing folder is written as null and not left out.
  EXPECT_EQ(si::IpcCommand::open_window("/a\"b").encode(), "{\"cmd\":\"open_window\",\"cwd\":\"/a\\\"b\"}\n");
  // The token goes in as the last member, and the newline stays at the very end because it marks
  // the end of a message.
  EXPECT_EQ(si::encode_with_token(si::IpcCommand::open_window(), "ab12"),
            "{\"cmd\":\"open_window\",\"cwd\":null,\"token\":\"ab12\"}\n");
}

TEST(SingleInstance, DecodeAcceptsOnlyTheOneCommand) {
  // A repeated key is refused even when both values are equal, and so is text after the object.
  // Unknown keys are ignored, also when they hold a cmd of their own. A missing cwd means the same
  // as null, and blanks around the object do no harm.
  const std::pair<std::string, std::optional<si::IpcCommand>> cases[] = {
      {"", std::nullopt},
      {"   ", std::nullopt},
      {"x", std::nullopt},
      {R"({"cmd":"close_window"})", std::nullopt},
      {R"({"cwd":null})", std::nullopt},
      {R"({"cmd":"open_window","cmd":"open_window"})", std::nullopt},
      {R"({"cmd":"open_window","cwd":"/a","cwd":"/b"})", std::nullopt},
      {R"({"cmd":"open_window","cwd":5})", std::nullopt},
      {R"({"cmd":"open_window"} x)", std::nullopt},
      {R"(["cmd","open_window"])", std::nullopt},
      {R"({"cmd":"open_window"})", si::IpcCommand::open_window()},
      {R"( {"cmd":"open_window","cwd":null} )", si::IpcCommand::open_window()},
      {R"({"cmd":"open_window","cwd":"/tmp/p"})", si::IpcCommand::open_window("/tmp/p")},
      {R"({"cmd":"open_window","other":{"cmd":1}})", si::IpcCommand::open_window()},
  };
  for (const auto& [line, expected] : cases) {
    SCOPED_TRACE(line);
    EXPECT_EQ(si::IpcCommand::decode(line), expected);
  }
}

TEST(SingleInstance, OwnerWritesAPrivateTwoLineLockAndASecondCallerHandsOver) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);

  struct stat st{};
  ASSERT_EQ(::stat(lock.c_str(), &st), 0);
  // Only the owning user may read or write the file, because its second line is the token that the
  // server demands from clients.
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  const std::string text = testsupport::read_file(lock);
  EXPECT_EQ(text.substr(0, text.find('\n')), std::to_string(server->port()));
  EXPECT_EQ(token_of(lock).size(), 32u);
  EXPECT_EQ(token_of(lock).find_first_not_of("0123456789abcdef"), std::string::npos);

  // The lock has a live owner, so this call starts no server. Its command goes over the loopback
  // port and must come out of the first server's queue with its folder.
  auto second = si::acquire(lock, si::IpcCommand::open_window("/w"));
  ASSERT_TRUE(second.ok());
  EXPECT_TRUE(std::holds_alternative<si::AlreadyRunning>(*second));
  auto got = wait_for_commands(*server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(cwd_of(got[0]), "/w");

  // Ending the server removes its lock file, so the next launch starts from nothing.
  server.reset();
  EXPECT_FALSE(fs::exists(lock));
}

// The owner hears of each command as it arrives, so that it need not ask again and
// again; after the server is gone nothing is told.
TEST(SingleInstance, TheOwnerIsToldOfEachArrival) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);
  // The callback holds its own share of the counter, so the counter lasts as long as the callback
  // does. It is atomic so that the callback may run on another thread than the test's.
  auto arrivals = std::make_shared<std::atomic<int>>(0);
  server->on_arrival([arrivals] { ++*arrivals; });
  // Both calls find the running owner and hand over one command apiece, so two arrivals are
  // expected.
  for (const char* cwd : {"/a", "/b"}) {
    auto sent = si::acquire(lock, si::IpcCommand::open_window(cwd));
    ASSERT_TRUE(sent.ok());
  }
  const auto got = wait_for_commands(*server, 2);
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(arrivals->load(), 2);
}

TEST(SingleInstance, OneConnectionServesValidLinesInOrderAndSkipsBadOnes) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);
  const std::string token = token_of(lock);
  auto fd = connect_to(server->port());
  // The first line carries the token. That is why the bad lines after it are skipped one by one
  // instead of costing the connection.
  send_text(fd.get(), si::encode_with_token(si::IpcCommand::open_window("/tmp/p"), token));
  // An empty line, text that is no JSON, an unknown command, a missing command and a folder of the
  // wrong type, the last one ended by a carriage return and newline. None may give a command or
  // disturb the valid line that follows.
  send_text(fd.get(), "\nnot json\n{\"cmd\":\"other\"}\n{\"cwd\":null}\n{\"cmd\":\"open_window\",\"cwd\":5}\r\n");
  send_text(fd.get(), si::encode_with_token(si::IpcCommand::open_window(), token));
  auto got = wait_for_commands(*server, 2);
  ASSERT_EQ(got.size(), 2u);
  // The text form tells a given folder, shown in quotes inside Some, from a missing one, shown as
  // None.
  EXPECT_EQ(si::debug_cwd(cwd_of(got[0])), "Some(\"/tmp/p\")");
  EXPECT_EQ(si::debug_cwd(cwd_of(got[1])), "None");
  // Still open for more.
  send_text(fd.get(), si::encode_with_token(si::IpcCommand::open_window("/x"), token));
  // The first two commands were drained before, so the single one found here is the line sent
  // last.
  EXPECT_EQ(wait_for_commands(*server, 1).size(), 1u);
}

TEST(SingleInstance, ConnectionsThatBreakTheRulesAreClosedAndTheServerGoesOn) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);
  const std::string token = token_of(lock);
  const std::string good = si::encode_with_token(si::IpcCommand::open_window("/after"), token);
  // The four ways to lose the connection: no token, a wrong token of the right length, a byte that
  // is not valid UTF-8, and 1 MiB without a newline.
  const std::string cases[] = {
      si::IpcCommand::open_window("/no-token").encode(),
      si::encode_with_token(si::IpcCommand::open_window("/wrong"), std::string(32, 'a')),
      "{\"cmd\":\"open_window\",\"cwd\":\"\xff\"}\n",
      std::string(1024 * 1024, 'x'),
  };
  for (const std::string& bad : cases) {
    SCOPED_TRACE(bad.substr(0, 60));
    auto fd = connect_to(server->port());
    // The 1 MiB case can fill the socket buffers and block the sender until the server closes.
    // Sending on a second thread lets the test read meanwhile, and the close then makes the send
    // fail, so the join returns.
    std::thread writer([&] { send_text(fd.get(), bad); });
    EXPECT_TRUE(closed_by_server(fd.get()));
    writer.join();
    // A refused connection must leave nothing behind in the queue. The check also keeps the count
    // after the next connection exact.
    EXPECT_TRUE(server->drain().empty());
    // A new connection with the right token shows after every bad one that the server still
    // accepts and serves.
    auto next = connect_to(server->port());
    send_text(next.get(), good);
    auto got = wait_for_commands(*server, 1);
    ASSERT_EQ(got.size(), 1u);
    EXPECT_EQ(cwd_of(got[0]), "/after");
  }
}

TEST(SingleInstance, ASilentClientOnlyDelaysTheNextUntilItsReadTimeOut) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);
  // This client connects first and sends nothing. The command of the one behind it must still
  // arrive within the 10 s that wait_for_commands allows.
  auto silent = connect_to(server->port());
  auto next = connect_to(server->port());
  send_text(next.get(), si::encode_with_token(si::IpcCommand::open_window("/later"), token_of(lock)));
  auto got = wait_for_commands(*server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(cwd_of(got[0]), "/later");
  EXPECT_TRUE(closed_by_server(silent.get()));
}

TEST(SingleInstance, LocksNobodyHoldsAreReplacedInTheSameCall) {
  const uint16_t closed = testsupport::closed_port();
  // An empty file, text without a number, a number above 65535 that cannot be a port, and a
  // well-formed port where nobody listens. No process holds a flock on any of them, so one acquire
  // call must be enough to take over.
  const std::string cases[] = {"", "abc", "70000", std::to_string(closed) + "\n"};
  for (const std::string& content : cases) {
    SCOPED_TRACE(content);
    TempDir dir;
    const fs::path lock = dir / "brackwin.lock";
    testsupport::write_file(lock, content);
    auto server = own(lock);
    ASSERT_TRUE(server);
    // The new file must begin with the new server's port and a newline, which shows that the old
    // content was replaced and not added to.
    EXPECT_EQ(testsupport::read_file(lock).rfind(std::to_string(server->port()) + "\n", 0), 0u);
  }
}

// A live owner as another process would be: it holds the flock and listens.
struct FakeOwner {
  // Holds the flock. The lock is given up when this descriptor closes, so the owner counts as
  // alive for as long as the struct exists.
  base::UniqueFd lock_fd;
  base::UniqueFd listener;
  uint16_t port = 0;

  FakeOwner(const fs::path& lock, bool listening) {
    listener.reset(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
    // The port stays 0, so bind lets the kernel pick a free one, and getsockname then reads back
    // which one it was.
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(listener.get(), reinterpret_cast<sockaddr*>(&addr), sizeof addr);
    socklen_t len = sizeof addr;
    ::getsockname(listener.get(), reinterpret_cast<sockaddr*>(&addr), &len);
    port = ntohs(addr.sin_port);
    if (listening) {
      ::listen(listener.get(), 4);
    } else {
      // The socket goes and the lock file gets a port that refuses connections. The result is an
      // owner that holds the lock but cannot be reached.
      listener.reset();
      port = testsupport::closed_port();
    }
    // The blanks around the port and the third line are there on purpose: a reader must trim the
    // first line and take no more than the second as the token.
    testsupport::write_file(lock, " " + std::to_string(port) + " \n" + std::string(32, 'c') + "\nmore\n");
    // The file is opened and locked after it has been written, so the lock is taken on the
    // finished content. An exclusive flock works on a descriptor opened for reading.
    lock_fd.reset(::open(lock.c_str(), O_RDONLY | O_CLOEXEC));
    ::flock(lock_fd.get(), LOCK_EX);
  }
};

// An owner of an older build: it reads the line to the end and closes, with no
// acknowledgement; the launch counts that as handed over, as before.
TEST(SingleInstance, ALiveHolderGetsTheLineWithItsToken) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  FakeOwner owner(lock, true);
  std::string got;
  // The owner needs a thread of its own because acquire waits for its answer. The read loop ends
  // once the launch has finished sending, and leaving the lambda closes the connection without a
  // reply.
  std::thread older([&] {
    base::UniqueFd conn(::accept(owner.listener.get(), nullptr, nullptr));
    char chunk[256];
    ssize_t n;
    while ((n = ::recv(conn.get(), chunk, sizeof chunk, 0)) > 0) got.append(chunk, static_cast<size_t>(n));
  });
  auto acquired = si::acquire(lock, si::IpcCommand::open_window());
  // The join comes before the comparison, so the thread has stopped writing to the received text
  // when the test reads it.
  older.join();
  ASSERT_TRUE(acquired.ok());
  EXPECT_TRUE(std::holds_alternative<si::AlreadyRunning>(*acquired));
  EXPECT_EQ(got, si::encode_with_token(si::IpcCommand::open_window(), std::string(32, 'c')));
}

// A port that takes the line and then neither acknowledges nor closes (a hung owner, or
// a program squatting on the port): the launch cannot promise a window and says so.
TEST(SingleInstance, AnOwnerThatNeverAcknowledgesLeavesTheLaunchUnanswered) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  // No one calls accept here. The kernel still completes the connection from the listen queue and
  // buffers the line, so to the launch it looks sent but never answered.
  FakeOwner owner(lock, true);
  si::AcquireOptions options;
  // Keeps the test short: nothing will ever answer, so the launch waits out this whole time.
  options.ack_timeout = std::chrono::milliseconds(200);
  auto acquired = si::acquire(lock, si::IpcCommand::open_window(), options);
  ASSERT_TRUE(acquired.ok());
  EXPECT_TRUE(std::holds_alternative<si::Unanswered>(*acquired));
  EXPECT_TRUE(fs::exists(lock));  // a live owner's lock stays
}

// Peers that hold connections open without a request: each is served beside the
// others, so a launch is acknowledged while they are all still connected (their bound
// is long here, so that serving them one after another could not answer in time).
TEST(SingleInstance, IdleAndTricklingPeersHoldUpNoLaunch) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  si::AcquireOptions server_options;
  server_options.handshake_timeout = std::chrono::minutes(5);
  auto acquired = si::acquire(lock, si::IpcCommand::open_window(), server_options);
  ASSERT_TRUE(acquired.ok() && std::holds_alternative<si::Owned>(*acquired));
  auto server = std::move(std::get<si::Owned>(*acquired).server);

  std::vector<base::UniqueFd> idle;
  // The descriptors stay in the vector, which keeps all ten connections open until the test ends.
  for (int i = 0; i < 10; ++i) idle.push_back(connect_to(server->port()));
  auto trickler = connect_to(server->port());
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      // Empty lines keep this connection busy without ever giving the token, so it stays unproven
      // during the launch.
      send_text(trickler.get(), "\n");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  auto launch = si::acquire(lock, si::IpcCommand::open_window("/launch"));
  ASSERT_TRUE(launch.ok());
  // This result, rather than Unanswered, shows that the acknowledgement came while eleven other
  // connections were still open.
  EXPECT_TRUE(std::holds_alternative<si::AlreadyRunning>(*launch));
  auto got = wait_for_commands(*server, 1);
  ASSERT_EQ(got.size(), 1u);
  EXPECT_EQ(cwd_of(got[0]), "/launch");
  stop = true;
  trickle.join();
}

// A connection that has sent no line with the token within the bound is closed, also
// one that keeps sending bytes; a client with the token is acknowledged.
TEST(SingleInstance, AConnectionWithoutTheTokenIsClosedAtTheBoundAndAClientIsAcknowledged) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  si::AcquireOptions options;
  // The bytes below come every 20 ms, so about fifteen go out within this bound. The connection
  // must close all the same, which means that the time runs from its start and not from the last
  // byte.
  options.handshake_timeout = std::chrono::milliseconds(300);
  auto acquired = si::acquire(lock, si::IpcCommand::open_window(), options);
  ASSERT_TRUE(acquired.ok() && std::holds_alternative<si::Owned>(*acquired));
  auto server = std::move(std::get<si::Owned>(*acquired).server);

  auto trickler = connect_to(server->port());
  std::atomic<bool> stop{false};
  std::thread trickle([&] {
    while (!stop) {
      // A blank never ends a line, so the server gets bytes but no message that it could judge.
      send_text(trickler.get(), " ");
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
  });
  EXPECT_TRUE(closed_by_server(trickler.get()));
  stop = true;
  trickle.join();

  auto client = connect_to(server->port());
  // The same 300 ms bound holds for this client, so it sends its token line straight after
  // connecting.
  send_text(client.get(), si::encode_with_token(si::IpcCommand::open_window(), token_of(lock)));
  std::string answer(si::kAckLine.size(), '\0');
  // MSG_WAITALL waits for the full length, as the answer may come in pieces. A failed receive
  // gives -1, which is raised to 0 so that it does not become a huge size. A short answer shrinks
  // the string and fails the comparison.
  answer.resize(static_cast<size_t>(std::max<ssize_t>(0, ::recv(client.get(), answer.data(), answer.size(), MSG_WAITALL))));
  EXPECT_EQ(answer, si::kAckLine);
  EXPECT_EQ(wait_for_commands(*server, 1).size(), 1u);
}

TEST(SingleInstance, LockErrors) {
  TempDir dir;
  {
    SCOPED_TRACE("lock directory is a regular file");
    testsupport::write_file(dir / "file", "x");
    // A regular file stands where the folder should be, so the lock file cannot be made. This must
    // be reported as its own error and not as the race limit.
    auto acquired = si::acquire(dir / "file" / "brackwin.lock", si::IpcCommand::open_window());
    ASSERT_FALSE(acquired.ok());
    EXPECT_NE(acquired.error().outermost(), si::kRaceLimitError);
  }
  {
    SCOPED_TRACE("lock is a non-empty directory");
    // A folder in the lock's place cannot be opened as a lock file, and with something inside it
    // cannot be removed as one either. The call must end with the race-limit error instead of
    // trying for ever.
    testsupport::write_file(dir / "d" / "brackwin.lock" / "inside", "x");
    auto acquired = si::acquire(dir / "d" / "brackwin.lock", si::IpcCommand::open_window());
    ASSERT_FALSE(acquired.ok());
    EXPECT_EQ(acquired.error().outermost(), si::kRaceLimitError);
  }
  {
    SCOPED_TRACE("live holder whose port is closed");
    const fs::path lock = dir / "live" / "brackwin.lock";
    fs::create_directories(lock.parent_path());
    // The held flock forbids taking over and the closed port forbids handing over, so neither way
    // out is open and the call has to fail.
    FakeOwner owner(lock, false);
    const std::string before = testsupport::read_file(lock);
    auto acquired = si::acquire(lock, si::IpcCommand::open_window());
    ASSERT_FALSE(acquired.ok());
    EXPECT_EQ(acquired.error().outermost(), si::kRaceLimitError);
    // A lock that is held must not be rewritten or replaced, even when its owner cannot be
    // reached.
    EXPECT_EQ(testsupport::read_file(lock), before);
  }
}

TEST(SingleInstance, DropLeavesALockFileThatIsNoLongerItsOwn) {
  TempDir dir;
  const fs::path lock = dir / "brackwin.lock";
  auto server = own(lock);
  ASSERT_TRUE(server);
  // Removing and writing anew puts a different file at the same path. The server must notice that
  // before it deletes, since going by the path alone would take away another owner's lock.
  fs::remove(lock);
  testsupport::write_file(lock, "someone else\n");
  server.reset();
  EXPECT_EQ(testsupport::read_file(lock), "someone else\n");
}

}  // namespace
