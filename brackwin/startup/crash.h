#pragma once
// Crash reports: a process-wide fatal-error hook appends one report line to
// crash-pending.jsonl beside settings.json before the process dies; the next start
// uploads the pending reports on a thread of its own.
//
// The hook covers std::terminate (an uncaught exception), the fatal signals SIGSEGV,
// SIGBUS, SIGILL, SIGFPE and SIGABRT (on an alternate signal stack), BRK_FATAL and
// BRK_ASSERT. A process records at most one report from it. The signal path does only
// async-signal-safe work: the file's path is fixed and backtrace() is loaded at
// install, and the line is built in preallocated memory and written with
// open/write/close.

#include <cstddef>
#include <filesystem>
#include <source_location>
#include <string>
#include <string_view>

#include "agent/model/crash_recorder.h"

namespace brackwin::crash {

inline constexpr std::string_view kErrorType = "fatal-exit";
inline constexpr std::string_view kName = "FatalExit";
inline constexpr size_t kMessageLimit = 4000;
inline constexpr size_t kStackLimit = 16000;
// Reports kept for a later start when their upload got no answer.
inline constexpr size_t kMaxKeptReports = 100;

// crash-pending.jsonl in the directory of settings.json.
std::filesystem::path pending_path();

// The longest prefix of `text` of at most `limit` bytes that ends on a character
// boundary.
std::string_view cut_utf8(std::string_view text, size_t limit);

// One report as a compact JSON line with "\n": errorType, name, message (cut to 4000
// bytes), stack (cut to 16000 bytes).
std::string report_line(std::string_view error_type, std::string_view name, std::string_view message,
                        std::string_view stack);

// Appends one report line to `path`, creating its directory. Errors are ignored.
void record_pending(const std::filesystem::path& path, std::string_view error_type, std::string_view name,
                    std::string_view message, std::string_view stack);

// Installs the hook; later calls do nothing.
void install_panic_hook();

// Records the report (when the hook is installed), prints the message to standard
// error and aborts.
[[noreturn]] void fatal(std::string_view message, std::source_location where = std::source_location::current());

// Sends the reports of `pending` (and of uploads a killed process left behind) to the
// account service. Reports that got no answer or a server error (5xx) go back into
// the pending file for a later start; the newest 100 are kept.
void flush_pending(const std::filesystem::path& pending);
// flush_pending(pending_path()) on a thread of its own; returns at once.
void flush_pending_async();

// Failures that a worker caught, kept as crash reports with the kind as their name.
class PendingCrashRecorder final : public agent::CrashRecorder {
 public:
  PendingCrashRecorder() : path_(pending_path()) {}
  explicit PendingCrashRecorder(std::filesystem::path path) : path_(std::move(path)) {}
  void record(std::string_view kind, std::string_view message) override;

 private:
  std::filesystem::path path_;
};

}  // namespace brackwin::crash

#define BRK_FATAL(message) ::brackwin::crash::fatal((message), std::source_location::current())
#define BRK_ASSERT(condition)                                                               \
  do {                                                                                      \
    if (!(condition)) {                                                                     \
      ::brackwin::crash::fatal("assertion failed: " #condition, std::source_location::current()); \
    }                                                                                       \
  } while (0)
