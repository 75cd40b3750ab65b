#pragma once
// The keychain copy of the tokens. On Linux the keyring is reached through the
// `secret-tool` program of libsecret; the secret always travels on its standard input,
// never on a command line where other users could read it.

#include <atomic>
#include <chrono>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

namespace auth {

inline constexpr std::string_view KEYCHAIN_SERVICE = "com.brackwin.desktop";
inline constexpr std::string_view KEYCHAIN_ACCOUNT = "auth-tokens";

// True when BRACKWIN_NO_KEYCHAIN is present (any value, the empty one included).
bool keychain_disabled_by_env();

class Keychain {
 public:
  virtual ~Keychain() = default;
  // (access, refresh); nothing when the item cannot be read.
  virtual std::optional<std::pair<std::string, std::string>> load() = 0;
  // True when the tokens were stored.
  virtual bool store(const std::string& access, const std::string& refresh) = 0;
  // Outcome ignored.
  virtual void remove() = 0;
  // After a failed store the process stops storing: without a working keyring every
  // read would otherwise start the tool again and rewrite the account file.
  virtual bool store_given_up() const = 0;
};

class ToolKeychain : public Keychain {
 public:
  // The longest secret handed to the tool: `secret-tool store` silently keeps only the
  // first 8,192 bytes of its input.
  static constexpr size_t kMaxSecret = 8000;

  explicit ToolKeychain(std::string program = "secret-tool",
                        std::chrono::milliseconds limit = std::chrono::seconds(5))
      : program_(std::move(program)), limit_(limit) {}

  std::optional<std::pair<std::string, std::string>> load() override;
  bool store(const std::string& access, const std::string& refresh) override;
  void remove() override;
  bool store_given_up() const override { return given_up_.load(); }

 private:
  std::string program_;
  std::chrono::milliseconds limit_;
  std::atomic<bool> given_up_{false};
};

// The process's keyring client, shared by every Account::runtime instance.
Keychain& process_keychain();

// Free-function forms over the process keychain.
std::optional<std::pair<std::string, std::string>> keychain_load_tokens();
bool keychain_store_tokens(const std::string& access, const std::string& refresh);
void keychain_delete_tokens();

// Reads the tool's printed secret: trimmed JSON object, "access" a string, "refresh" a
// string or "".
std::optional<std::pair<std::string, std::string>> parse_keychain_secret(std::string_view text);

}  // namespace auth
