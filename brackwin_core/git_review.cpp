#include "brackwin_core/git_review.h"

#include <fmt/format.h>

#include <charconv>
#include <future>
#include <map>
#include <mutex>

#include "base/child_env.h"
#include "base/process.h"
#include "base/utf8.h"

namespace brackwin_core::state {
namespace {

// Runs git in `folder`; nullopt when it could not start, failed or timed out.
std::optional<std::string> run_git_now(const std::filesystem::path& folder, std::vector<std::string> args,
                                       const GitOptions& options) {
  std::vector<std::string> argv = {"git", "-c", "core.fsmonitor=false", "-C", folder.string()};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  base::process::Command command(std::move(argv));
  command.stdin_mode = base::process::Stdio::Null;
  command.stdout_mode = base::process::Stdio::Pipe;
  command.stderr_mode = base::process::Stdio::Null;
  auto out = base::process::run(command, options.timeout);
  if (!out.ok() || out->timed_out || !out->status.success()) return std::nullopt;
  return base::utf8::lossy(out->out);
}

// The same question asked again while git is still answering it (two windows, or a
// view and its tick, reading the same project) waits for that answer instead of
// starting a second git.
class GitRuns {
 public:
  std::optional<std::string> run(const std::filesystem::path& folder, std::vector<std::string> args,
                                 const GitOptions& options) {
    std::string key = folder.string();
    for (const auto& a : args) key += '\0' + a;
    key += '\0' + std::to_string(options.timeout.count());
    std::promise<std::optional<std::string>> answer;
    {
      std::unique_lock lock(mutex_);
      if (auto it = running_.find(key); it != running_.end()) {
        auto shared = it->second;
        lock.unlock();
        return shared.get();
      }
      running_.emplace(key, answer.get_future().share());
    }
    std::optional<std::string> out;
    try {
      out = run_git_now(folder, std::move(args), options);
    } catch (...) {
      out.reset();
    }
    answer.set_value(out);
    std::lock_guard lock(mutex_);
    running_.erase(key);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_future<std::optional<std::string>>> running_;
};

GitRuns& git_runs() {
  static GitRuns* runs = new GitRuns();
  return *runs;
}

// Runs git in `folder` unless it is plainly not in a repository; one run for the same
// question in flight.
std::optional<std::string> run_git(const std::filesystem::path& folder, std::vector<std::string> args,
                                   const GitOptions& options) {
  if (!in_git_work_tree(folder)) return std::nullopt;
  return git_runs().run(folder, std::move(args), options);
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

}  // namespace

bool in_git_work_tree(const std::filesystem::path& folder) {
  // A repository named by the environment is git's to find.
  if (base::process::child_getenv("GIT_DIR")) return true;
  std::error_code ec;
  std::filesystem::path dir = std::filesystem::absolute(folder, ec);
  if (ec) return true;
  while (true) {
    // A folder (a repository) or a file (a linked work tree, a submodule).
    if (std::filesystem::exists(dir / ".git", ec)) return true;
    if (!dir.has_relative_path()) return false;
    dir = dir.parent_path();
  }
}

std::vector<ReviewFile> parse_numstat(std::string_view text) {
  std::vector<ReviewFile> files;
  for_each_line(text, [&](std::string_view line) {
    const size_t t1 = line.find('\t');
    if (t1 == std::string_view::npos) return;
    const size_t t2 = line.find('\t', t1 + 1);
    if (t2 == std::string_view::npos) return;
    const std::string_view path = base::utf8::trim(line.substr(t2 + 1));
    if (path.empty()) return;
    files.push_back(ReviewFile{std::string(path), read_count(line.substr(0, t1)),
                               read_count(line.substr(t1 + 1, t2 - t1 - 1))});
  });
  return files;
}

std::vector<ReviewFile> git_review(const std::filesystem::path& folder, const GitOptions& options) {
  if (auto a = run_git(folder, {"diff", "--no-ext-diff", "--numstat", "HEAD"}, options)) {
    auto files = parse_numstat(*a);
    if (!files.empty()) return files;
  }
  if (auto b = run_git(folder, {"diff", "--no-ext-diff", "--numstat", "HEAD~1", "HEAD"}, options)) {
    return parse_numstat(*b);
  }
  return {};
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

std::vector<DiffLine> git_file_diff(const std::filesystem::path& folder, std::string_view path,
                                    const GitOptions& options) {
  auto c = run_git(folder, {"diff", "--no-ext-diff", "--no-textconv", "HEAD", "--", std::string(path)}, options);
  if (!c || is_blank(*c)) {
    c = run_git(folder, {"diff", "--no-ext-diff", "--no-textconv", "HEAD~1", "HEAD", "--", std::string(path)}, options);
  }
  return c ? parse_unified_diff(*c) : std::vector<DiffLine>{};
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
  if (!trimmed_output(run_git(folder, {"rev-parse", "--is-inside-work-tree"}, options))) return "";
  // The four queries are independent; running them side by side keeps the prompt's
  // start-up short in large repositories.
  auto ask = [&](std::vector<std::string> args) {
    // Deferred (run on get) when no thread can be started.
    return std::async(std::launch::async | std::launch::deferred, [&folder, &options, args = std::move(args)]() mutable {
      return trimmed_output(run_git(folder, std::move(args), options));
    });
  };
  auto branch_run = ask({"branch", "--show-current"});
  auto stat_run = ask({"diff", "--no-ext-diff", "--shortstat", "HEAD"});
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
