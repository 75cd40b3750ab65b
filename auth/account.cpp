/*
 * Keeps a user's tokens in a private JSON file or the keyring, hands out an access token that is
 * refreshed shortly before it expires, and runs the device sign-in. A read parses the file,
 * fetches the tokens from the keyring when the file's access token is blank, and fills a
 * per-instance cache that read and status share. Account::write tries the keyring first, then
 * replaces the file by rename. A refresh reply and an approved sign-in both pass through
 * to_stored, which takes the expiry from the token's own claims.
 */
#include "auth/account.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <system_error>

#include <fmt/format.h>

#include "base/base_dirs.h"
#include "base/base64.h"
#include "base/utf8.h"
#include "braklog/braklog.h"
#include "braklog/log_if_error.h"

#ifndef BRACKWIN_ACCOUNT_URL
// A build can define this macro to set the address that default_base returns and base_from_env
// falls back to.
#define BRACKWIN_ACCOUNT_URL ""
#endif

namespace auth {

namespace fs = std::filesystem;
namespace json = base::json;

// Lock order: access_token_at holds this while read_uncached takes the instance's cache mutex, so
// code that holds a cache mutex must not go on to take this one.
std::mutex REFRESH_LOCK;

namespace {

constexpr auto kCacheFor = std::chrono::seconds(5);
// In milliseconds, like expires_at and the `now` it is added to.
constexpr int64_t kRefreshMargin = 30000;

// Together with the process id this gives each temporary file its own name, so two threads or
// processes saving at once do not write into the same file.
std::atomic<uint64_t> g_temp_counter{0};

// Writes `text` to a fresh owner-only temporary file beside `target` and renames it
// over `target`. The file is 0600 before its first byte and is removed on any failure,
// so neither a half-written nor a readable-by-others copy of the tokens remains.
base::Status write_private_file(const fs::path& target, std::string_view text,
                                const std::function<void(const fs::path&)>& before_rename) {
  fs::path temp = target;
  // replace_extension swaps ".json" for the new suffix: account.json with process id 4211 and
  // counter 0 becomes account.4211.0.tmp. Staying in the target's directory lets the final rename
  // replace the file in one step.
  temp.replace_extension(fmt::format("{}.{}.tmp", ::getpid(), g_temp_counter.fetch_add(1)));
  // O_EXCL makes the call fail if the name already exists, even as a symbolic link, instead of
  // writing into whatever is there.
  int fd = ::open(temp.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) {
    return base::Error::from_errno("open " + temp.string(), errno)
        .context("account 임시파일 쓰기 실패");
  }
  auto fail = [&](const char* what, const char* message) {
    // The error is built first because close and unlink below may overwrite errno.
    base::Error error = base::Error::from_errno(what, errno).context(message);
    if (fd >= 0) ::close(fd);
    ::unlink(temp.c_str());
    return error;
  };
  // The mode given to open is reduced by the umask; fchmod sets exactly 0600 whatever the umask
  // is.
  if (::fchmod(fd, 0600) != 0) return fail("fchmod", "account 임시파일 쓰기 실패");
  std::string_view rest = text;
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return fail("write", "account 임시파일 쓰기 실패");
    }
    // write may take only part of the data, so the loop goes on with the remainder.
    rest.remove_prefix(static_cast<size_t>(n));
  }
  // The contents are flushed before the rename, so that the target's name is not switched to a
  // file whose data has yet to reach the disk.
  if (::fsync(fd) != 0) return fail("fsync", "account 임시파일 쓰기 실패");
  if (::close(fd) != 0) {
    // A descriptor must not be closed twice: after a failed close its number may already belong to
    // another thread's file. Setting -1 makes `fail` skip its own close.
    fd = -1;
    return fail("close", "account 임시파일 쓰기 실패");
  }
  fd = -1;
  if (before_rename) before_rename(temp);
  if (::rename(temp.c_str(), target.c_str()) != 0) return fail("rename", "account.json rename 실패");
  return {};
}

// An empty file gives an empty string, not nullopt; parse_record then turns it down.
std::optional<std::string> read_text(const fs::path& path) {
  std::ifstream in(path, std::ios::binary);
  if (!in) return std::nullopt;
  std::ostringstream buffer;
  buffer << in.rdbuf();
  if (in.bad()) return std::nullopt;
  return std::move(buffer).str();
}

// Declared early because decode_jwt_payload uses it ahead of its definition further down.
Claims claims_of(const json::Json& object);

}  // namespace

int64_t now_ms() {
  struct timespec ts {};
  ::clock_gettime(CLOCK_REALTIME, &ts);
  if (ts.tv_sec < 0) return 0;
  return static_cast<int64_t>(ts.tv_sec) * 1000 + ts.tv_nsec / 1000000;
}

Claims decode_jwt_payload(std::string_view token) {
  size_t first = token.find('.');
  if (first == std::string_view::npos) return {};
  size_t second = token.find('.', first + 1);
  // Exactly two dots are required. In "aa.bb.cc" they are at 2 and 5, so the payload is the two
  // characters from position 3.
  if (second == std::string_view::npos || token.find('.', second + 1) != std::string_view::npos) {
    return {};
  }
  auto bytes = base::base64::decode(token.substr(first + 1, second - first - 1), base::base64::kStrictUrlSafe);
  if (!bytes) return {};

  // Counts the top-level claim names while parsing, so that a repeated claim is caught
  // (the parser alone keeps the last one).
  // Fast path: without escapes and with each quoted claim name at most once in the
  // text, no claim can be repeated, and the plain parse is enough.
  auto occurrences = [&](std::string_view needle) {
    size_t n = 0;
    for (size_t at = bytes->find(needle); at != std::string::npos; at = bytes->find(needle, at + 1)) ++n;
    return n;
  };
  if (bytes->find('\\') == std::string::npos && occurrences("\"sub\"") <= 1 &&
      occurrences("\"email\"") <= 1 && occurrences("\"exp\"") <= 1) {
    json::Json object = json::Json::parse(*bytes, nullptr, /*allow_exceptions=*/false);
    return claims_of(object);
  }

  int seen[3] = {0, 0, 0};
  static constexpr std::string_view kNames[3] = {"sub", "email", "exp"};
  json::Json::parser_callback_t count = [&](int depth, json::Json::parse_event_t event,
                                            json::Json& parsed) {
    // Depth 1 is the outermost object, so a "sub" inside a nested object does not count as a
    // repeat.
    if (depth == 1 && event == json::Json::parse_event_t::key && parsed.is_string()) {
      const auto& name = parsed.get_ref<const std::string&>();
      for (int i = 0; i < 3; ++i) {
        if (name == kNames[i]) ++seen[i];
      }
    }
    return true;
  };
  json::Json object = json::Json::parse(*bytes, count, /*allow_exceptions=*/false);
  if (object.is_discarded() || !object.is_object()) return {};
  for (int n : seen) {
    // A repeated claim discards all claims, since it is unclear which value should hold.
    if (n > 1) return {};
  }
  return claims_of(object);
}

namespace {

Claims claims_of(const json::Json& object) {
  if (object.is_discarded() || !object.is_object()) return {};
  Claims claims;
  // A claim that is null counts as absent, but one of the wrong type empties the whole result,
  // including claims already read.
  for (auto [name, slot] : {std::pair{"sub", &claims.sub}, std::pair{"email", &claims.email}}) {
    const json::Json* m = json::member(object, name);
    if (!m || m->is_null()) continue;
    if (!m->is_string()) return {};
    *slot = m->get<std::string>();
  }
  if (const json::Json* m = json::member(object, "exp"); m && !m->is_null()) {
    auto exp = json::as_int(*m);
    if (!exp) return {};
    claims.exp = *exp;
  }
  return claims;
}

}  // namespace

Stored to_stored(const std::string& access, const std::string& refresh,
                 std::optional<std::string> fallback_user_id) {
  Claims claims = decode_jwt_payload(access);
  Stored record;
  record.access = access;
  record.refresh = refresh;
  // The upper bound is checked before multiplying, so the product cannot overflow or exceed
  // kNeverExpires. An exp of 1700000000 becomes 1700000000000 ms; a missing, zero, negative or
  // larger-than-bound exp becomes kNeverExpires.
  record.expires_at = (claims.exp && *claims.exp > 0 && *claims.exp <= kNeverExpires / 1000)
                          ? *claims.exp * 1000
                          : kNeverExpires;
  // The token's own sub wins; the fallback lets a refresh keep the known user id when the new
  // token carries none.
  record.user_id = claims.sub ? std::move(claims.sub) : std::move(fallback_user_id);
  return record;
}

// An XDG_DATA_HOME that is empty or relative counts as unset.
fs::path default_account_file() {
  if (auto xdg = base::xdg_base_dir("XDG_DATA_HOME")) return *xdg / "brackwin" / "account.json";
  const char* home = std::getenv("HOME");
  // Without HOME the path is relative to the current directory.
  fs::path root = home ? fs::path(home) : fs::path(".");
  return root / ".local" / "share" / "brackwin" / "account.json";
}

std::string default_base() { return BRACKWIN_ACCOUNT_URL; }

std::string base_from_env() {
  const char* value = std::getenv("BRACKWIN_BILLING");
  // BILLING_URL is looked at only when BRACKWIN_BILLING is unset. One that is set but blank leads
  // straight to default_base().
  if (!value) value = std::getenv("BILLING_URL");
  if (!value || base::utf8::trim(value).empty()) return default_base();
  std::string base = value;
  while (!base.empty() && base.back() == '/') base.pop_back();
  return base;
}

void set_owner_only(const fs::path& path) { (void)::chmod(path.c_str(), 0600); }

std::string record_json(const Stored& record) {
  json::Json object = json::Json::object();
  object["access"] = record.access;
  object["refresh"] = record.refresh;
  object["expiresAt"] = record.expires_at;
  // Left out rather than written as null, because parse_record rejects a userId that is not a
  // string.
  if (record.user_id) object["userId"] = *record.user_id;
  return json::compact(object);
}

std::optional<Stored> parse_record(std::string_view text) {
  if (!base::utf8::is_valid(text)) return std::nullopt;
  auto parsed = json::parse(text);
  if (!parsed.ok() || !parsed->is_object()) return std::nullopt;
  Stored record;
  auto access = json::get_string(*parsed, "access");
  auto refresh = json::get_string(*parsed, "refresh");
  auto expires = json::get_int(*parsed, "expiresAt");
  // All three fields must be present, but a blank access token is no error: it is how write marks
  // tokens that live in the keyring.
  if (!access || !refresh || !expires) return std::nullopt;
  record.access = std::move(*access);
  record.refresh = std::move(*refresh);
  record.expires_at = *expires;
  if (const json::Json* user = json::member(*parsed, "userId")) {
    if (!user->is_string()) return std::nullopt;
    record.user_id = user->get<std::string>();
  }
  return record;
}

// The cache is on the heap because a mutex cannot be moved; held through a pointer, it leaves
// Account movable.
Account::Account(fs::path file, std::string base, std::shared_ptr<Http> http, Options options)
    : file_(std::move(file)),
      base_(std::move(base)),
      http_(std::move(http)),
      cache_(std::make_unique<Cache>()),
      options_(std::move(options)) {}

Account Account::runtime() {
  return Account(default_account_file(), base_from_env(), std::make_shared<ServiceHttp>());
}

Keychain& Account::keychain() {
  return options_.keychain ? *options_.keychain : process_keychain();
}

// The cache's age is measured on a steady clock, so changes to the wall clock neither prolong nor
// cut short an entry.
std::chrono::steady_clock::time_point Account::monotonic_now() const {
  return options_.monotonic ? options_.monotonic() : std::chrono::steady_clock::now();
}

// An entry is used while younger than 5 s; at exactly 5 s it is read anew. The inner scope
// releases the mutex before read_uncached, which locks the same non-recursive mutex and would
// otherwise deadlock. A failed read is not cached, so the next call tries the file again.
std::optional<Stored> Account::read() {
  {
    std::lock_guard lock(cache_->mutex);
    if (cache_->entry && monotonic_now() - cache_->entry->at < kCacheFor) {
      return cache_->entry->record;
    }
  }
  return read_uncached();
}

std::optional<Stored> Account::read_uncached() {
  auto text = read_text(file_);
  if (!text) return std::nullopt;
  auto record = parse_record(*text);
  if (!record) return std::nullopt;
  if (!keychain_disabled_by_env()) {
    if (record->access.empty()) {
      // If the keyring yields nothing, the record is still returned with blank tokens;
      // access_token_at turns a blank token into nullopt.
      if (auto tokens = keychain().load()) {
        record->access = std::move(tokens->first);
        record->refresh = std::move(tokens->second);
      }
    } else if (!keychain().store_given_up()) {
      // Tokens found in the file move into the keyring.
      braklog::log_if_error(write(*record), "auth", "moving tokens into the keyring");
    }
  }
  // Decoded before locking, so the mutex is held only for storing the entry.
  auto email = decode_jwt_payload(record->access).email;
  std::lock_guard lock(cache_->mutex);
  cache_->entry.emplace(Cache::Entry{*record, monotonic_now(), std::move(email)});
  return record;
}

base::Status Account::write(const Stored& record) {
  fs::path parent = file_.parent_path();
  // A bare file name has no parent path, and there is then no directory to create.
  if (!parent.empty()) {
    std::error_code ec;
    fs::create_directories(parent, ec);
    if (ec) {
      return base::Error(ec.message(), base::ErrorKind::Io, ec.value())
          .context("account 디렉터리 생성 실패");
    }
  }
  // Only this copy is blanked, and only after the keyring has accepted the tokens. If the keyring
  // is disabled, has given up or refuses them, they stay in the file.
  Stored on_disk = record;
  if (!keychain_disabled_by_env() && !keychain().store_given_up() &&
      keychain().store(record.access, record.refresh)) {
    on_disk.access.clear();
    on_disk.refresh.clear();
  }
  return write_private_file(file_, record_json(on_disk), options_.before_rename);
}

Status Account::status() {
  {
    std::lock_guard lock(cache_->mutex);
    if (cache_->entry && monotonic_now() - cache_->entry->at < kCacheFor) {
      return {cache_->entry->record.user_id, cache_->entry->email, true};
    }
  }
  auto record = read_uncached();
  if (!record) return {};
  Status status;
  status.user_id = record->user_id;
  status.email = decode_jwt_payload(record->access).email;
  // Says that a record could be read, not that its token is still valid.
  status.signed_in = true;
  return status;
}

std::optional<std::string> Account::access_token_at(int64_t now) {
  auto non_empty = [](std::string token) -> std::optional<std::string> {
    // An empty token is no token: callers would send "Bearer " and never sign in again.
    if (token.empty()) return std::nullopt;
    return token;
  };
  auto record = read();
  if (!record) return std::nullopt;
  // Capped at INT64_MAX because signed overflow is undefined. With now = 1000000 the deadline is
  // 1030000: a token expiring at 1030001 is returned as it is, one expiring at 1030000 is
  // refreshed.
  int64_t deadline = now > INT64_MAX - kRefreshMargin ? INT64_MAX : now + kRefreshMargin;
  // With no service address a refresh is impossible, so the stored token is returned whatever its
  // expiry.
  if (record->expires_at > deadline || base_.empty()) return non_empty(std::move(record->access));

  std::lock_guard refresh_lock(REFRESH_LOCK);
  // Another caller may have refreshed while this one waited for the lock. Reading past the cache
  // finds that new record, and the check below then avoids a second request; read() could still
  // return the old entry.
  record = read_uncached();
  if (!record) return std::nullopt;
  if (record->expires_at > deadline) return non_empty(std::move(record->access));

  json::Json body = json::Json::object();
  body["refreshToken"] = record->refresh;
  auto reply = http_->post_json(base_ + "/auth/refresh", body, std::nullopt);
  if (!reply.ok()) {
    BRAKLOG_WARN("auth", "token refresh failed: {}", reply.error().chain());
    return std::nullopt;
  }
  auto access = json::get_string(*reply, "accessToken");
  if (!access) {
    BRAKLOG_WARN("auth", "token refresh failed: refresh 실패: accessToken 누락");
    return std::nullopt;
  }
  // A reply without a new refresh token keeps the present one in use.
  std::string refresh = json::get_string(*reply, "refreshToken").value_or(record->refresh);
  Stored fresh = to_stored(*access, refresh, record->user_id);
  // The new token is handed out only once it has been saved; a failed save yields no token.
  if (auto written = write(fresh); !written.ok()) {
    BRAKLOG_WARN("auth", "token refresh failed: {}", written.error().chain());
    return std::nullopt;
  }
  BRAKLOG_INFO("auth", "access token refreshed");
  return non_empty(std::move(fresh.access));
}

base::Status Account::logout() {
  if (!keychain_disabled_by_env()) keychain().remove();
  {
    std::lock_guard lock(cache_->mutex);
    // Without this, read and status could go on reporting the signed-in user until the entry
    // expired.
    cache_->entry.reset();
  }
  std::error_code ec;
  fs::remove(file_, ec);
  // A file that is already gone counts as a successful logout.
  if (ec && ec != std::errc::no_such_file_or_directory) {
    return base::Error(ec.message(), base::ErrorKind::Io, ec.value()).context("account.json 삭제 실패");
  }
  return {};
}

base::Result<DeviceStart> Account::device_start() {
  if (base_.empty()) return base::Error(std::string(kServiceDisabled));
  TRY_ASSIGN(reply, http_->post_json(base_ + "/auth/device/start", json::Json::object(), std::nullopt));
  auto code = json::get_string(reply, "deviceCode");
  // The device code is required because device_poll must send it back; the other fields have
  // defaults, such as 3 seconds between polls.
  if (!code) return base::Error("deviceCode 누락", base::ErrorKind::InvalidData);
  DeviceStart start;
  start.device_code = std::move(*code);
  start.user_code = json::get_string(reply, "userCode").value_or("");
  start.verify_url = json::get_string(reply, "verifyUrl").value_or("");
  start.interval_sec = json::get_count(reply, "intervalSec").value_or(3);
  return start;
}

PollOutcome Account::device_poll(const std::string& device_code) {
  using Kind = PollOutcome::Kind;
  if (base_.empty()) return {Kind::Terminal, "disabled", std::nullopt};
  json::Json body = json::Json::object();
  body["deviceCode"] = device_code;
  auto reply = http_->post_json(base_ + "/auth/device/poll", body, std::nullopt);
  if (!reply.ok()) return {Kind::Failed, "", std::move(reply).error()};
  auto status = json::get_string(*reply, "status");
  // A default PollOutcome is Pending, so a reply without a status, like an unknown status word at
  // the end, means keep polling.
  if (!status) return {};
  if (*status == "approved") {
    auto access = json::get_string(*reply, "accessToken");
    if (!access) return {Kind::Failed, "", base::Error("accessToken 누락", base::ErrorKind::InvalidData)};
    auto refresh = json::get_string(*reply, "refreshToken").value_or("");
    // Approved is reported only after the tokens are saved; a failed save becomes Failed with the
    // write's error.
    if (auto written = write(to_stored(*access, refresh, std::nullopt)); !written.ok()) {
      return {Kind::Failed, "", std::move(written).error()};
    }
    return {Kind::Approved, "", std::nullopt};
  }
  if (*status == "denied" || *status == "expired" || *status == "not_found") {
    return {Kind::Terminal, *status, std::nullopt};
  }
  // The device-authorisation answer for a client that polls too often: keep polling,
  // more slowly.
  if (*status == "slow_down") return {Kind::Pending, "slow_down", std::nullopt};
  return {};
}

}  // namespace auth
