#include "base/walk.h"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <deque>
#include <optional>
#include <algorithm>
#include <memory>
#include <string>
#include <vector>

#include "base/detail/gitignore.h"
#include "base/file_io.h"
#include "base/unique_fd.h"

namespace base {

namespace fs = std::filesystem;
using detail::IgnoreList;
using detail::IgnoreVerdict;

WalkOptions WalkOptions::file_tree() {
  WalkOptions o;
  o.include_hidden = true;
  o.git_rules_outside_repo = false;
  o.global_excludes = false;
  o.parent_ignores = false;
  o.breadth_first = true;
  return o;
}

WalkOptions WalkOptions::search() { return WalkOptions{}; }

WalkOptions WalkOptions::structural() {
  WalkOptions o;
  o.include_hidden = false;
  return o;
}

namespace {

// Reads a whole regular file; nothing when it cannot be read or is not a regular file.
// Opening never blocks (a FIFO planted as an ignore file would otherwise hang the walk),
// and with `follow_links` false a symbolic link is refused, as git refuses in-tree
// ignore files that are links.
std::optional<std::string> read_regular_file(int dir_fd, const std::string& path, bool follow_links) {
  Result<std::string> bytes = Error("unread");
  if (follow_links) {
    UniqueFd fd(::openat(dir_fd, path.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK));
    struct stat st;
    if (fd && ::fstat(fd.get(), &st) == 0 && S_ISREG(st.st_mode)) bytes = read_whole_fd(fd.get());
  } else {
    bytes = read_file_at(dir_fd, path);
  }
  if (!bytes.ok()) return std::nullopt;
  return std::move(bytes).value();
}

std::optional<std::string> read_in_tree_file(const std::string& path) { return read_regular_file(AT_FDCWD, path, false); }
// An ignore file of a listed directory, looked up in that directory's descriptor.
std::optional<std::string> read_in_tree_file(int dir_fd, const char* name) {
  return read_regular_file(dir_fd, name, false);
}
std::optional<std::string> read_user_file(const std::string& path) { return read_regular_file(AT_FDCWD, path, true); }

std::string env_or_empty(const char* name) {
  const char* v = std::getenv(name);
  return v ? std::string(v) : std::string();
}

std::string lower_ascii(std::string_view s) {
  std::string out(s);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c - 'A' + 'a');
  }
  return out;
}

std::string_view trim_ws(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t' || s.back() == '\r')) s.remove_suffix(1);
  return s;
}

// A git configuration value: quotes removed, escapes resolved, a comment after it
// dropped, outer blanks trimmed.
std::string parse_config_value(std::string_view v) {
  std::string out;
  bool quoted = false;
  size_t keep = 0;  // length of `out` up to the last character that is not a blank outside quotes
  v = trim_ws(v);
  for (size_t i = 0; i < v.size(); ++i) {
    char c = v[i];
    if (c == '"') {
      quoted = !quoted;
      keep = out.size();
      continue;
    }
    if (!quoted && (c == '#' || c == ';')) break;
    if (c == '\\' && i + 1 < v.size()) {
      char n = v[++i];
      out += n == 'n' ? '\n' : n == 't' ? '\t' : n == 'b' ? '\b' : n;
      keep = out.size();
      continue;
    }
    out += c;
    if (quoted || (c != ' ' && c != '\t')) keep = out.size();
  }
  out.resize(keep);
  return out;
}

// Applies one git configuration file: the last `core.excludesFile` in it replaces `value`.
void read_excludes_setting(const std::string& path, std::optional<std::string>& value) {
  auto text = read_user_file(path);
  if (!text) return;
  std::string_view rest = *text;
  bool in_core = false;
  while (!rest.empty()) {
    size_t nl = rest.find('\n');
    std::string_view line = trim_ws(rest.substr(0, nl));
    rest.remove_prefix(nl == std::string_view::npos ? rest.size() : nl + 1);
    if (!line.empty() && line[0] == '[') {
      size_t close = line.find(']');
      if (close == std::string_view::npos) continue;
      std::string_view section = trim_ws(line.substr(1, close - 1));
      in_core = lower_ascii(section) == "core";  // `[core "x"]` is another section
      line = trim_ws(line.substr(close + 1));
    }
    if (!in_core || line.empty() || line[0] == '#' || line[0] == ';') continue;
    size_t eq = line.find('=');
    if (eq == std::string_view::npos) continue;
    if (lower_ascii(trim_ws(line.substr(0, eq))) != "excludesfile") continue;
    value = parse_config_value(line.substr(eq + 1));
  }
}

struct Repo {
  size_t base_len = 0;  // length of the repository directory's path plus one for "/"
  IgnoreList exclude;
};

struct Frame {
  size_t base_len = 0;
  int repo = -1;
  int parent = -1;  // the frame of the nearest ancestor that has one, -1 for none
  IgnoreList ignore;
  IgnoreList gitignore;
};

// A directory the breadth-first walk has reported and will list later.
struct Pending {
  std::string path;
  int frame = -1;  // the frame its entries are judged under until its own is read
  size_t depth = 0;
};

struct Listed {
  size_t name_off;
  size_t name_len;
  unsigned char d_type;
};

class Walker {
 public:
  Walker(const WalkOptions& o, const WalkVisitor& v) : opts_(o), visit_(v) {}

  // Walks the directory open at `root_fd`, whose path is `root`.
  void run(int root_fd, const fs::path& root) {
    std::error_code ec;
    fs::path abs = fs::absolute(root, ec).lexically_normal();
    if (ec) return;
    path_ = abs.native();
    while (path_.size() > 1 && path_.back() == '/') path_.pop_back();
    if (path_ == "/") path_.clear();
    root_base_ = path_.size() + 1;

    if (opts_.parent_ignores) push_ancestors();
    if (opts_.global_excludes) {
      if (auto file = git_global_excludes_file()) {
        if (auto text = read_user_file(file->native())) global_ = IgnoreList::parse(*text);
      }
    }
    UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    if (!dir) return;
    if (opts_.breadth_first) {
      walk_breadth_first(dir.get());
    } else {
      walk_dir(dir.get(), 0);
    }
  }

 private:
  // The frames of the root's ancestors, outermost first, and the repository the root
  // lies in when one of them holds `.git`.
  void push_ancestors() {
    std::vector<size_t> ends;  // lengths of each ancestor's path
    for (size_t i = 0; i < path_.size(); ++i) {
      if (path_[i] == '/') ends.push_back(i);
    }
    for (size_t end : ends) {
      std::string prefix = end == 0 ? std::string() : path_.substr(0, end);
      Frame f;
      f.base_len = end + 1;
      f.repo = top_ < 0 ? -1 : frames_[static_cast<size_t>(top_)].repo;
      f.parent = top_;
      struct stat st;
      std::string git = prefix + "/.git";
      if (::lstat(git.c_str(), &st) == 0) f.repo = add_repo(prefix, S_ISDIR(st.st_mode));
      if (auto t = read_in_tree_file(prefix + "/.ignore")) f.ignore = IgnoreList::parse(*t);
      if (auto t = read_in_tree_file(prefix + "/.gitignore")) f.gitignore = IgnoreList::parse(*t);
      frames_.push_back(std::move(f));
      top_ = static_cast<int>(frames_.size()) - 1;
    }
  }

  int add_repo(const std::string& dir, bool git_is_dir) {
    Repo r;
    r.base_len = dir.size() + 1;
    if (git_is_dir) {
      if (auto t = read_user_file(dir + "/.git/info/exclude")) r.exclude = IgnoreList::parse(*t);
    }
    repos_.push_back(std::move(r));
    return static_cast<int>(repos_.size()) - 1;
  }

  bool git_rules_apply(const Frame& f, int repo) const {
    if (repo >= 0) return f.base_len >= repos_[static_cast<size_t>(repo)].base_len;
    return opts_.git_rules_outside_repo;
  }

  bool ignored(std::string_view name, bool is_dir) const {
    std::string_view full = path_;
    int repo = top_ < 0 ? -1 : frames_[static_cast<size_t>(top_)].repo;
    for (int i = top_; i >= 0; i = frames_[static_cast<size_t>(i)].parent) {
      const Frame& f = frames_[static_cast<size_t>(i)];
      std::string_view rel = full.substr(f.base_len);
      IgnoreVerdict v = f.ignore.match(rel, name, is_dir);
      if (v == IgnoreVerdict::None && git_rules_apply(f, repo)) v = f.gitignore.match(rel, name, is_dir);
      if (v != IgnoreVerdict::None) return v == IgnoreVerdict::Ignore;
    }
    size_t anchor = root_base_;
    if (repo >= 0) {
      const Repo& r = repos_[static_cast<size_t>(repo)];
      anchor = r.base_len;
      IgnoreVerdict v = r.exclude.match(full.substr(anchor), name, is_dir);
      if (v != IgnoreVerdict::None) return v == IgnoreVerdict::Ignore;
    } else if (!opts_.git_rules_outside_repo) {
      return false;
    }
    if (!global_.empty() && full.size() >= anchor) {
      return global_.match(full.substr(anchor), name, is_dir) == IgnoreVerdict::Ignore;
    }
    return false;
  }

  // The type of the entry `name` of the directory open at `dir_fd`.
  WalkType type_of(int dir_fd, const char* name, unsigned char d_type) const {
    switch (d_type) {
      case DT_REG: return WalkType::File;
      case DT_DIR: return WalkType::Dir;
      case DT_LNK: return WalkType::Symlink;
      case DT_UNKNOWN: {
        struct stat st;
        if (::fstatat(dir_fd, name, &st, AT_SYMLINK_NOFOLLOW) != 0) return WalkType::Other;
        if (S_ISREG(st.st_mode)) return WalkType::File;
        if (S_ISDIR(st.st_mode)) return WalkType::Dir;
        if (S_ISLNK(st.st_mode)) return WalkType::Symlink;
        return WalkType::Other;
      }
      default: return WalkType::Other;
    }
  }

  // The names in the directory open at `dir_fd`, "." and ".." left out; in byte order
  // when `sorted`, else in the order the file system gives.
  void list_dir(int dir_fd, bool sorted, std::string& names, std::vector<Listed>& listed) const {
    // The listing gets a descriptor of its own; `dir_fd` stays open for the entries.
    DIR* d = ::fdopendir(::fcntl(dir_fd, F_DUPFD_CLOEXEC, 0));
    if (!d) return;
    while (dirent* e = ::readdir(d)) {
      const char* n = e->d_name;
      if (n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0))) continue;
      size_t len = std::strlen(n);
      listed.push_back(Listed{names.size(), len, e->d_type});
      names.append(n, len);
    }
    ::closedir(d);
    if (!sorted) return;
    std::sort(listed.begin(), listed.end(), [&](const Listed& a, const Listed& b) {
      return std::string_view(names.data() + a.name_off, a.name_len) <
             std::string_view(names.data() + b.name_off, b.name_len);
    });
  }

  // Reads the ignore rules and the repository mark of the listed directory `path_` and
  // makes them the innermost frame. A directory that brings neither gets no frame of
  // its own (its parent's answers are the same), so a wide walk keeps few frames.
  // Returns whether a frame was pushed.
  bool push_frame(int dir_fd, const std::string& names, const std::vector<Listed>& listed) {
    Frame f;
    f.base_len = path_.size() + 1;
    f.repo = top_ < 0 ? -1 : frames_[static_cast<size_t>(top_)].repo;
    f.parent = top_;
    bool has_ignore = false, has_gitignore = false, new_repo = false;
    for (const Listed& l : listed) {
      std::string_view n(names.data() + l.name_off, l.name_len);
      if (n == ".git") {
        WalkType t = type_of(dir_fd, ".git", l.d_type);
        f.repo = add_repo(path_, t == WalkType::Dir);
        new_repo = true;
      } else if (n == ".ignore") {
        has_ignore = true;
      } else if (n == ".gitignore") {
        has_gitignore = true;
      }
    }
    if (has_ignore) {
      if (auto t = read_in_tree_file(dir_fd, ".ignore")) f.ignore = IgnoreList::parse(*t);
    }
    if (has_gitignore && (f.repo >= 0 || opts_.git_rules_outside_repo)) {
      if (auto t = read_in_tree_file(dir_fd, ".gitignore")) f.gitignore = IgnoreList::parse(*t);
    }
    if (!new_repo && f.ignore.empty() && f.gitignore.empty()) return false;
    frames_.push_back(std::move(f));
    top_ = static_cast<int>(frames_.size()) - 1;
    return true;
  }

  // Reports the entry `n` of the directory open at `dir_fd` (whose path is `path_`)
  // unless it is ignored. Returns its type when it was reported and the walk goes on;
  // `path_` then names the entry.
  std::optional<WalkType> report(int dir_fd, std::string_view n, unsigned char d_type, size_t depth) {
    if (!opts_.include_hidden && n[0] == '.') return std::nullopt;
    const size_t dir_len = path_.size();
    path_ += '/';
    path_.append(n);
    const char* name = path_.c_str() + dir_len + 1;
    WalkType type = type_of(dir_fd, name, d_type);
    if ((type == WalkType::Dir && n == ".git") || ignored(n, type == WalkType::Dir)) return std::nullopt;
    WalkEntry e;
    e.path = path_;
    e.rel = std::string_view(path_).substr(root_base_);
    e.name = std::string_view(path_).substr(dir_len + 1);
    e.depth = depth;
    e.type = type;
    e.dir_fd = dir_fd;
    if (!visit_(e)) {
      stopped_ = true;
      return std::nullopt;
    }
    return type;
  }

  // Lists the directory open at `dir_fd`, whose path is `path_`, and walks its entries.
  // Subdirectories are opened from it without following links, so a directory renamed
  // or replaced by a link during the walk can never lead it outside its root.
  void walk_dir(int dir_fd, size_t depth) {
    const size_t dir_len = path_.size();
    std::string names;
    std::vector<Listed> listed;
    list_dir(dir_fd, false, names, listed);
    const int outer = top_;
    const bool pushed = push_frame(dir_fd, names, listed);

    for (const Listed& l : listed) {
      std::string_view n(names.data() + l.name_off, l.name_len);
      const auto type = report(dir_fd, n, l.d_type, depth);
      if (type == WalkType::Dir) {
        UniqueFd sub(::openat(dir_fd, path_.c_str() + dir_len + 1, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
        if (sub) walk_dir(sub.get(), depth + 1);
      }
      path_.resize(dir_len);
      if (stopped_) break;
    }
    if (pushed) frames_.pop_back();
    top_ = outer;
  }

  // Opens the directory at `rel` below the root one component at a time, never
  // following a link, so a folder swapped for a link since it was listed is not
  // entered and the walk stays inside its root.
  static UniqueFd open_below(int root_fd, std::string_view rel) {
    UniqueFd dir(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0));
    std::string part;
    while (dir && !rel.empty()) {
      const size_t slash = rel.find('/');
      part.assign(rel.substr(0, slash));
      rel.remove_prefix(slash == std::string_view::npos ? rel.size() : slash + 1);
      dir = UniqueFd(::openat(dir.get(), part.c_str(), O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC));
    }
    return dir;
  }

  // Every directory's entries before any deeper ones: a visitor that stops early keeps
  // the shallowest entries. Siblings come in byte order. Frames of listed directories
  // stay until the walk ends, since their descendants are listed later.
  void walk_breadth_first(int root_fd) {
    std::deque<Pending> queue;
    queue.push_back(Pending{path_, top_, 0});
    std::string names;
    std::vector<Listed> listed;
    while (!queue.empty() && !stopped_) {
      Pending p = std::move(queue.front());
      queue.pop_front();
      path_ = std::move(p.path);
      top_ = p.frame;
      const std::string_view rel = path_.size() >= root_base_ ? std::string_view(path_).substr(root_base_) : "";
      UniqueFd dir = p.depth == 0 ? UniqueFd(::fcntl(root_fd, F_DUPFD_CLOEXEC, 0)) : open_below(root_fd, rel);
      if (!dir) continue;
      names.clear();
      listed.clear();
      list_dir(dir.get(), true, names, listed);
      push_frame(dir.get(), names, listed);
      const size_t dir_len = path_.size();
      for (const Listed& l : listed) {
        std::string_view n(names.data() + l.name_off, l.name_len);
        if (report(dir.get(), n, l.d_type, p.depth) == WalkType::Dir) queue.push_back(Pending{path_, top_, p.depth + 1});
        path_.resize(dir_len);
        if (stopped_) break;
      }
    }
  }

  const WalkOptions& opts_;
  const WalkVisitor& visit_;
  std::string path_;  // the path being visited; "" stands for "/"
  size_t root_base_ = 0;
  // Frames of the ignore rules; `top_` is the innermost one in force, -1 for none.
  std::vector<Frame> frames_;
  int top_ = -1;
  std::vector<Repo> repos_;
  IgnoreList global_;
  bool stopped_ = false;
};

}  // namespace

void walk(const fs::path& root, const WalkOptions& options, const WalkVisitor& visit) {
  UniqueFd fd(::open(root.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
  if (!fd) return;
  walk(fd.get(), root, options, visit);
}

void walk(int root_fd, const fs::path& root, const WalkOptions& options, const WalkVisitor& visit) {
  Walker w(options, visit);
  w.run(root_fd, root);
}

Result<std::string> read_entry(const WalkEntry& entry) {
  return read_file_at(entry.dir_fd, std::string(entry.name));
}

std::optional<fs::path> git_global_excludes_file() {
  std::string home = env_or_empty("HOME");
  std::string xdg = env_or_empty("XDG_CONFIG_HOME");
  std::optional<std::string> setting;
  if (!xdg.empty()) {
    read_excludes_setting(xdg + "/git/config", setting);
  } else if (!home.empty()) {
    read_excludes_setting(home + "/.config/git/config", setting);
  }
  if (!home.empty()) read_excludes_setting(home + "/.gitconfig", setting);
  if (setting && !setting->empty()) {
    if (setting->rfind("~/", 0) == 0) {
      if (home.empty()) return std::nullopt;
      return fs::path(home + setting->substr(1));
    }
    return fs::path(*setting);
  }
  if (!xdg.empty()) return fs::path(xdg) / "git" / "ignore";
  if (!home.empty()) return fs::path(home) / ".config" / "git" / "ignore";
  return std::nullopt;
}

}  // namespace base
