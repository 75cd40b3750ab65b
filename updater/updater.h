#pragma once
// The update manifest and the verified download of an update archive. Nothing here
// knows about windows: the caller gives the running version, the platform key, the
// manifest address and a fetcher, so that the logic runs against a test fetcher.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>

#include "base/result.h"

namespace updater {

// The version this build reports as its own.
inline constexpr std::string_view kRunningVersion = "0.2.85";

// One manifest entry.
struct Release {
  std::string url;
  std::string sha256;
  std::string download_url;            // empty when the manifest has none
  std::optional<std::string> version;  // this platform's own version, if given
  bool operator==(const Release&) const = default;
};

// A published release newer than the running one.
struct Available {
  std::string version;  // the entry's version, else the manifest's top-level one
  Release release;
  bool operator==(const Available&) const = default;
};

// major, minor, patch; compared in that order.
using Semver = std::array<uint64_t, 3>;

// Never fails: unreadable parts count as 0, missing ones too.
Semver parse_semver(std::string_view text);

// (effective version, entry) for `platform`, or an error naming what is missing.
base::Result<std::pair<std::string, Release>> parse_manifest(std::string_view text, std::string_view platform);

class Fetch {
 public:
  virtual ~Fetch() = default;
  // The response body as text.
  virtual base::Result<std::string> get_text(const std::string& url) = 0;
};

// The fetcher over the HTTP facility. Only https is spoken, plain http only to a
// loopback host; every redirect is checked the same way before it is followed.
class HttpFetch : public Fetch {
 public:
  struct Options {
    std::chrono::milliseconds overall{std::chrono::seconds(15)};
    int max_redirects = 5;
    size_t body_cap = size_t{1} << 20;
    std::string ca_pem;  // an extra trusted CA (tests); empty: the system's store
  };
  HttpFetch() = default;
  explicit HttpFetch(Options options) : options_(std::move(options)) {}
  base::Result<std::string> get_text(const std::string& url) override;

 private:
  Options options_;
};

// An error when the fetch failed; nothing when there is no newer release or the
// manifest is unusable; else the newer release.
base::Result<std::optional<Available>> check_url(std::string_view running_version, std::string_view platform,
                                                 const std::string& url, Fetch& fetch);

// Whether the address may be contacted: https anywhere, http only to 127.0.0.0/8 or [::1].
bool address_allowed(std::string_view url);

// Whether the lower-case hex SHA-256 of `bytes` equals `expected` with surrounding
// white space removed, ignoring ASCII case.
bool sha256_matches(std::string_view bytes, std::string_view expected);
// Lower-case hex SHA-256 of the bytes; empty if the digest could not be made.
std::string sha256_hex(std::string_view bytes);

// (bytes read so far, announced length or nothing), called after every read that
// delivered data; reads are at most 64 KiB.
using Progress = std::function<void(uint64_t, std::optional<uint64_t>)>;

struct DownloadLimits {
  std::chrono::milliseconds connect{std::chrono::seconds(15)};
  // No byte for this long, or fewer than min_rate bytes per second over this long.
  std::chrono::milliseconds stall{std::chrono::seconds(60)};
  uint64_t min_rate = 1024;
  std::chrono::milliseconds overall{std::chrono::minutes(60)};
  // An announced length or a body above this fails without reading on.
  uint64_t max_bytes = uint64_t{1} << 30;
  // The buffer is reserved once for the announced length up to this, else for 8 MiB.
  size_t reserve_cap = size_t{256} << 20;
  int max_redirects = 5;
  std::string ca_pem;
};

// The archive's bytes, checked against `expected` before anything is returned.
base::Result<std::string> download_verified(const std::string& url, std::string_view expected,
                                            const Progress& progress, const DownloadLimits& limits = {});

inline constexpr std::string_view kIntegrityMessage =
    "업데이트 무결성 검증 실패(sha256 불일치) — 손상되었거나 변조된 파일일 수 있어 적용을 중단했습니다.";
// The outermost message of an archive that tar could not unpack, its stderr as cause.
inline constexpr std::string_view kUnpackMessage = "tar 압축해제 실패";

// Why an update was refused or could not be staged, for a window to word in its own
// language; `detail` is the system's own text.
struct UpdateFailure {
  enum class Kind : uint8_t {
    Integrity,   // the download does not match its checksum
    Unpack,      // tar failed: `detail` is the first line it wrote to stderr
    UnpackSlow,  // tar did not finish within its time limit
  };
  Kind kind = Kind::Unpack;
  std::string detail;
  bool operator==(const UpdateFailure&) const = default;
};

// The failure of an error that download_verified or stage_archive gave; nullopt for
// the others, which are shown as they are.
std::optional<UpdateFailure> update_failure(const base::Error& error);

}  // namespace updater
