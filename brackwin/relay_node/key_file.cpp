/*
 * Keeps the node's secret key and the list of paired devices on disk, and tells which device keys
 * are allowed. A PeerAllowlist object caches the keys under its own mutex and checks the file's
 * time and size before each lookup. The static writers read the whole list, change it and write it
 * back under one process-wide mutex. The two sides meet only through the file, so a change reaches
 * a lookup when the file's time or size differs from what was last seen.
 */
#include "brackwin/relay_node/key_file.h"

#include <sys/stat.h>

#include <algorithm>
#include <system_error>

#include "base/file_io.h"
#include "base/json.h"
#include "base/private_file.h"
#include "brackwin/relay_node/log_target.h"
#include "braklog/braklog.h"
#include "braklog/keep_aside.h"
#include "braklog/log_if_error.h"

namespace brackwin::relay_node {

namespace fs = std::filesystem;

namespace {

using Entry = PairedDevice;

// The process's writers of relay_peers.json (pairing, removal, last seen) take turns, so
// that none writes back a list another has just changed.
std::mutex g_write_mu;

// Nothing is salvaged: one entry that is no object or has no valid key makes the whole text count
// as damaged. No value means damaged, while an empty array is a valid list of no devices. A
// missing paired_at becomes 0 and a missing last_seen stays absent.
std::optional<std::vector<Entry>> parse_entries(const std::string& text) {
  auto json = base::json::parse(text, base::json::Duplicates::Reject);
  if (!json || !json->is_array()) return std::nullopt;
  std::vector<Entry> out;
  for (const auto& item : *json) {
    if (!item.is_object()) return std::nullopt;
    auto hex = base::json::get_string(item, "key");
    auto key = hex ? relay::quic::parse_node_id(*hex) : std::nullopt;
    if (!key) return std::nullopt;
    out.push_back(Entry{*key, base::json::get_int(item, "paired_at").value_or(0),
                        base::json::get_int(item, "last_seen")});
  }
  return out;
}

std::vector<Entry> read_entries(const fs::path& path) {
  auto text = base::read_whole_file(path);
  // A missing or unreadable file is simply an empty list; only text that was read but does not
  // parse is moved aside.
  if (!text) return {};
  auto entries = parse_entries(*text);
  if (entries) return *entries;
  // One that cannot be moved is read as empty all the same: it allows no one.
  braklog::log_if_error(braklog::keep_aside(path, kLogTarget), kLogTarget, "keeping the damaged allowlist");
  return {};
}

}  // namespace

base::Result<std::array<uint8_t, 32>> load_or_create_key(const fs::path& path) {
  auto text = base::read_whole_file(path);
  if (text && text->size() == 32) {
    std::array<uint8_t, 32> secret{};
    std::copy(text->begin(), text->end(), secret.begin());
    // The secret now lives in the array, so the copy in the read buffer is erased before its
    // memory is released.
    relay::quic::wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text->data()), text->size()));
    struct stat st {};
    // The mask 077 picks the group and other bits: mode 0644 leaves 044 and is corrected, mode
    // 0600 leaves 0 and is not touched.
    if (::stat(path.c_str(), &st) == 0 && (st.st_mode & 077) != 0) {
      (void)::chmod(path.c_str(), 0600);
      BRAKLOG_WARN(kLogTarget, "relay 노드 키 권한 0600 으로 수정({})", path.string());
    }
    return secret;
  }
  // A file of the wrong length is not used as a key, but it may still hold part of one, so its
  // buffer is erased as well.
  if (text) relay::quic::wipe(std::span<uint8_t>(reinterpret_cast<uint8_t*>(text->data()), text->size()));
  TRY_ASSIGN(secret, relay::quic::random_secret());
  (void)base::make_folders(path.parent_path(), true);  // a failure shows in the write
  auto written = base::write_private_file(
      path, std::string_view(reinterpret_cast<const char*>(secret.data()), secret.size()));
  if (!written) BRAKLOG_WARN(kLogTarget, "relay 노드 키 저장 실패({}) — 이번 부팅 임시키 사용", path.string());
  return secret;
}

std::vector<relay::quic::PublicKey> read_allowlist(const fs::path& path) {
  std::vector<relay::quic::PublicKey> keys;
  for (const auto& e : read_entries(path)) keys.push_back(e.key);
  return keys;
}

void PeerAllowlist::reload_if_changed() {
  struct stat st {};
  std::optional<std::pair<int64_t, uintmax_t>> now;
  if (::stat(path_.c_str(), &st) == 0) {
    // Seconds and nanoseconds are joined into one number: 5 s and 7 ns become 5000000007. Two
    // writes within the same second can thus still be told apart where the file system records
    // that finely.
    now = std::make_pair(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                         static_cast<uintmax_t>(st.st_size));
  }
  // Two absent states also compare equal, hence the second test: while there is no file, the list
  // is read again at each call and comes out empty.
  if (now == seen_ && seen_) return;
  keys_ = read_allowlist(path_);
  // A damaged file was moved away: remember the state after that.
  if (::stat(path_.c_str(), &st) == 0) {
    seen_ = std::make_pair(static_cast<int64_t>(st.st_mtim.tv_sec) * 1000000000 + st.st_mtim.tv_nsec,
                           static_cast<uintmax_t>(st.st_size));
  } else {
    seen_.reset();
  }
}

bool PeerAllowlist::contains(const relay::quic::PublicKey& key) {
  std::lock_guard lock(mu_);
  reload_if_changed();
  return std::find(keys_.begin(), keys_.end(), key) != keys_.end();
}

namespace {

base::Status write_entries(const fs::path& path, const std::vector<Entry>& entries) {
  auto json = base::json::Json::array();
  for (const auto& e : entries) {
    base::json::Json item = base::json::Json::object();
    item["key"] = relay::quic::to_hex(e.key);
    item["paired_at"] = e.paired_at;
    // Left out when unset, so that it reads back as absent rather than as time 0.
    if (e.last_seen) item["last_seen"] = *e.last_seen;
    json.push_back(std::move(item));
  }
  (void)base::make_folders(path.parent_path(), true);  // a failure shows in the write
  return base::write_private_file(path, base::json::pretty(json));
}

}  // namespace

std::vector<PairedDevice> read_paired_devices(const fs::path& path) { return read_entries(path); }

std::vector<relay::quic::PublicKey> PeerAllowlist::keys() {
  std::lock_guard lock(mu_);
  reload_if_changed();
  return keys_;
}

base::Status PeerAllowlist::trust(const fs::path& path, const relay::quic::PublicKey& key, int64_t paired_at_ms) {
  std::lock_guard lock(g_write_mu);
  auto entries = read_entries(path);
  bool present = std::any_of(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  // A key paired again keeps its entry, with its first pairing time and its last_seen; the new
  // time is not used.
  if (!present) entries.push_back(Entry{key, paired_at_ms, std::nullopt});
  return write_entries(path, entries);
}

base::Status PeerAllowlist::remove(const fs::path& path, const relay::quic::PublicKey& key) {
  std::lock_guard lock(g_write_mu);
  auto entries = read_entries(path);
  auto kept = std::remove_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  // Nothing matched, so the file is not rewritten and its modification time causes no reload.
  if (kept == entries.end()) return {};
  entries.erase(kept, entries.end());
  return write_entries(path, entries);
}

base::Status PeerAllowlist::note_seen(const fs::path& path, const relay::quic::PublicKey& key, int64_t at_ms) {
  std::lock_guard lock(g_write_mu);
  auto entries = read_entries(path);
  auto it = std::find_if(entries.begin(), entries.end(), [&](const Entry& e) { return e.key == key; });
  // Adding the key here would pair a device again if it was removed while its request was being
  // served.
  if (it == entries.end()) return {};
  it->last_seen = at_ms;
  return write_entries(path, entries);
}

}  // namespace brackwin::relay_node
