#include "brackwin_core/git_review.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <mutex>

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "base/child_env.h"
#include "base/process.h"
#include "base/utf8.h"

namespace brackwin_core::state {
namespace {

// The output of a run that worked, as text.
std::optional<std::string> output_text(const std::optional<GitRun>& run) {
  if (!run || !run->ok()) return std::nullopt;
  return base::utf8::lossy(run->out);
}

// Whether `rev` names no commit in a repository git can otherwise read (a branch
// without commits, the parent of the first commit). A broken repository or a git
// that fails some other way does not count.
bool missing_revision(const std::filesystem::path& folder, const GitRun& failed, const std::string& rev,
                      const GitOptions& options) {
  // Only a git that ran and said no can have been asked for a missing revision.
  if (!failed.failure || failed.failure->kind != GitFailure::Failed) return false;
  auto run = run_guarded_git(folder, {"rev-parse", "-q", "--verify", rev + "^{commit}"}, options);
  return run && run->failure && run->failure->kind == GitFailure::Failed && run->quiet;
}

// The lines of a text split at "\n", each without a trailing "\r". A final line feed
// does not start another line.
template <typename F>
void for_each_line(std::string_view text, F f) {
  size_t start = 0;
  while (start < text.size()) {
    size_t end = text.find('\n', start);
    if (end == std::string_view::npos) end = text.size();
    std::string_view line = text.substr(start, end - start);
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    f(line);
    start = end + 1;
  }
}

uint32_t read_count(std::string_view s) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  uint32_t v = 0;
  auto [p, ec] = std::from_chars(s.data(), s.data() + s.size(), v);
  if (ec != std::errc() || p != s.data() + s.size() || s.empty()) return 0;
  return v;
}

bool starts_with(std::string_view s, std::string_view prefix) { return s.substr(0, prefix.size()) == prefix; }

bool is_blank(std::string_view s) { return base::utf8::trim(s).empty(); }

// Reads one "start[,count]" of a hunk header; a missing count is 1.
bool read_range(std::string_view& s, uint64_t& count) {
  size_t i = 0;
  while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
  if (i == 0) return false;
  count = 1;
  if (i < s.size() && s[i] == ',') {
    size_t j = i + 1;
    while (j < s.size() && s[j] >= '0' && s[j] <= '9') ++j;
    if (j == i + 1) return false;
    auto [p, ec] = std::from_chars(s.data() + i + 1, s.data() + j, count);
    if (ec != std::errc()) return false;
    i = j;
  }
  s.remove_prefix(i);
  return true;
}

// The old and new line counts of a "@@ -a,b +c,d @@" header.
bool hunk_counts(std::string_view line, uint64_t& old_count, uint64_t& new_count) {
  if (!starts_with(line, "@@ -")) return false;
  line.remove_prefix(4);
  if (!read_range(line, old_count)) return false;
  if (!starts_with(line, " +")) return false;
  line.remove_prefix(2);
  if (!read_range(line, new_count)) return false;
  return starts_with(line, " @@");
}

std::optional<std::string> trimmed_output(std::optional<std::string> out) {
  if (!out) return std::nullopt;
  std::string t(base::utf8::trim(*out));
  if (t.empty()) return std::nullopt;
  return t;
}

// git's own test for a binary file: a NUL among its first 8,000 bytes.
bool looks_binary(std::string_view head) {
  return head.substr(0, kBinaryProbeBytes).find('\0') != std::string_view::npos;
}

bool cancelled(const GitOptions& options) { return options.cancelled && options.cancelled(); }

// The start of an untracked file's content as git would add it (a regular file's
// bytes, a link's target), at most `limit` bytes, read in pieces so that a newer
// question or a quit stops it between two. Anything else (a FIFO, a device, a folder)
// is never read: a FIFO would wait for a writer that may never come.
struct ContentHead {
  std::string bytes;
  uint64_t size = 0;  // the whole content's
};
std::optional<ContentHead> untracked_head(const std::filesystem::path& file, size_t limit, const GitOptions& options) {
  std::error_code ec;
  const auto status = std::filesystem::symlink_status(file, ec);
  if (ec) return std::nullopt;
  if (std::filesystem::is_symlink(status)) {
    auto target = std::filesystem::read_symlink(file, ec);
    if (ec) return std::nullopt;
    ContentHead head{target.string(), target.string().size()};
    return head;
  }
  if (!std::filesystem::is_regular_file(status)) return std::nullopt;
  // Not blocking, not following: what was checked above may have been replaced since.
  const int fd = ::open(file.c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  if (fd < 0) return std::nullopt;
  struct stat st {};
  if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
    ::close(fd);
    return std::nullopt;
  }
  ContentHead head;
  head.size = static_cast<uint64_t>(st.st_size);
  head.bytes.resize(std::min<uint64_t>(limit, head.size));
  size_t got = 0;
  while (got < head.bytes.size() && !cancelled(options)) {
    const size_t piece = std::min<size_t>(head.bytes.size() - got, 256 * 1024);
    const ssize_t n = ::read(fd, head.bytes.data() + got, piece);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    got += static_cast<size_t>(n);
  }
  ::close(fd);
  head.bytes.resize(got);
  // A file that shrank while it was read is as long as what was there.
  if (got < std::min<uint64_t>(limit, head.size) && !cancelled(options)) head.size = got;
  return head;
}

uint32_t line_count(std::string_view text) {
  if (text.empty()) return 0;
  const auto n = static_cast<uint32_t>(std::count(text.begin(), text.end(), '\n'));
  return text.back() == '\n' ? n : n + 1;
}

// The untracked files under `folder` that git does not ignore, listed as added. No
// file is read: thousands of them, or a huge one, must not hold the list back; their
// lines are counted when their diff is read.
std::optional<GitRun> list_untracked(const std::filesystem::path& folder, std::vector<ReviewFile>& files,
                                     const GitOptions& options) {
  auto run = run_guarded_git(folder, {"ls-files", "--others", "--exclude-standard", "-z"}, options);
  if (!run || !run->ok()) return run;
  std::string_view out = run->out;
  while (!out.empty()) {
    const size_t end = std::min(out.find('\0'), out.size());
    std::string path(out.substr(0, end));
    out.remove_prefix(std::min(end + 1, out.size()));
    if (path.empty()) continue;
    ReviewFile file{std::move(path), 0, 0};
    file.untracked = true;
    file.counted = false;
    files.push_back(std::move(file));
  }
  return run;
}

// `text` up to the end of its `kDiffLineLimit`th line.
size_t line_limit_end(std::string_view text) {
  size_t at = 0;
  for (size_t n = 0; n < kDiffLineLimit; ++n) {
    const size_t nl = text.find('\n', at);
    if (nl == std::string_view::npos) return text.size();
    at = nl + 1;
  }
  return at;
}

// An untracked file's diff: its content as added lines, bounded.
FileDiff untracked_diff(const std::filesystem::path& folder, const ReviewFile& file, const GitOptions& options) {
  FileDiff out;
  const auto content = untracked_head(folder / file.path, kDiffByteLimit, options);
  if (!content || content->size == 0) {
    if (content) out.added = 0;
    return out;
  }
  if (looks_binary(content->bytes)) {
    out.lines.push_back({"Binary files /dev/null and b/" + base::utf8::lossy(file.path) + " differ", DiffLine::Context});
    out.added = 0;
    return out;
  }
  std::string_view text = content->bytes;
  bool cut = text.size() < content->size;
  if (const size_t end = line_limit_end(text); end < text.size()) {
    text = text.substr(0, end);
    cut = true;
  } else if (cut) {
    // Cut by size inside a line: that line is left out whole, unless it is the only one.
    if (const size_t nl = text.rfind('\n'); nl != std::string_view::npos) text = text.substr(0, nl + 1);
  }
  const uint32_t n = line_count(text);
  out.lines.reserve(n + 2);
  out.lines.push_back({n == 1 ? "@@ -0,0 +1 @@" : fmt::format("@@ -0,0 +1,{} @@", n), DiffLine::HunkHeader});
  for_each_line(text, [&](std::string_view line) { out.lines.push_back({base::utf8::lossy(line), DiffLine::Added}); });
  if (cut) {
    out.cut = DiffCut{n, text.size(), content->size};
  } else {
    if (text.back() != '\n') out.lines.push_back({"\\ No newline at end of file", DiffLine::Context});
    out.added = n;
  }
  return out;
}

}  // namespace

std::vector<ReviewFile> parse_numstat(std::string_view text) {
  std::vector<ReviewFile> files;
  size_t at = 0;
  // The field from `at` to the next NUL (or the end), and `at` past it.
  auto field = [&] {
    const size_t end = std::min(text.find('\0', at), text.size());
    std::string_view f = text.substr(at, end - at);
    at = end + 1;
    return f;
  };
  while (at < text.size()) {
    const size_t t1 = text.find('\t', at);
    if (t1 == std::string_view::npos) break;
    const size_t t2 = text.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) break;
    // Counts that run over a record's end are no record: read on after that end.
    if (const size_t nul = text.find('\0', at); nul < t2) {
      at = nul + 1;
      continue;
    }
    ReviewFile file{"", read_count(text.substr(at, t1 - at)), read_count(text.substr(t1 + 1, t2 - t1 - 1))};
    at = t2 + 1;
    if (at < text.size() && text[at] == '\0') {
      ++at;
      if (at >= text.size()) break;
      file.renamed_from = std::string(field());
      if (at >= text.size()) break;
    }
    file.path = std::string(field());
    if (file.path.empty()) continue;
    files.push_back(std::move(file));
  }
  return files;
}

ReviewList git_review(const std::filesystem::path& folder, const GitOptions& options) {
  ReviewList list;
  auto now = run_guarded_git(folder, {"diff", "--no-ext-diff", "--no-color", "--numstat", "-z", "HEAD"}, options);
  if (!now) return list;
  const bool no_commit = !now->ok() && missing_revision(folder, *now, "HEAD", options);
  if (!now->ok() && !no_commit) {
    // git's failure, never an empty or last-commit list.
    list.failure = now->failure;
    return list;
  }
  // A branch without commits has no changes against HEAD, only untracked files.
  if (!no_commit) list.files = parse_numstat(now->out);
  if (auto untracked = list_untracked(folder, list.files, options); untracked && !untracked->ok()) {
    list.files.clear();
    list.failure = untracked->failure;
    return list;
  }
  if (!list.files.empty() || no_commit) return list;
  auto last = run_guarded_git(folder, {"diff", "--no-ext-diff", "--no-color", "--numstat", "-z", "HEAD~1", "HEAD"}, options);
  if (!last) return list;
  if (!last->ok()) {
    if (!missing_revision(folder, *last, "HEAD~1", options)) list.failure = last->failure;
    return list;
  }
  list.files = parse_numstat(last->out);
  list.last_commit = !list.files.empty();
  return list;
}

std::vector<DiffLine> parse_unified_diff(std::string_view text) {
  std::vector<DiffLine> lines;
  // Lines still expected in the current hunk. Inside a hunk every line is content,
  // even a removed "--x" or an added "++y" that look like file headers.
  uint64_t old_left = 0, new_left = 0;
  for_each_line(text, [&](std::string_view line) {
    const bool in_hunk = old_left > 0 || new_left > 0;
    if (in_hunk) {
      const char c = line.empty() ? ' ' : line.front();
      switch (c) {
        case '+':
          lines.push_back({std::string(line.substr(1)), DiffLine::Added});
          if (new_left) --new_left;
          return;
        case '-':
          lines.push_back({std::string(line.substr(1)), DiffLine::Removed});
          if (old_left) --old_left;
          return;
        case '\\':  // "\ No newline at end of file" belongs to no side
          lines.push_back({std::string(line), DiffLine::Context});
          return;
        case ' ':
          lines.push_back({std::string(line.empty() ? line : line.substr(1)), DiffLine::Context});
          if (old_left) --old_left;
          if (new_left) --new_left;
          return;
        default:
          break;  // not content: a malformed count; read it as outside a hunk
      }
      old_left = new_left = 0;
    }
    static constexpr std::string_view kSkipped[] = {"+++",       "---",          "diff ",       "index ",
                                                    "new file",  "deleted file", "similarity ", "rename "};
    for (std::string_view prefix : kSkipped) {
      if (starts_with(line, prefix)) return;
    }
    if (starts_with(line, "@@")) {
      lines.push_back({std::string(line), DiffLine::HunkHeader});
      if (!hunk_counts(line, old_left, new_left)) old_left = new_left = 0;
      return;
    }
    if (line.empty()) {
      lines.push_back({"", DiffLine::Context});
      return;
    }
    switch (line.front()) {
      case ' ': lines.push_back({std::string(line.substr(1)), DiffLine::Context}); break;
      case '+': lines.push_back({std::string(line.substr(1)), DiffLine::Added}); break;
      case '-': lines.push_back({std::string(line.substr(1)), DiffLine::Removed}); break;
      default: lines.push_back({std::string(line), DiffLine::Context}); break;
    }
  });
  return lines;
}

FileDiff git_file_diff(const std::filesystem::path& folder, const ReviewFile& file, const GitOptions& options) {
  if (file.untracked) return untracked_diff(folder, file, options);
  std::vector<std::string> paths = {"--"};
  if (!file.renamed_from.empty()) paths.push_back(file.renamed_from);
  paths.push_back(file.path);
  // git is ended once it has printed more than a diff shows: a huge change is neither
  // held in memory nor waited for.
  GitOptions bounded = options;
  bounded.out_limit = kDiffByteLimit + 1;
  auto diff = [&](std::vector<std::string> args) {
    args.insert(args.begin(), {"diff", "--no-ext-diff", "--no-color", "--no-textconv", "-M"});
    args.insert(args.end(), paths.begin(), paths.end());
    return run_guarded_git(folder, std::move(args), bounded);
  };
  FileDiff out;
  auto run = diff({"HEAD"});
  bool last_commit = false;
  if (run && run->ok() && is_blank(run->out)) {
    run = diff({"HEAD~1", "HEAD"});
    last_commit = true;
  }
  if (!run) return out;
  if (!run->ok()) {
    // No change and no commit before the last: nothing to show, and nothing failed.
    if (last_commit && missing_revision(folder, *run, "HEAD~1", options)) return out;
    out.failure = run->failure;
    return out;
  }
  // Bounded as an untracked file's: the first lines of git's diff.
  std::string_view text = run->out;
  if (const size_t end = line_limit_end(text.substr(0, kDiffByteLimit)); end < text.size()) {
    size_t keep = end;
    if (end == std::min(text.size(), kDiffByteLimit)) {
      if (const size_t nl = text.substr(0, end).rfind('\n'); nl != std::string_view::npos) keep = nl + 1;
    }
    text = text.substr(0, keep);
    out.lines = parse_unified_diff(base::utf8::lossy(text));
    out.cut = DiffCut{out.lines.size(), text.size(), run->out.size()};
    return out;
  }
  out.lines = parse_unified_diff(base::utf8::lossy(text));
  return out;
}

std::vector<SplitRow> to_split_rows(const std::vector<DiffLine>& lines) {
  std::vector<SplitRow> rows;
  std::vector<std::string> removed, added;
  auto flush = [&] {
    const size_t n = std::max(removed.size(), added.size());
    for (size_t i = 0; i < n; ++i) {
      SplitRow row;
      if (i < removed.size()) row.left = removed[i];
      if (i < added.size()) row.right = added[i];
      row.left_changed = row.left.has_value();
      row.right_changed = row.right.has_value();
      rows.push_back(std::move(row));
    }
    removed.clear();
    added.clear();
  };
  for (const DiffLine& line : lines) {
    switch (line.kind) {
      case DiffLine::Removed: removed.push_back(line.text); break;
      case DiffLine::Added: added.push_back(line.text); break;
      case DiffLine::HunkHeader: {
        flush();
        SplitRow row;
        row.header = line.text;
        rows.push_back(std::move(row));
        break;
      }
      default: {
        flush();
        SplitRow row;
        row.left = line.text;
        row.right = line.text;
        rows.push_back(std::move(row));
        break;
      }
    }
  }
  flush();
  return rows;
}

std::string capture_git_status(const std::filesystem::path& folder, const GitOptions& options) {
  if (!trimmed_output(output_text(run_guarded_git(folder, {"rev-parse", "--is-inside-work-tree"}, options)))) return "";
  // The four queries are independent; running them side by side keeps the prompt's
  // start-up short in large repositories.
  auto ask = [&](std::vector<std::string> args) {
    // Deferred (run on get) when no thread can be started.
    return std::async(std::launch::async | std::launch::deferred, [&folder, &options, args = std::move(args)]() mutable {
      return trimmed_output(output_text(run_guarded_git(folder, std::move(args), options)));
    });
  };
  auto branch_run = ask({"branch", "--show-current"});
  auto stat_run = ask({"diff", "--no-ext-diff", "--no-color", "--shortstat", "HEAD"});
  auto log_run = ask({"log", "--oneline", "-5"});
  auto status_run = ask({"status", "--short"});
  const auto branch = branch_run.get();
  const auto stat = stat_run.get();
  const auto log = log_run.get();
  const auto status = status_run.get();

  std::string text = "<git-status>\n";
  if (branch) text += fmt::format("브랜치: {}\n", *branch);
  if (stat) {
    text += fmt::format("커밋되지 않은 변경: {}\n", *stat);
  } else if (!status) {
    text += "커밋되지 않은 변경: 없음\n";
  } else {
    text += "커밋되지 않은 변경 있음\n";
  }
  if (log) {
    text += "최근 커밋:\n";
    for_each_line(*log, [&](std::string_view line) { text += fmt::format("  {}\n", line); });
  }
  text += "</git-status>";
  return text;
}

}  // namespace brackwin_core::state
