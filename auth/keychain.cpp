/*
 * Runs the keyring tool as a child process for each operation and keeps both tokens in one item, a
 * small JSON object. store() writes that object to the tool's input, and load() hands the tool's
 * output to parse_keychain_secret(), so the two must agree on the field names. The free functions
 * at the end share one client, and with it the flag that a failed store sets. store() sets that
 * flag but does not check it; callers ask store_given_up().
 */
#include "auth/keychain.h"

#include <signal.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <vector>

#include "base/json.h"
#include "base/process.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

namespace auth {

namespace json = base::json;
namespace process = base::process;

bool keychain_disabled_by_env() { return std::getenv("BRACKWIN_NO_KEYCHAIN") != nullptr; }

namespace {

// The verb and its options go before the attribute pairs: {"lookup"} gives `secret-tool lookup
// service com.brackwin.desktop account auth-tokens`. Lookup, store and clear must name the same
// pairs, or they would miss the stored item.
std::vector<std::string> attributes(std::string program, std::vector<std::string> head) {
  std::vector<std::string> argv{std::move(program)};
  for (auto& h : head) argv.push_back(std::move(h));
  argv.insert(argv.end(), {"service", std::string(KEYCHAIN_SERVICE), "account",
                           std::string(KEYCHAIN_ACCOUNT)});
  return argv;
}

bool write_all(int fd, std::string_view data) {
  // write() may take only part of the data, so the loop goes on with the rest.
  while (!data.empty()) {
    ssize_t n = ::write(fd, data.data(), data.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    data.remove_prefix(static_cast<size_t>(n));
  }
  return true;
}

}  // namespace

std::optional<std::pair<std::string, std::string>> parse_keychain_secret(std::string_view text) {
  if (!base::utf8::is_valid(text)) return std::nullopt;
  auto parsed = json::parse(base::utf8::trim(text));
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  auto access = json::get_string(*parsed, "access");
  if (!access) return std::nullopt;
  // A missing refresh token becomes "", while a missing access token refuses the whole item.
  return std::make_pair(std::move(*access), json::get_string(*parsed, "refresh").value_or(""));
}

std::optional<std::pair<std::string, std::string>> ToolKeychain::load() {
  process::Command command(attributes(program_, {"lookup"}));
  command.stderr_mode = process::Stdio::Null;
  auto output = process::run(command, limit_);
  if (!output.ok() || output->timed_out || !output->status.success()) return std::nullopt;
  return parse_keychain_secret(output->out);
}

bool ToolKeychain::store(const std::string& access, const std::string& refresh) {
  json::Json secret = json::Json::object();
  secret["access"] = access;
  secret["refresh"] = refresh;
  std::string text = json::compact(secret);
  bool stored = false;
  // Counts the whole JSON text, not just the tokens; a longer one is never sent and ends as a
  // failed store.
  if (text.size() <= kMaxSecret) {
    process::Command command(attributes(program_, {"store", "--label=Brackwin"}));
    command.stdin_mode = process::Stdio::Pipe;
    command.stdout_mode = process::Stdio::Null;
    command.stderr_mode = process::Stdio::Null;
    auto child = process::Child::spawn(command);
    if (child.ok()) {
      // The secret is far below a pipe's capacity, so this write cannot block.
      bool written = write_all(child->stdin_pipe().get(), text);
      // Closing the pipe marks the end of the secret; without it the tool would keep reading until
      // the limit runs out.
      child->stdin_pipe().reset();
      auto status = child->wait_for(limit_);
      if (!status) {
        child->kill_group(SIGKILL);
        // Reaps the killed child, so that no zombie stays behind.
        child->wait();
      }
      stored = written && status && status->success();
    }
  }
  // exchange() returns the old value, so only the first failure is logged; a later success does
  // not clear the flag.
  if (!stored && !given_up_.exchange(true)) {
    BRAKLOG_WARN("auth", "keyring unavailable; the tokens stay in the account file");
  }
  return stored;
}

void ToolKeychain::remove() {
  process::Command command(attributes(program_, {"clear"}));
  command.stdout_mode = process::Stdio::Null;
  command.stderr_mode = process::Stdio::Null;
  braklog::log_if_error(process::run(command, limit_), "auth", "keyring clear");
}

Keychain& process_keychain() {
  static ToolKeychain keychain;
  return keychain;
}

std::optional<std::pair<std::string, std::string>> keychain_load_tokens() {
  return process_keychain().load();
}
bool keychain_store_tokens(const std::string& access, const std::string& refresh) {
  return process_keychain().store(access, refresh);
}
void keychain_delete_tokens() { process_keychain().remove(); }

}  // namespace auth
