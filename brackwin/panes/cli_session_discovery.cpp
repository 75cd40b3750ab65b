#include "brackwin/panes/cli_session_discovery.h"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <optional>

#include "base/utf8.h"
#include "brackwin_core/cli_sessions.h"

namespace brackwin {

namespace fs = std::filesystem;
namespace cli = brackwin_core::cli_sessions;

namespace {

// An open descriptor, closed when dropped.
struct Fd {
  int fd = -1;
  explicit Fd(const fs::path& path) {
    const std::string& name = path.native();
    // A path holding NUL cannot name a file.
    if (name.find('\0') == std::string::npos) fd = ::open(name.c_str(), O_RDONLY | O_CLOEXEC);
  }
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

// Reads up to `n` bytes; a failed read ends the reading (not retried, except when a
// signal interrupted it).
ssize_t read_some(int fd, char* buffer, size_t n) {
  for (;;) {
    const ssize_t got = ::read(fd, buffer, n);
    if (got < 0 && errno == EINTR) continue;
    return got;
  }
}

// The length of the longest valid UTF-8 prefix.
size_t valid_prefix(std::string_view s) {
  size_t at = 0;
  while (at < s.size()) {
    size_t len = 0;
    const char32_t cp = base::utf8::decode_at(s, at, &len);
    if (cp == 0xFFFD && !(len == 3 && s.substr(at, 3) == "\xEF\xBF\xBD")) break;
    at += len;
  }
  return at;
}

std::optional<timespec> mtime_of(const fs::path& path, bool follow_links) {
  struct stat st {};
  const int rc = follow_links ? ::stat(path.c_str(), &st) : ::lstat(path.c_str(), &st);
  if (rc != 0) return std::nullopt;
  return st.st_mtim;
}

bool newer(const timespec& a, const timespec& b) {
  return a.tv_sec != b.tv_sec ? a.tv_sec > b.tv_sec : a.tv_nsec > b.tv_nsec;
}

bool is_rollout_name(const std::string& name) {
  return base::utf8::is_valid(name) && name.starts_with("rollout-") && name.ends_with(".jsonl");
}

void walk_rollouts(const fs::path& dir, size_t depth, std::vector<RolloutFile>& out) {
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    std::error_code type_ec;
    // A link to a directory counts as one; the depth bound ends a loop of links.
    if (it->is_directory(type_ec)) {
      if (depth + 1 <= kRolloutDepth) walk_rollouts(path, depth + 1, out);
      continue;
    }
    if (is_rollout_name(path.filename().string())) out.push_back({path, {0, 0}, false});
  }
}

void collect_claude(const std::string& home, const std::string& root, const std::set<std::string>& archived,
                    std::vector<CliSessionItem>& items) {
  const fs::path dir = fs::path(home) / ".claude/projects" / cli::claude_dir_name(root);
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  for (fs::directory_iterator end; !ec && it != end; it.increment(ec)) {
    const fs::path path = it->path();
    const std::string name = path.filename().string();
    if (!name.ends_with(".jsonl")) continue;
    std::string id = name.substr(0, name.size() - 6);
    if (id.empty() || !base::utf8::is_valid(id) || archived.contains(id)) continue;
    // The entry's own time: a linked transcript shows when the link was made.
    const timespec modified = mtime_of(path, false).value_or(timespec{0, 0});
    auto title = cli::title_from_transcript(read_file_head(path, kClaudeHeadBytes));
    if (!title) continue;
    items.push_back({std::move(id), std::move(*title), path, modified, Provider::Claude});
  }
}

void collect_codex(const std::string& home, const std::string& root, const std::set<std::string>& archived,
                   std::vector<CliSessionItem>& items) {
  for (auto& rollout : codex_rollouts(fs::path(home) / ".codex/sessions", kCodexRolloutScanLimit)) {
    const auto meta = cli::codex_meta(read_first_line(rollout.path));
    if (!meta || meta->cwd != root || meta->id.empty() || archived.contains(meta->id)) continue;
    auto title = cli::codex_title(read_file_head(rollout.path, kCodexHeadBytes));
    if (!title) continue;
    items.push_back({meta->id, std::move(*title), std::move(rollout.path), rollout.modified, Provider::Codex});
  }
}

}  // namespace

std::string read_file_head(const fs::path& path, size_t max) {
  Fd file(path);
  if (file.fd < 0) return {};
  std::string bytes(max, '\0');
  size_t have = 0;
  while (have < max) {
    const ssize_t got = read_some(file.fd, bytes.data() + have, max - have);
    if (got <= 0) break;
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  bytes.resize(valid_prefix(bytes));
  return bytes;
}

std::string read_first_line(const fs::path& path, size_t limit) {
  Fd file(path);
  if (file.fd < 0) return {};
  std::string line;
  char buffer[8192];
  for (;;) {
    const ssize_t got = read_some(file.fd, buffer, sizeof buffer);
    if (got <= 0) break;
    const std::string_view chunk(buffer, static_cast<size_t>(got));
    const size_t feed = chunk.find('\n');
    line.append(chunk.substr(0, feed == std::string_view::npos ? chunk.size() : feed + 1));
    if (line.size() > limit) return {};
    if (feed != std::string_view::npos) break;
  }
  if (!base::utf8::is_valid(line)) return {};
  return line;
}

std::vector<RolloutFile> codex_rollouts(const fs::path& dir, size_t limit) {
  std::vector<RolloutFile> files;
  walk_rollouts(dir, 0, files);
  // Times are read once: a comparator that read them anew would see a file that an
  // agent touches during the sort change its place, which breaks the sort's contract.
  for (auto& f : files) {
    if (auto t = mtime_of(f.path, true)) {
      f.modified = *t;
      f.has_time = true;
    }
  }
  std::stable_sort(files.begin(), files.end(), [](const RolloutFile& a, const RolloutFile& b) {
    if (a.has_time != b.has_time) return a.has_time;
    return a.has_time && newer(a.modified, b.modified);
  });
  if (files.size() > limit) files.resize(limit);
  return files;
}

std::vector<fs::path> codex_rollout_files(const fs::path& dir, size_t limit) {
  std::vector<fs::path> out;
  for (auto& f : codex_rollouts(dir, limit)) out.push_back(std::move(f.path));
  return out;
}

void refresh_cli_sessions(PaneWindow& w) {
  // 1. The focused pane's root.
  const size_t focused = w.model.active_pane;
  if (focused >= w.model.pane_roots.size() || !w.model.pane_roots[focused] || w.model.pane_roots[focused]->empty()) {
    w.panes.cli_sessions = CliSessions{};
    return;
  }
  const std::string root = *w.model.pane_roots[focused];
  // 2.
  const auto home = seam_home(w);
  if (!home) return;

  // 3–4.
  std::vector<CliSessionItem> items;
  collect_claude(*home, root, w.panes.archived_cli_sessions, items);
  collect_codex(*home, root, w.panes.archived_cli_sessions, items);

  // 5–7. Pinned first, then newest first; ties keep the collection order.
  const auto& pinned = w.panes.pinned_cli_sessions;
  std::stable_sort(items.begin(), items.end(), [&](const CliSessionItem& a, const CliSessionItem& b) {
    const bool pa = pinned.contains(a.id);
    const bool pb = pinned.contains(b.id);
    if (pa != pb) return pa;
    return newer(a.modified, b.modified);
  });
  if (items.size() > kCliSessionListLimit) items.resize(kCliSessionListLimit);
  w.panes.cli_sessions = CliSessions{root, std::move(items)};
}

}  // namespace brackwin
