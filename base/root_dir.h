#pragma once
// Files beneath one directory, opened so that nothing outside it is ever read or
// written, even while another process renames directories of the path or puts a
// symbolic link in place of one.
//
// Every path is resolved from a descriptor of the root and never looked up by name a
// second time; writes create their temporary file in the parent directory's
// descriptor and rename it there. The rule for links: one whose target stays beneath
// the root is followed (a relative target from the directory holding the link, an
// absolute one when it names a place beneath the root's path, as given or canonical);
// one that leaves, a ".." above the root and the magic links of /proc are refused with
// an error of kind `Outside`. On Linux 5.6 and later a lookup is first tried as one
// `openat2` with RESOLVE_BENEATH; whatever that refuses (an absolute link, an older
// kernel) is walked in user space one component at a time with O_NOFOLLOW, each link's
// target checked before it is followed, and that walk has the last word.
//
//   TRY_ASSIGN(root, base::RootDir::open(project));
//   TRY_ASSIGN(text, root.read_file("src/main.rs"));
//   TRY(root.replace_file("src/main.rs", changed));
//
// Paths are relative to the root, or absolute beginning with the root's path. A file
// path needs a last name: "", ".", a trailing "/" and a last ".." are refused, and a
// link at the last component must lead to something that exists. A RootDir holds one
// descriptor; it may be used from several threads at once.

#include <filesystem>
#include <string>
#include <cstdint>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base {

class RootDir {
 public:
  struct Options {
    // Try `openat2` first. Tests turn it off to run the user-space walk alone, as it
    // runs on kernels without the call.
    bool use_openat2 = true;
  };

  // Opens the root itself (following links, as the caller named it).
  static Result<RootDir> open(const std::filesystem::path& root, Options options);
  static Result<RootDir> open(const std::filesystem::path& root) { return open(root, Options{}); }

  // The root as given, absolute and lexically normal.
  const std::filesystem::path& path() const { return path_; }
  // The root's canonical path (links resolved), as the kernel names the open directory.
  const std::string& canonical() const { return canonical_; }
  // The path `path` names, joined to the root's and made lexically normal: what shows
  // where something found beneath it is, never something to open by.
  std::filesystem::path path_of(std::string_view path) const;

  // Where a file lives: its directory, open, and its name there. A link at the last
  // component is followed, so the place is its target's and the link stays as it is.
  // The file itself need not exist; its directory must.
  struct Place {
    UniqueFd dir;
    std::string name;
  };
  Result<Place> place(std::string_view path) const;

  // Opens a file with open(2) `flags` (no O_CREAT: new files come from replace_file).
  Result<UniqueFd> open_file(std::string_view path, int flags) const;
  // Opens a directory for listing; "" and "." name the root.
  Result<UniqueFd> open_dir(std::string_view path) const;

  // Opens a regular file for reading, never blocking on anything else: the open does
  // not wait (a pipe without a writer would hold it for ever), and a pipe, a device or a
  // socket is then refused (kind Unsupported) before anything is read; a folder is an
  // error of code EISDIR.
  Result<UniqueFd> open_regular(std::string_view path) const;

  // The bytes of a regular file (`open_regular`), at most `max` of them: a larger file
  // is refused (kind InvalidData) after reading `max` + 1 bytes, not read whole.
  Result<std::string> read_file(std::string_view path, size_t max = SIZE_MAX) const;
  // Replaces a file's content as a whole (see replace_file_at); new when missing.
  Status replace_file(std::string_view path, std::string_view bytes) const;

 private:
  RootDir(UniqueFd fd, std::filesystem::path path, std::string canonical, Options options);
  class Walk;
  // `place` by the user-space walk alone, for a path `place` has checked.
  Result<Place> walk_place(std::string_view file) const;

  UniqueFd fd_;
  std::filesystem::path path_;
  std::string canonical_;
  Options options_;
};

}  // namespace base
