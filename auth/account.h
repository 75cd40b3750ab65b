#pragma once
// The account client: the signed-in user's tokens in account.json (and in the keyring
// when one is reachable), the claims read from the access token, a token that stays
// valid for at least 30 more seconds, and the device sign-in requests.
//
//   auto account = auth::Account::runtime();
//   if (auto token = account.access_token_at(auth::now_ms())) use(*token);
//
// Every user builds its own instance; the 5-second read cache belongs to the instance.

#include <chrono>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <utility>

#include "auth/http.h"
#include "auth/keychain.h"
#include "base/json.h"
#include "base/result.h"

namespace auth {

// The account record.
struct Stored {
  std::string access;
  std::string refresh;
  int64_t expires_at = 0;  // milliseconds since the Unix epoch
  std::optional<std::string> user_id;
  bool operator==(const Stored&) const = default;
};

struct Claims {
  std::optional<std::string> sub;
  std::optional<std::string> email;
  std::optional<int64_t> exp;  // seconds since the Unix epoch
  bool operator==(const Claims&) const = default;
};

struct Status {
  std::optional<std::string> user_id;
  std::optional<std::string> email;
  bool signed_in = false;
};

// device_start's error when no account service is configured (an empty base).
inline constexpr std::string_view kServiceDisabled = "billing disabled";

struct DeviceStart {
  std::string device_code;
  std::string user_code;
  std::string verify_url;
  uint64_t interval_sec = 3;
};

struct PollOutcome {
  enum class Kind { Pending, Approved, Terminal, Failed };
  Kind kind = Kind::Pending;
  // Terminal: the status word. Pending: "slow_down" when the service asked to be
  // polled less often, else empty.
  std::string word;
  std::optional<base::Error> error;  // Failed
};

// Expiry given to a token without a usable "exp": never expiring.
inline constexpr int64_t kNeverExpires = 8640000000000000;

// Wall-clock milliseconds since the Unix epoch, 0 before it.
int64_t now_ms();
// The access token's payload; all claims absent when the token cannot be read.
Claims decode_jwt_payload(std::string_view token);
Stored to_stored(const std::string& access, const std::string& refresh,
                 std::optional<std::string> fallback_user_id);
// $XDG_DATA_HOME/brackwin/account.json when XDG_DATA_HOME is an absolute path (empty or
// relative counts as unset), else $HOME/.local/share/brackwin/account.json.
std::filesystem::path default_account_file();
// The built-in account service address.
std::string default_base();
// BRACKWIN_BILLING, else BILLING_URL; blank or unset gives default_base(); trailing "/"
// removed (so "/" gives "": the service disabled).
std::string base_from_env();
// Sets a file's mode to 0600; failure ignored.
void set_owner_only(const std::filesystem::path& path);

// The record's JSON text: compact, keys in the fixed order, "userId" only when present.
std::string record_json(const Stored& record);
// Reads a record's JSON text; nothing when it is not a valid record.
std::optional<Stored> parse_record(std::string_view text);

// Held while a token refresh is decided and carried out, across every instance.
extern std::mutex REFRESH_LOCK;

class Account {
 public:
  using MonotonicClock = std::function<std::chrono::steady_clock::time_point()>;

  struct Options {
    std::shared_ptr<Keychain> keychain;  // null: the process keyring
    MonotonicClock monotonic;            // null: steady_clock
    // Called with the temporary file just before it is renamed over account.json.
    std::function<void(const std::filesystem::path&)> before_rename;
  };

  Account(std::filesystem::path file, std::string base, std::shared_ptr<Http> http,
          Options options = {});
  // Over ServiceHttp, the environment's base address and the default account file.
  static Account runtime();

  const std::filesystem::path& file() const { return file_; }
  // Empty: the account service is disabled.
  const std::string& base() const { return base_; }
  Http& http() { return *http_; }

  std::optional<Stored> read();
  base::Status write(const Stored& record);
  Status status();
  // A token valid until at least now + 30 s (refreshed when needed), or nothing.
  std::optional<std::string> access_token_at(int64_t now);
  base::Status logout();

  base::Result<DeviceStart> device_start();
  PollOutcome device_poll(const std::string& device_code);

 private:
  struct Cache {
    std::mutex mutex;
    struct Entry {
      Stored record;
      std::chrono::steady_clock::time_point at;
      std::optional<std::string> email;  // decoded once: the status is asked every frame
    };
    std::optional<Entry> entry;
  };

  std::optional<Stored> read_uncached();
  Keychain& keychain();
  std::chrono::steady_clock::time_point monotonic_now() const;

  std::filesystem::path file_;
  std::string base_;
  std::shared_ptr<Http> http_;
  std::unique_ptr<Cache> cache_;
  Options options_;
};

}  // namespace auth
