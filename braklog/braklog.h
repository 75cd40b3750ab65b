#pragma once
// The process's single levelled logger. `braklog::init` runs once at start-up; from
// then on every thread logs with a target (the module path, e.g. "lsp_client" or
// "relay::quic::socket") and a level:
//
//   BRAKLOG_INFO("agent", "turn {} finished in {} ms", turn, ms);
//   braklog::warn("brackwin_core::session", "index unreadable: {}", err.chain());
//
// The filter comes from BRACKWIN_LOG (see filter.h for the syntax), else kDefaultFilter.
// Records go to standard error and to the log file (file_sink.h); the last 400 lines
// are kept in memory for crash reports. Colour on standard error follows
// BRACKWIN_LOG_STYLE: "never", "always", anything else automatic (only to a terminal).
// Before init, or when a record does not pass, nothing is formatted or written.

#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <fmt/format.h>

#include "braklog/filter.h"

namespace braklog {

// Info for everything; the QUIC endpoint's targets are noisy at info.
inline constexpr std::string_view kDefaultFilter =
    "info,relay::quic=warn,relay::quic::netreport=error,relay::quic::socket=warn,trace::span=error";
inline constexpr size_t kRecentLines = 400;

// Builds the logger and installs it for the whole process; a second call is dropped.
// Never fails.
void init();

// Whether a record of this target and level would be written (false before init).
bool enabled(std::string_view target, Level level);
// Writes one record that passed `enabled`.
void write(Level level, std::string_view target, std::string_view message);

// The last (up to 400) lines written, oldest first, without line breaks or colour.
std::vector<std::string> recent_lines();

template <typename... Args>
void log(Level level, std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  if (enabled(target, level)) write(level, target, fmt::format(format, std::forward<Args>(args)...));
}
template <typename... Args>
void trace(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Trace, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void debug(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Debug, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void info(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Info, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void warn(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Warn, target, format, std::forward<Args>(args)...);
}
template <typename... Args>
void error(std::string_view target, fmt::format_string<Args...> format, Args&&... args) {
  log(Level::Error, target, format, std::forward<Args>(args)...);
}

}  // namespace braklog

// The macros skip evaluating the arguments when the record does not pass.
#define BRAKLOG_LOG(level, target, ...)                                        \
  do {                                                                         \
    if (::braklog::enabled((target), (level))) {                               \
      ::braklog::write((level), (target), ::fmt::format(__VA_ARGS__));         \
    }                                                                          \
  } while (0)
#define BRAKLOG_TRACE(target, ...) BRAKLOG_LOG(::braklog::Level::Trace, target, __VA_ARGS__)
#define BRAKLOG_DEBUG(target, ...) BRAKLOG_LOG(::braklog::Level::Debug, target, __VA_ARGS__)
#define BRAKLOG_INFO(target, ...) BRAKLOG_LOG(::braklog::Level::Info, target, __VA_ARGS__)
#define BRAKLOG_WARN(target, ...) BRAKLOG_LOG(::braklog::Level::Warn, target, __VA_ARGS__)
#define BRAKLOG_ERROR(target, ...) BRAKLOG_LOG(::braklog::Level::Error, target, __VA_ARGS__)
