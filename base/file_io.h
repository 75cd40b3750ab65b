#pragma once
// Whole-file reads shared by every stored record, and whole-file replacement on a
// directory descriptor.

#include <sys/types.h>

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>

#include "base/result.h"
#include "base/unique_fd.h"

namespace base {

// The file's bytes. An error of kind NotFound when it does not exist, Io otherwise
// (a directory, no permission, a read failure); interrupted reads are retried.
Result<std::string> read_whole_file(const std::filesystem::path& path);

// The rest of an open file's bytes; interrupted reads are retried.
Result<std::string> read_whole_fd(int fd);

// An anonymous file in memory that holds `bytes`, open for reading and writing and
// positioned at its start: reading it gives the bytes and then the end of input, so
// code that reads or writes a descriptor can be driven without a pipe or a process.
Result<UniqueFd> memory_file(std::string_view bytes);

// At most the first `max` bytes of the regular file at `path`. Anything but a regular
// file (a pipe, a device, a folder) is an error of kind Io and is never read, so a pipe
// without a writer cannot block and a huge file costs only `max` bytes.
Result<std::string> read_file_prefix(const std::filesystem::path& path, size_t max);

// The bytes of the regular file `name` in the directory open at `dir_fd`. A link at
// `name` is refused, not followed, and so is anything but a regular file (a pipe put
// there would otherwise block the read).
Result<std::string> read_file_at(int dir_fd, const std::string& name);

// How a file is replaced.
struct ReplaceOptions {
  // Flushes the new content to the disk before it takes the name, so a crash right
  // after the rename cannot leave an empty file under it.
  bool sync = false;
  // Creates the temporary file (openat's contract: a descriptor, or -1 with errno);
  // null: `openat` with O_CREAT | O_EXCL | O_NOFOLLOW. Tests make it fail.
  std::function<int(int dir_fd, const char* name, mode_t mode)> create_temp;
  // Writes `size` bytes of `data` at `offset` of `fd` (pwrite's contract: the count
  // written, or -1 with errno); null: `pwrite`. Tests make a disk fill up part-way.
  std::function<ssize_t(int fd, const char* data, size_t size, off_t offset)> write_at = nullptr;
  // Reserves disk space for the first `length` bytes of the open file `fd` without
  // changing its bytes or its size (0, or an errno value); null: `reserve_space`.
  // Tests make the disk full.
  std::function<int(int fd, off_t length)> reserve = nullptr;
  // Owner-only: the file is left 0600 whatever the umask or its old mode, and folders
  // that `save_file` creates are 0700. Otherwise an existing file keeps its mode and a
  // new one gets 0666 less the umask (folders 0777 less the umask).
  bool owner_only = false;
  // `save_file` creates the missing folders on the way to the file.
  bool create_folders = false;
  // The temporary file's name for the target's name; null: `.{name}.{pid}.{n}.tmp`.
  // It must lie in the same folder, so a name only.
  std::function<std::string(const std::string& name)> temp_name = nullptr;
  // Called with the complete temporary file (its name; its whole path through
  // `save_file`), just before it is renamed over the target (probes stop a write there).
  std::function<void(const std::filesystem::path& temp)> before_rename = nullptr;
  // A failed write or rename leaves its temporary file behind instead of removing it,
  // for records whose leftovers are looked at later.
  bool keep_failed_temp = false;
  // When the folder refuses the temporary file, an existing regular file that may be
  // written is written in place instead (still whole or not at all): what a user's
  // own file needs in a folder they may not create files in.
  bool in_place_fallback = false;
};

// Allocates the blocks for the first `length` bytes of the regular file open at `fd`,
// so that writing them cannot run out of space; the file's bytes and size stay as they
// were, also when it fails. 0, or the errno value (ENOSPC on a full disk).
int reserve_space(int fd, off_t length);

// Replaces the file `name` in the directory open at `dir_fd` as a whole: a temporary
// file `.{name}.{pid}.{n}.tmp` is created beside it in that directory (never following
// a link), filled, and renamed over it on the same descriptor, so readers see the old or
// the new content, a failed write leaves the old one, and a directory renamed meanwhile
// cannot send the file elsewhere. An existing regular file keeps its mode (a new one
// gets 0666 less the umask); a link at `name` is replaced by the file, never followed.
// The temporary file is removed on every failure.
Status replace_file_at(int dir_fd, const std::string& name, std::string_view bytes,
                       const ReplaceOptions& options = {});

// Saves a file the user writes (the editor, the agent's file tools, project memory):
// `replace_file_at`, with one way out when the folder refuses the temporary file
// (EACCES, EPERM) while the regular file `name` itself may be written. The file is then
// written in place, and still whole or not at all: its old bytes are kept in memory,
// the new length is reserved on the disk first (`reserve_space`) and nothing is written
// when that fails; a write that fails anyway (an I/O error) puts the old bytes back.
// Every failure returns the errno of the step that failed (`Error::code`).
Status save_user_file_at(int dir_fd, const std::string& name, std::string_view bytes,
                         const ReplaceOptions& options = {});

// `save_user_file_at` for the file at `path`, where a symbolic link is followed and the
// file it names is saved, so that the user's link survives (see `save_file`).
Status save_user_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options = {});

// The file a save of `path` writes: `path` itself when it is no symbolic link (also when
// it does not exist yet), else the file its chain of links names, relative targets read
// against each link's folder. A link whose final target does not exist (dangling) is an
// error of kind NotFound, a chain that does not end (a loop, or more than 40 links) one
// of code ELOOP: saving through either would replace the user's link by a plain file.
Result<std::filesystem::path> save_target(const std::filesystem::path& path);

// The one routine every file the program writes goes through, records and the user's
// files alike: the missing folders made first when asked (`create_folders`), links
// followed (`save_target`), then `replace_file_at` in the folder of the file they name
// (the temporary file beside that file, renamed over it), whole or nothing, with the
// error of the step that failed returned (its errno in `Error::code`).
Status save_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options = {});

// Creates `folder` and its missing ancestors; with `owner_only` every folder made here
// is 0700 whatever the umask (existing ones are left as they are).
Status make_folders(const std::filesystem::path& folder, bool owner_only);

}  // namespace base
