#pragma once
// The destination of every log record: standard error and the log file, which is
// rotated once (to "brackwin.log.1") before it would grow past 4 MiB.

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "base/unique_fd.h"

namespace braklog::file_sink {

// A file that reaches exactly this size is kept; one more byte rotates it first.
inline constexpr uint64_t kMaxLogBytes = 4 * 1024 * 1024;

// brackwin/brackwin.log under XDG_DATA_HOME (when absolute), else under
// $HOME/.local/share (HOME absent: ./.local/share). It stays beside the account file wherever the stored
// records go, so BRACKWIN_DATA_DIR does not move it.
std::filesystem::path default_log_file();

struct OpenedLog {
  base::UniqueFd file;  // invalid when the file could not be opened
  uint64_t size = 0;    // its length, 0 when unknown
};

// Creates the parent directories (errors ignored) and opens the file for appending.
OpenedLog open_append(const std::filesystem::path& path);

// Tees chunks to standard error and the log file. Not synchronised: its owner (the
// logger's sink) hands it one record at a time.
class FileTee {
 public:
  explicit FileTee(std::filesystem::path path);

  // Writes the chunk to standard error and appends it to the file; returns the
  // chunk's length, whatever failed.
  size_t write(std::string_view chunk);
  // The same with a different rendering for standard error (colour codes that do
  // not belong in the file).
  size_t write(std::string_view for_stderr, std::string_view for_file);
  // Both destinations are unbuffered.
  void flush() {}

  const std::filesystem::path& path() const { return path_; }
  uint64_t written() const { return written_; }
  bool has_file() const { return file_.valid(); }

 private:
  void rotate();

  std::filesystem::path path_;
  uint64_t written_ = 0;
  base::UniqueFd file_;
};

}  // namespace braklog::file_sink
