#include "brackwin_core/git_runner.h"

#include <fmt/format.h>

#include <algorithm>
#include <charconv>
#include <future>
#include <map>
#include <mutex>
#include <string_view>

#include <sys/stat.h>

#include "base/child_env.h"
#include "base/process.h"
#include "base/utf8.h"

namespace brackwin_core::state {
namespace {

std::string first_line(std::string_view text) {
  text = base::utf8::trim(text);
  return base::utf8::lossy(base::utf8::trim(text.substr(0, text.find('\n'))));
}

// What git says when a read needed an object that only a fetch would bring.
constexpr std::string_view kLazyFetchRefused = "lazy fetching disabled";

GitRun run_git_now(const std::filesystem::path& folder, std::vector<std::string> args, const GitOptions& options,
                   const base::process::EnvVars& env = {}) {
  // Paths given to git are names, never patterns or pathspec magic.
  std::vector<std::string> argv = {"git", "--literal-pathspecs", "-c", "core.fsmonitor=false", "-C", folder.string()};
  argv.insert(argv.end(), std::make_move_iterator(args.begin()), std::make_move_iterator(args.end()));
  base::process::Command command(std::move(argv));
  for (const auto& [name, value] : env) command.env.emplace_back(name, value);
  command.stdin_mode = base::process::Stdio::Null;
  command.stdout_mode = base::process::Stdio::Pipe;
  command.stderr_mode = base::process::Stdio::Pipe;
  auto out = base::process::run(command, base::process::RunBounds{options.timeout, options.cancelled, options.out_limit});
  GitRun run;
  if (!out.ok()) {
    run.failure = GitFailure{GitFailure::NotStarted, out.error().chain()};
  } else if (out->cancelled) {
    run.failure = GitFailure{GitFailure::Cancelled, ""};
  } else if (out->cut) {
    // Ended on purpose once the reader had all it shows: what came is the answer.
    run.cut = true;
    run.out = std::move(out->out);
  } else if (out->timed_out) {
    run.failure = GitFailure{GitFailure::TimedOut, ""};
  } else if (!out->status.success() && out->err.find(kLazyFetchRefused) != std::string::npos) {
    run.failure = GitFailure{GitFailure::AbsentObjects, ""};
  } else if (!out->status.success()) {
    std::string message = first_line(out->err);
    run.quiet = message.empty();
    if (message.empty()) {
      message = out->status.signal ? fmt::format("signal {}", out->status.signal)
                                   : fmt::format("exit status {}", out->status.code);
    }
    run.failure = GitFailure{GitFailure::Failed, std::move(message)};
  } else {
    run.out = std::move(out->out);
  }
  return run;
}

// The settings that name a program git would run for one of the drivers that a path's
// attributes pick: a clean or smudge filter, a long-running filter process, a diff
// command and a text conversion.
bool names_a_driver_program(std::string_view section, std::string_view name) {
  if (section == "filter") return name == "clean" || name == "smudge" || name == "process";
  if (section == "diff") return name == "command" || name == "textconv";
  return false;
}

// Reads `git config --list --show-scope -z` ("scope\0key\nvalue\0" per setting, a key
// without a value "scope\0key\0") into the settings that keep a folder's own drivers
// from running: every driver program its own configuration (local or worktree scope,
// with what that includes) names is set back to what the user's configuration says, or
// to nothing; a filter it declares required is no longer required, since a filter that
// does not run must not fail the read.
base::process::EnvVars driver_overrides(std::string_view listing) {
  std::map<std::string, std::optional<std::string>> trusted;  // key -> the user's last value
  std::vector<std::string> untrusted;
  size_t at = 0;
  auto field = [&] {
    const size_t end = std::min(listing.find('\0', at), listing.size());
    std::string_view f = listing.substr(at, end - at);
    at = end + 1;
    return f;
  };
  while (at < listing.size()) {
    const std::string_view scope = field();
    if (at >= listing.size()) break;
    const std::string_view entry = field();
    const size_t nl = entry.find('\n');
    const std::string key(entry.substr(0, nl));
    // section.name or section.subsection.name; section and name come lower-cased.
    const size_t first = key.find('.'), last = key.rfind('.');
    if (first == std::string::npos) continue;
    const std::string_view section = std::string_view(key).substr(0, first);
    const std::string_view name = std::string_view(key).substr(last + 1);
    const bool program = names_a_driver_program(section, name);
    const bool required = section == "filter" && name == "required";
    if (!program && !required) continue;
    if (scope == "local" || scope == "worktree") {
      untrusted.push_back(key);
    } else {
      trusted[key] = nl == std::string_view::npos ? std::nullopt : std::optional<std::string>(entry.substr(nl + 1));
    }
  }
  base::process::EnvVars out;
  std::sort(untrusted.begin(), untrusted.end());
  untrusted.erase(std::unique(untrusted.begin(), untrusted.end()), untrusted.end());
  for (const auto& key : untrusted) {
    const bool required = key.ends_with(".required");
    std::string value = required ? "false" : "";
    if (auto it = trusted.find(key); it != trusted.end() && it->second) value = *it->second;
    out.emplace_back(key, std::move(value));
  }
  return out;
}

// Settings every read runs with, whatever the folder configures. A submodule's own
// configuration (its filters, its fsmonitor) is not among the folder's settings that
// `driver_overrides` switches off, so reads never look into a submodule's work tree
// (they still see which commit it is at), and never recurse into one. No transport is
// allowed at all: a read never needs one, and any fetch it would start (a partial clone's
// absent object) must fail rather than reach out.
const base::process::EnvVars kFixedSettings = {
    {"core.hooksPath", "/dev/null"}, {"log.showSignature", "false"},       {"diff.ignoreSubmodules", "dirty"},
    {"submodule.recurse", "false"},  {"status.submoduleSummary", "false"}, {"protocol.allow", "never"},
};

// What a folder's git reads run with so that nothing the folder itself configures runs
// a program: no hooks (an index refreshed by a read would call one), no optional index
// writes at all, no signature checks, and its own drivers switched off (`driver_overrides`).
// Given as git's environment-borne settings, which take any key whole, whatever
// characters a driver's name holds, and which sub-gits inherit.
class ReadGuards {
 public:
  // The settings for a read of `folder`; `failed` set (and nothing cached) when its
  // configuration could not be listed: the read must then not run unguarded.
  base::process::EnvVars for_folder(const std::filesystem::path& folder, const GitOptions& options,
                                    std::optional<GitRun>& failed) {
    const auto stamp = config_stamp(folder);
    if (stamp) {
      std::lock_guard lock(mutex_);
      if (auto it = cache_.find(folder.string()); it != cache_.end() && it->second.first == *stamp) return it->second.second;
    }
    // No optional index writes, no lazy fetch of an object a partial clone lacks (its
    // remote and the transport or credential helpers it names are the repository's
    // choice), and never a prompt for credentials.
    base::process::EnvVars fixed = {
        {"GIT_OPTIONAL_LOCKS", "0"}, {"GIT_NO_LAZY_FETCH", "1"}, {"GIT_TERMINAL_PROMPT", "0"}};
    auto listing = run_git_now(folder, {"config", "--list", "--show-scope", "-z"}, options, with_settings(fixed, {}));
    if (!listing.ok()) {
      failed = std::move(listing);
      return {};
    }
    auto overrides = driver_overrides(listing.out);
    overrides.insert(overrides.begin(), kFixedSettings.begin(), kFixedSettings.end());
    auto env = with_settings(std::move(fixed), overrides);
    using namespace std::string_view_literals;
    // Files the folder's configuration includes change without it: asked every time.
    const bool includes = listing.out.find("local\0include"sv) != std::string::npos ||
                          listing.out.find("worktree\0include"sv) != std::string::npos;
    if (stamp && !includes) {
      std::lock_guard lock(mutex_);
      if (cache_.size() > 64) cache_.clear();
      cache_[folder.string()] = {*stamp, env};
    }
    return env;
  }

 private:
  // git's numbered environment settings, after any the user's environment already gives.
  static base::process::EnvVars with_settings(base::process::EnvVars env, const base::process::EnvVars& settings) {
    size_t first = 0;
    if (auto count = base::process::child_getenv("GIT_CONFIG_COUNT")) {
      auto [p, ec] = std::from_chars(count->data(), count->data() + count->size(), first);
      if (ec != std::errc()) first = 0;
    }
    for (size_t i = 0; i < settings.size(); ++i) {
      env.emplace_back(fmt::format("GIT_CONFIG_KEY_{}", first + i), settings[i].first);
      env.emplace_back(fmt::format("GIT_CONFIG_VALUE_{}", first + i), settings[i].second);
    }
    if (!settings.empty()) env.emplace_back("GIT_CONFIG_COUNT", std::to_string(first + settings.size()));
    return env;
  }

  static std::string file_stamp(const std::filesystem::path& file) {
    struct stat st {};
    if (file.empty() || ::stat(file.c_str(), &st) != 0) return "|-";
    return fmt::format("|{}.{}:{}", st.st_mtim.tv_sec, st.st_mtim.tv_nsec, st.st_size);
  }

  // When the folder's configuration files were last changed, as far as a plain ".git"
  // folder above it tells; none (ask every time) for a linked work tree or a
  // repository named by the environment.
  static std::optional<std::string> config_stamp(const std::filesystem::path& folder) {
    if (base::process::child_getenv("GIT_DIR")) return std::nullopt;
    // The user's own drivers may change too.
    std::string stamp;
    const auto home = base::process::child_getenv("HOME").value_or("");
    const auto xdg = base::process::child_getenv("XDG_CONFIG_HOME").value_or(home + "/.config");
    for (const std::string& file : {base::process::child_getenv("GIT_CONFIG_GLOBAL").value_or(""), home + "/.gitconfig",
                                    xdg + "/git/config"}) {
      stamp += file_stamp(file);
    }
    std::error_code ec;
    std::filesystem::path dir = std::filesystem::absolute(folder, ec);
    if (ec) return std::nullopt;
    while (true) {
      const auto git = dir / ".git";
      if (std::filesystem::is_directory(git, ec)) {
        stamp += git.string();
        for (const char* name : {"config", "config.worktree"}) stamp += file_stamp(git / name);
        return stamp;
      }
      if (std::filesystem::exists(git, ec) || !dir.has_relative_path()) return std::nullopt;
      dir = dir.parent_path();
    }
  }

  std::mutex mutex_;
  std::map<std::string, std::pair<std::string, base::process::EnvVars>> cache_;
};

ReadGuards& read_guards() {
  static ReadGuards* guards = new ReadGuards();
  return *guards;
}

// The same question asked again while git is still answering it (two windows, or a
// view and its tick, reading the same project) waits for that answer instead of
// starting a second git.
class GitRuns {
 public:
  GitRun run(const std::filesystem::path& folder, std::vector<std::string> args, const GitOptions& options,
             const base::process::EnvVars& env) {
    std::string key = folder.string();
    for (const auto& [name, value] : env) key += '\0' + name + '=' + value;
    for (const auto& a : args) key += '\0' + a;
    key += '\0' + std::to_string(options.timeout.count()) + '\0' + std::to_string(options.out_limit);
    std::promise<GitRun> answer;
    while (true) {
      std::unique_lock lock(mutex_);
      auto it = running_.find(key);
      if (it == running_.end()) {
        running_.emplace(key, answer.get_future().share());
        break;
      }
      auto shared = it->second;
      lock.unlock();
      GitRun got = shared.get();
      // The run it joined was ended for the caller that started it; one that still wants
      // the answer asks again.
      const bool dropped = got.failure && got.failure->kind == GitFailure::Cancelled;
      if (!dropped || (options.cancelled && options.cancelled())) return got;
    }
    GitRun out;
    try {
      out = run_git_now(folder, std::move(args), options, env);
    } catch (const std::exception& e) {
      out.failure = GitFailure{GitFailure::NotStarted, e.what()};
    }
    {
      // Gone from the list before the waiters wake, so that one asking again starts a run.
      std::lock_guard lock(mutex_);
      running_.erase(key);
    }
    answer.set_value(out);
    return out;
  }

 private:
  std::mutex mutex_;
  std::map<std::string, std::shared_future<GitRun>> running_;
};

GitRuns& git_runs() {
  static GitRuns* runs = new GitRuns();
  return *runs;
}

// Runs git in `folder`; nullopt when it is plainly not in a repository. One run for
// the same question in flight.
std::optional<GitRun> run_git(const std::filesystem::path& folder, std::vector<std::string> args,
                              const GitOptions& options) {
  if (!in_git_work_tree(folder)) return std::nullopt;
  std::optional<GitRun> failed;
  auto env = read_guards().for_folder(folder, options, failed);
  if (failed) return failed;
  return git_runs().run(folder, std::move(args), options, env);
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

std::optional<GitRun> run_guarded_git(const std::filesystem::path& folder, std::vector<std::string> args,
                                      const GitOptions& options) {
  return run_git(folder, std::move(args), options);
}

}  // namespace brackwin_core::state
