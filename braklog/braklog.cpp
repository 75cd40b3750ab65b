/*
 * Filters, formats and writes the process's log records through one logger that is installed once
 * and reached through an atomic pointer. A caller asks whether a target and level pass, then hands
 * over the finished message; warnings and errors also go through a repeat limit before they reach
 * the sink. The sink formats a record once and uses that text for standard error, the log file and
 * the in-memory list of recent lines. Until the logger is installed, the entry points do nothing
 * or return an empty result.
 */
#include "braklog/braklog.h"

#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <deque>
#include <memory>
#include <mutex>

#include <spdlog/details/log_msg.h>
#include <spdlog/pattern_formatter.h>
#include <spdlog/sinks/base_sink.h>

#include "braklog/file_sink.h"
#include "braklog/kept.h"
#include "braklog/repeat_limit.h"

namespace braklog {
namespace {

// Without a default label, a compiler can warn when a new level is not handled here.
spdlog::level::level_enum to_spdlog(Level level) {
  switch (level) {
    case Level::Trace: return spdlog::level::trace;
    case Level::Debug: return spdlog::level::debug;
    case Level::Info: return spdlog::level::info;
    case Level::Warn: return spdlog::level::warn;
    case Level::Error: return spdlog::level::err;
    case Level::Off: break;
  }
  return spdlog::level::off;
}

// "%L": our level names, padded to one width ("INFO ", "WARN ", "ERROR").
class LevelFlag final : public spdlog::custom_flag_formatter {
 public:
  void format(const spdlog::details::log_msg& msg, const std::tm&, spdlog::memory_buf_t& dest) override {
    std::string_view name;
    switch (msg.level) {
      case spdlog::level::trace: name = "TRACE"; break;
      case spdlog::level::debug: name = "DEBUG"; break;
      case spdlog::level::info: name = "INFO "; break;
      case spdlog::level::warn: name = "WARN "; break;
      default: name = "ERROR"; break;
    }
    dest.append(name.data(), name.data() + name.size());
  }
  // The flag holds no state, so a new instance is as good as a copy when spdlog clones the
  // formatter.
  std::unique_ptr<custom_flag_formatter> clone() const override { return std::make_unique<LevelFlag>(); }
};

std::string_view colour_of(spdlog::level::level_enum level) {
  switch (level) {
    case spdlog::level::trace: return "\x1b[35m";
    case spdlog::level::debug: return "\x1b[34m";
    case spdlog::level::info: return "\x1b[32m";
    case spdlog::level::warn: return "\x1b[33m";
    default: return "\x1b[31m";
  }
}

// Only the exact lower-case words count; any other value, or none, leaves the choice to whether
// standard error is a terminal.
bool colour_wanted() {
  const char* style = std::getenv("BRACKWIN_LOG_STYLE");
  if (style && std::strcmp(style, "never") == 0) return false;
  if (style && std::strcmp(style, "always") == 0) return true;
  return ::isatty(STDERR_FILENO) == 1;
}

// The one sink: formats each record once, tees it to stderr and the file, and keeps
// the last lines. base_sink's mutex serialises all three.
class TeeSink final : public spdlog::sinks::base_sink<std::mutex> {
 public:
  TeeSink(file_sink::FileTee tee, bool colour) : tee_(std::move(tee)), colour_(colour) {
    auto formatter = std::make_unique<spdlog::pattern_formatter>(spdlog::pattern_time_type::utc, "\n");
    // The flag has to be added before the pattern is set, because spdlog resolves flags while it
    // compiles the pattern; its own %L would be used otherwise. %^ and %$ mark the level as the
    // part to colour, and UTC time makes the literal Z correct.
    formatter->add_flag<LevelFlag>('L').set_pattern("[%Y-%m-%dT%H:%M:%S.%eZ %^%L%$ %n] %v");
    set_formatter_(std::move(formatter));
  }

  // Copies the lines under the same mutex that covers writing, so the result is a consistent
  // snapshot.
  std::vector<std::string> lines() {
    std::lock_guard<std::mutex> lock(mutex_);
    return {ring_.begin(), ring_.end()};
  }

 protected:
  void sink_it_(const spdlog::details::log_msg& msg) override {
    spdlog::memory_buf_t formatted;
    formatter_->format(msg, formatted);
    const std::string_view plain(formatted.data(), formatted.size());
    // Formatting fills in the colour range, so this test must follow it. The timestamp part
    // "[YYYY-MM-DDTHH:MM:SS.mmmZ " takes 26 characters and the level five, so the range is 26 to
    // 31 and only the level name is coloured.
    if (colour_ && msg.color_range_end > msg.color_range_start) {
      coloured_.clear();
      coloured_.append(plain.substr(0, msg.color_range_start));
      coloured_.append(colour_of(msg.level));
      coloured_.append(plain.substr(msg.color_range_start, msg.color_range_end - msg.color_range_start));
      coloured_.append("\x1b[0m");
      coloured_.append(plain.substr(msg.color_range_end));
      tee_.write(coloured_, plain);
    } else {
      tee_.write(plain);
    }
    std::string_view line = plain;
    if (!line.empty() && line.back() == '\n') line.remove_suffix(1);
    // At 400 lines the oldest string is moved out and refilled, which drops the oldest line and
    // can reuse its memory instead of allocating for each record.
    if (ring_.size() == kRecentLines) {
      std::string reused = std::move(ring_.front());
      ring_.pop_front();
      reused.assign(line);
      ring_.push_back(std::move(reused));
    } else {
      ring_.emplace_back(line);
    }
  }
  void flush_() override { tee_.flush(); }

 private:
  file_sink::FileTee tee_;
  bool colour_;
  std::string coloured_;
  std::deque<std::string> ring_;
};

struct Logger {
  Logger(Filter f, std::shared_ptr<TeeSink> s) : filter(std::move(f)), sink(std::move(s)) {}
  CachedFilter filter;
  std::shared_ptr<TeeSink> sink;
  // Guards the repeat counts only; the sink has its own mutex.
  std::mutex repeat_mu;
  RepeatLimit repeats;
};

// The target takes the place of spdlog's logger name, which %n prints. The message object only
// refers to the caller's text, which is enough because the sink formats it before returning.
void write_record(Logger* logger, Level level, std::string_view target, std::string_view message) {
  // 4. One record, formatted by the facility, handed to the tee as one chunk.
  spdlog::details::log_msg msg(spdlog::source_loc{}, spdlog::string_view_t(target.data(), target.size()),
                               to_spdlog(level), spdlog::string_view_t(message.data(), message.size()));
  try {
    logger->sink->log(msg);
  } catch (...) {
    // Logging never fails its caller.
  }
}

// Installed once and never freed: threads may log until the very end of the process.
std::atomic<Logger*> g_logger{nullptr};

}  // namespace

void init() {
  // 1. The destination.
  file_sink::FileTee tee(file_sink::default_log_file());
  // 2. The filter.
  const char* env = std::getenv("BRACKWIN_LOG");
  std::vector<std::string> rejected;
  // A BRACKWIN_LOG that is set replaces the default filter entirely; the two are not merged.
  Filter filter = Filter::parse(env ? std::string_view(env) : kDefaultFilter, &rejected);
  // 3. Colour on standard error.
  auto logger = std::make_unique<Logger>(std::move(filter), std::make_shared<TeeSink>(std::move(tee), colour_wanted()));
  // 5. Installed for the whole process; a second logger is dropped.
  Logger* expected = nullptr;
  // Pairs with the acquire loads below: a thread that sees the pointer also sees a fully built
  // logger. When another logger is already there, the return frees this one, and its rejected
  // directives are not reported.
  if (!g_logger.compare_exchange_strong(expected, logger.get())) return;
  logger.release();
  if (!rejected.empty()) {
    std::string list;
    for (const auto& r : rejected) list += (list.empty() ? "" : ", ") + ("\"" + r + "\"");
    std::fprintf(stderr, "brackwin: ignoring unparsable BRACKWIN_LOG directives: %s\n", list.c_str());
  }
}

bool enabled(std::string_view target, Level level) {
  const Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger != nullptr && logger->filter.enabled(target, level);
}

void write(Level level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || level == Level::Off) return;
  // Warnings and errors are what a stranger can make the program repeat; a flood of
  // one kind is counted, not written, so earlier lines survive the rotation.
  if (level == Level::Warn || level == Level::Error) {
    RepeatLimit::Decision decision;
    {
      // Held only for the decision, so a slow write does not keep other threads waiting for
      // theirs.
      std::lock_guard lock(logger->repeat_mu);
      decision = logger->repeats.admit(level, target, message, RepeatLimit::Clock::now());
    }
    // Summaries of earlier repeats go out before the current record, and even when that record is
    // itself held back.
    for (const auto& s : decision.summaries) write_record(logger, s.level, s.target, s.message);
    if (!decision.write) return;
  }
  write_record(logger, level, target, message);
}

// Skips the repeat limit, so a warning or error passed here is neither counted nor held back as a
// repeat.
void write_kept(Level level, std::string_view target, std::string_view message) {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  if (logger == nullptr || level == Level::Off) return;
  write_record(logger, level, target, message);
}

std::vector<std::string> recent_lines() {
  Logger* logger = g_logger.load(std::memory_order_acquire);
  return logger ? logger->sink->lines() : std::vector<std::string>{};
}

}  // namespace braklog
