#pragma once
// A gitignore-aware directory walker.
//
// The walk is depth first unless asked for breadth first: each directory is listed
// once, and every entry is reported before the contents of a directory entry. Depth
// first gives each directory's entries in the order the file system gives; breadth
// first gives every entry of one depth before any deeper one, siblings in byte order,
// so a visitor that stops after n entries has the n shallowest. Each
// directory is opened from its parent's descriptor, so the walk never leaves its root
// even when a directory is swapped for a link while it runs. Symbolic links are never
// followed, entries that cannot be read are skipped silently, and
// directories named `.git` are never reported or entered (a `.git` entry still marks a
// repository). An ignored directory is not entered, so nothing below it can be
// re-included.
//
// Ignore rules and their precedence: rules of a deeper directory win over those of a
// shallower one; within one directory `.ignore` wins over `.gitignore`; every
// `.gitignore` wins over the repository's `.git/info/exclude`, which wins over git's
// global excludes file. Within one file the last matching line wins.

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "base/result.h"

namespace base {

enum class WalkType { File, Dir, Symlink, Other };

struct WalkEntry {
  std::string_view path;  // absolute, lexically normal
  std::string_view rel;   // relative to the walk's root, components joined by "/"
  std::string_view name;  // the last component
  size_t depth = 0;       // 0 for an entry directly in the root
  WalkType type = WalkType::Other;  // the entry's own type; a link is Symlink
  // The directory holding the entry, open while the visitor runs: opening `name` in it
  // (with O_NOFOLLOW) reaches the entry that was listed, whatever was renamed since.
  int dir_fd = -1;
};

struct WalkOptions {
  // Entries whose names begin with "." are reported (when false they are skipped).
  bool include_hidden = true;
  // `.gitignore` and `info/exclude` apply outside a git repository too. When false
  // they apply only at or below a directory holding a `.git` entry.
  bool git_rules_outside_repo = true;
  // Git's global excludes file is read.
  bool global_excludes = true;
  // Ignore files of the root's ancestors are read (and a `.git` among them marks the
  // repository the root lies in).
  bool parent_ignores = true;
  // Every entry of one depth before any deeper one (see above).
  bool breadth_first = false;

  // The project file tree: hidden entries, git rules only inside a repository found at
  // or below the root, no global file, nothing above the root, breadth first so that a
  // capped tree always holds the top-level entries.
  static WalkOptions file_tree();
  // Finding and searching files: hidden entries, every ignore source.
  static WalkOptions search();
  // Structural code search: like `search`, without hidden entries.
  static WalkOptions structural();
};

// Called for every reported entry; returning false ends the walk.
using WalkVisitor = std::function<bool(const WalkEntry&)>;

// Walks `root`, which is itself never reported and always listed, even where a rule of
// an ancestor would ignore it. A root that does not exist or cannot be listed yields
// nothing.
void walk(const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit);
// The same for a root already open at `root_fd` (a directory descriptor, which stays the
// caller's), whose path is `root`: the path only names what is reported and where the
// ignore files of the root's ancestors are.
void walk(int root_fd, const std::filesystem::path& root, const WalkOptions& options, const WalkVisitor& visit);

// The bytes of a regular file the walk reports, read from the directory it was listed
// in, while the visitor runs. A name that has become a link or something other than a
// regular file since the listing is refused, never followed or waited on.
Result<std::string> read_entry(const WalkEntry& entry);

// Git's global excludes file: `core.excludesFile` from the user's git configuration
// (`$XDG_CONFIG_HOME/git/config` or `~/.config/git/config`, then `~/.gitconfig`, the
// later one winning), else `git/ignore` under `XDG_CONFIG_HOME` when that is set, else
// `~/.config/git/ignore`. Nothing when no such location can be named.
std::optional<std::filesystem::path> git_global_excludes_file();

}  // namespace base
