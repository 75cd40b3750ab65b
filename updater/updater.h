#pragma once
// The update manifest and the verified download of an update archive. Nothing here
// knows about windows: the caller gives the running version, the platform key, the
// manifest address and a fetcher, so that the logic runs against a test fetcher.

#include <array>
#include <chrono>
#include <cstddef>
#include <cstdint>
#include <filesystem>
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
  std::optional<uint64_t> size;        // the archive's length in bytes, if given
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

// A manifest's version as a window may show it: valid UTF-8 without control characters
// or direction controls (which could make it read as something else), at most
// kShownVersionChars characters, a longer one cut with "…".
inline constexpr size_t kShownVersionChars = 32;
std::string shown_version(std::string_view version);

// Whether the address may be contacted: https anywhere, http only to 127.0.0.0/8 or [::1].
bool address_allowed(std::string_view url);

// Whether a release's download page may be handed to the desktop's opener: a web
// address that address_allowed accepts, valid UTF-8 without control characters. Paths,
// mail addresses, other schemes and options never are, whatever the manifest says.
bool page_address_allowed(std::string_view url);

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
  // The release's own length (the manifest's "size"): a body longer than it is refused
  // as soon as it passes it.
  std::optional<uint64_t> expected_size;
  // The buffer is reserved once for the announced length up to this, else for 8 MiB.
  size_t reserve_cap = size_t{256} << 20;
  int max_redirects = 5;
  std::string ca_pem;
  // The free bytes of the file system holding the file a download is written to (empty:
  // the system's answer).
  std::function<std::optional<uint64_t>(const std::filesystem::path&)> free_bytes;
};

// The archive's bytes, checked against `expected` before anything is returned.
base::Result<std::string> download_verified(const std::string& url, std::string_view expected,
                                            const Progress& progress, const DownloadLimits& limits = {});

// The same, streamed into `dest` (a new file, mode 0600), so that memory stays small
// whatever the body's size: the length written once the digest matched. On any failure
// the file is removed.
base::Result<uint64_t> download_verified_to(const std::string& url, std::string_view expected,
                                            const std::filesystem::path& dest, const Progress& progress,
                                            const DownloadLimits& limits = {});

inline constexpr std::string_view kRequestMessage = "업데이트 다운로드 요청 실패";
inline constexpr std::string_view kBodyMessage = "업데이트 본문 읽기 실패";
// A body longer than its release says, or than any update may be.
inline constexpr std::string_view kTooLargeMessage = "업데이트 크기 초과";
inline constexpr std::string_view kWriteMessage = "아티팩트 쓰기 실패";
// Not enough free disk space to unpack the archive.
inline constexpr std::string_view kNoSpaceMessage = "디스크 공간 부족";
// The announced body does not fit in the free space where the archive is written.
inline constexpr std::string_view kNoDownloadRoomMessage = "다운로드할 디스크 공간 부족";
inline constexpr std::string_view kIntegrityMessage =
    "업데이트 무결성 검증 실패(sha256 불일치) — 손상되었거나 변조된 파일일 수 있어 적용을 중단했습니다.";
// The outermost message of an archive that tar could not unpack, its stderr as cause.
inline constexpr std::string_view kUnpackMessage = "tar 압축해제 실패";
inline constexpr std::string_view kUnpackTooLargeMessage = "압축 해제 크기 초과";
inline constexpr std::string_view kUnpackEntriesMessage = "압축 항목 수 초과";
inline constexpr std::string_view kWorkDirMessage = "업데이트 임시 폴더 생성 실패";
inline constexpr std::string_view kTarStartMessage = "tar 실행 실패";
inline constexpr std::string_view kNoBundleMessage = "추출물에 Brackwin.app 이 없음";
inline constexpr std::string_view kBadBundleMessage = "추출물 검증 실패";
inline constexpr std::string_view kScriptWriteMessage = "스왑 스크립트 쓰기 실패";
inline constexpr std::string_view kHelperStartMessage = "스왑 헬퍼 실행 실패";

// Why an update was refused or could not be staged, for a window to word in its own
// language; `detail` is the system's own text.
struct UpdateFailure {
  enum class Kind : uint8_t {
    Integrity,       // the download does not match its checksum
    Unpack,          // tar failed: `detail` is the first line it wrote to stderr
    UnpackSlow,      // tar did not finish within its time limit
    Request,         // the server could not be reached or answered with an error
    Body,            // the body broke off or stalled
    TooLarge,        // the body is longer than its release or any update may be
    Write,           // the archive could not be written to disk
    NoSpace,         // not enough free disk space to unpack the archive
    NoDownloadRoom,  // not enough free disk space to write the download
    UnpackTooLarge,  // the archive unpacks to more than an update may take
    UnpackEntries,   // the archive holds more entries than an update may have
    WorkDir,         // the private work directory could not be made
    TarStart,        // tar could not be started
    NoBundle,        // the archive holds no application
    BadBundle,       // the unpacked application is incomplete or holds other things
    ScriptWrite,     // the swap script could not be written
    HelperStart,     // the swap script could not be started
  };
  Kind kind = Kind::Unpack;
  std::string detail;
  bool operator==(const UpdateFailure&) const = default;
};

// The failure of an error that the download, the staging or the restart gave; nullopt
// for the others, which are shown as they are.
std::optional<UpdateFailure> update_failure(const base::Error& error);

}  // namespace updater
