#pragma once
// The real `claude` and `codex` programs from the pinned npm packages (installed by
// scripts/install-deps.sh and run from their platform packages' own binaries, since the
// packages' install scripts are never run), and what keeps them off the network: every
// connection goes through a proxy address on the loopback interface where nothing
// listens, so they fail at once instead of reaching their services.

#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/utsname.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <optional>
#include <string>

#include "agent/bridge/cli_bridge.h"
#include "testsupport/testsupport.h"

namespace agent::bridge::testing {

// The native binary inside each agent's platform package.
inline std::filesystem::path real_agent(Provider p) {
  utsname u{};
  ::uname(&u);
  const bool arm = std::string(u.machine) == "aarch64";
  const std::filesystem::path modules = testsupport::source_dir() / "node_modules";
  if (p == Provider::Claude) {
    return modules / (arm ? "@anthropic-ai/claude-code-linux-arm64" : "@anthropic-ai/claude-code-linux-x64") / "claude";
  }
  return modules / (arm ? "@openai/codex-linux-arm64/vendor/aarch64-unknown-linux-musl/bin/codex"
                        : "@openai/codex-linux-x64/vendor/x86_64-unknown-linux-musl/bin/codex");
}

// A TCP port on 127.0.0.1 that is bound but never listened on: every connection to it is
// refused at once, and no other program can take the port while the test runs.
class RefusingPort {
 public:
  RefusingPort() {
    fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof addr;
    if (fd_ < 0 || ::bind(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 ||
        ::getsockname(fd_, reinterpret_cast<sockaddr*>(&addr), &len) != 0) {
      std::abort();
    }
    port_ = ntohs(addr.sin_port);
  }
  ~RefusingPort() { ::close(fd_); }
  RefusingPort(const RefusingPort&) = delete;
  RefusingPort& operator=(const RefusingPort&) = delete;
  int port() const { return port_; }

 private:
  int fd_ = -1;
  int port_ = 0;
};

// The environment of an agent child that must stay offline: `bin` first on the search
// path, every proxy variable at the refusing port, no exceptions to the proxy.
inline void offline_env(base::process::Command& c, const std::string& bin, int port) {
  const std::string path = bin + ":" + (std::getenv("PATH") ? std::getenv("PATH") : "/usr/bin:/bin");
  const std::string proxy = "http://127.0.0.1:" + std::to_string(port);
  c.env.emplace_back("PATH", path);
  for (const char* var : {"HTTPS_PROXY", "HTTP_PROXY", "ALL_PROXY", "https_proxy", "http_proxy", "all_proxy"}) {
    c.env.emplace_back(var, proxy);
  }
  c.env.emplace_back("NO_PROXY", std::nullopt);
  c.env.emplace_back("no_proxy", std::nullopt);
  c.env.emplace_back("CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC", "1");
}

}  // namespace agent::bridge::testing
