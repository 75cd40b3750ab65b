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
// file it names is saved, so that the user's link survives.
Status save_user_file(const std::filesystem::path& path, std::string_view bytes, const ReplaceOptions& options = {});

}  // namespace base
