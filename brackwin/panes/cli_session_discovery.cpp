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

// How many bytes at the end of `s` start a character that the end cuts off.
size_t incomplete_tail_length(std::string_view s) {
  const size_t back = std::min<size_t>(3, s.size());
  for (size_t k = 1; k <= back; ++k) {
    const auto c = static_cast<unsigned char>(s[s.size() - k]);
    if ((c & 0xC0) == 0x80) continue;
    const size_t len = c < 0x80 ? 1 : (c & 0xE0) == 0xC0 ? 2 : (c & 0xF0) == 0xE0 ? 3 : (c & 0xF8) == 0xF0 ? 4 : 1;
    return len > k ? k : 0;
  }
  return 0;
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

// The title the head gives; when it gives none, the head once more with the line its
// limit cut read on to its end. A short transcript whose only turn failed before any
// reply gives none: there is nothing in it to continue.
template <typename TitleOf>
std::optional<std::string> head_title(const fs::path& path, size_t max, TitleOf title_of, bool codex) {
  std::string head = read_file_head(path, max);
  const bool whole = head.size() < max - 3;
  if (auto title = title_of(head)) {
    if (whole && cli::failed_before_reply(head, codex)) return std::nullopt;
    return title;
  }
  if (whole || head.ends_with('\n')) return std::nullopt;
  return title_of(read_file_head(path, max, kHeadLineLimit));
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
    auto title = head_title(path, kClaudeHeadBytes, cli::title_from_transcript, false);
    if (!title) continue;
    items.push_back({std::move(id), std::move(*title), path, modified, Provider::Claude});
  }
}

void collect_codex(const std::string& home, const std::string& root, const std::set<std::string>& archived,
                   std::vector<CliSessionItem>& items) {
  for (auto& rollout : codex_rollouts(fs::path(home) / ".codex/sessions", kCodexRolloutScanLimit)) {
    const auto meta = cli::codex_meta(read_first_line(rollout.path));
    if (!meta || meta->cwd != root || meta->id.empty() || archived.contains(meta->id)) continue;
    auto title = head_title(rollout.path, kCodexHeadBytes, cli::codex_title, true);
    if (!title) continue;
    items.push_back({meta->id, std::move(*title), std::move(rollout.path), rollout.modified, Provider::Codex});
  }
}

}  // namespace

std::string read_file_head(const fs::path& path, size_t max, size_t line_limit) {
  Fd file(path);
  if (file.fd < 0) return {};
  std::string bytes(max, '\0');
  size_t have = 0;
  bool ended = false;
  while (have < max) {
    const ssize_t got = read_some(file.fd, bytes.data() + have, max - have);
    if (got <= 0) {
      ended = true;
      break;
    }
    have += static_cast<size_t>(got);
  }
  bytes.resize(have);
  // A line cut by the limit is read on to its end (within `line_limit`): a long first
  // prompt would otherwise leave the head without one whole line to take a title from.
  if (!ended && line_limit > max && !bytes.empty() && bytes.back() != '\n') {
    char buffer[8192];
    while (bytes.size() < line_limit) {
      const ssize_t got = read_some(file.fd, buffer, std::min(sizeof buffer, line_limit - bytes.size()));
      if (got <= 0) break;
      const std::string_view chunk(buffer, static_cast<size_t>(got));
      const size_t feed = chunk.find('\n');
      bytes.append(chunk.substr(0, feed == std::string_view::npos ? chunk.size() : feed + 1));
      if (feed != std::string_view::npos) break;
    }
  }
  // A character cut at the end goes whole; an invalid byte elsewhere (a transcript
  // holding text in another encoding) becomes U+FFFD, so the lines after it still count.
  bytes.resize(bytes.size() - incomplete_tail_length(bytes));
  return base::utf8::lossy(bytes);
}

std::optional<brackwin_core::state::Conversation> read_transcript(const fs::path& path, Provider provider,
                                                                  const std::atomic<bool>* cancel) {
  Fd file(path);
  if (file.fd < 0) return std::nullopt;
  cli::TranscriptMessages messages(provider == Provider::Codex ? cli::TranscriptMessages::Kind::Codex
                                                               : cli::TranscriptMessages::Kind::Claude);
  constexpr size_t kChunk = 1 << 20;
  std::string chunk(kChunk, '\0');
  // The start of a line that the chunk's end cut, completed by the next chunks.
  std::string pending;
  for (;;) {
    if (cancel != nullptr && cancel->load(std::memory_order_relaxed)) return std::nullopt;
    const ssize_t got = read_some(file.fd, chunk.data(), chunk.size());
    if (got <= 0) break;
    std::string_view rest(chunk.data(), static_cast<size_t>(got));
    for (size_t feed = rest.find('\n'); feed != std::string_view::npos; feed = rest.find('\n')) {
      if (pending.empty()) {
        messages.add_line(rest.substr(0, feed));
      } else {
        pending.append(rest.substr(0, feed));
        messages.add_line(pending);
        pending.clear();
      }
      rest.remove_prefix(feed + 1);
    }
    pending.append(rest);
  }
  if (!pending.empty()) messages.add_line(pending);
  return messages.take();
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
