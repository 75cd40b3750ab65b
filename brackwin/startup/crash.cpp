/*
 * Records a fatal end of the process as one JSON line in a pending file, and uploads the lines
 * waiting there. install_panic_hook prepares the path, buffers, alternate stack and handlers in
 * advance, since a signal handler must not allocate. Fatal signals, std::terminate and fatal()
 * then all pass through record_from_hook, where a flag lets only the first write. flush_pending
 * claims files by lock and rename, posts each parsed line and appends those that must wait to the
 * pending file again. record_pending writes the same line format without using the hook's state.
 */
#include "brackwin/startup/crash.h"

#include <errno.h>
#include <execinfo.h>
#include <fcntl.h>
#include <limits.h>
#include <signal.h>
#include <stdlib.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cstdio>
#include <exception>
#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "base/json.h"
#include "base/unique_fd.h"
#include "brackwin/startup/telemetry.h"
#include "brackwin_settings/settings.h"

namespace brackwin::crash {

namespace fs = std::filesystem;

namespace {

// ---- serialisation without allocation -------------------------------------------

// Appends into a buffer the caller sized for the worst case.
struct Out {
  // Not owned and not bounds-checked: neither put looks at a capacity, so each user must prove its
  // size first, as line_bound and the fits check do.
  char* buf;
  size_t len = 0;
  void put(char c) { buf[len++] = c; }
  void put(std::string_view s) {
    memcpy(buf + len, s.data(), s.size());
    len += s.size();
  }
};

// The length of the valid UTF-8 sequence at s[i], or 0 when the bytes there are not one.
size_t utf8_seq(std::string_view s, size_t i) {
  const auto b = [&](size_t k) { return static_cast<unsigned char>(s[k]); };
  const unsigned char c = b(i);
  size_t n;
  if (c < 0x80) return 1;
  // 0xC0 and 0xC1 could only start overlong forms, and bytes above 0xF4 would pass U+10FFFF, so
  // neither range counts as a lead byte.
  if (c >= 0xC2 && c <= 0xDF) n = 2;
  else if (c >= 0xE0 && c <= 0xEF) n = 3;
  else if (c >= 0xF0 && c <= 0xF4) n = 4;
  else return 0;
  // A sequence cut off by the end of the text is invalid, and this check also keeps the reads
  // below inside the view.
  if (i + n > s.size()) return 0;
  for (size_t k = 1; k < n; ++k) {
    if ((b(i + k) & 0xC0) != 0x80) return 0;
  }
  if (n == 3 && c == 0xE0 && b(i + 1) < 0xA0) return 0;  // overlong
  if (n == 3 && c == 0xED && b(i + 1) >= 0xA0) return 0;  // surrogate
  if (n == 4 && c == 0xF0 && b(i + 1) < 0x90) return 0;   // overlong
  if (n == 4 && c == 0xF4 && b(i + 1) >= 0x90) return 0;  // beyond U+10FFFF
  return n;
}

// A JSON string as nlohmann writes it; invalid UTF-8 becomes U+FFFD.
void put_json_string(Out& out, std::string_view s) {
  static constexpr char kHex[] = "0123456789abcdef";
  out.put('"');
  for (size_t i = 0; i < s.size();) {
    const unsigned char c = static_cast<unsigned char>(s[i]);
    if (c >= 0x80) {
      const size_t n = utf8_seq(s, i);
      // Only one byte is skipped, so decoding picks up again at the next possible lead byte. A
      // text ending in the two bytes E2 82 gives two replacement characters.
      if (n == 0) {
        out.put("\xEF\xBF\xBD");
        ++i;
      } else {
        out.put(s.substr(i, n));
        i += n;
      }
      continue;
    }
    switch (c) {
      case '"': out.put("\\\""); break;
      case '\\': out.put("\\\\"); break;
      case '\b': out.put("\\b"); break;
      case '\f': out.put("\\f"); break;
      case '\n': out.put("\\n"); break;
      case '\r': out.put("\\r"); break;
      case '\t': out.put("\\t"); break;
      default:
        if (c < 0x20) {
          out.put("\\u00");
          out.put(kHex[c >> 4]);
          out.put(kHex[c & 15]);
        } else {
          out.put(static_cast<char>(c));
        }
    }
    ++i;
  }
  out.put('"');
}

// Worst case: every byte becomes a six-byte escape.
size_t line_bound(size_t type, size_t name, size_t message, size_t stack) {
  // The 64 covers the fixed part of the line: the braces, keys, quotes, separators and newline
  // come to 51 bytes. A replacement character takes three bytes for one, which is within the
  // factor of six.
  return 6 * (type + name + message + stack) + 64;
}

// Returns the length and writes no terminating null. The limits are applied here, before escaping,
// so the hook and report_line cut alike; buf must hold line_bound of the cut sizes.
size_t serialise(char* buf, std::string_view type, std::string_view name, std::string_view message,
                 std::string_view stack) {
  Out out{buf};
  out.put("{\"errorType\":");
  put_json_string(out, type);
  out.put(",\"name\":");
  put_json_string(out, name);
  out.put(",\"message\":");
  put_json_string(out, cut_utf8(message, kMessageLimit));
  out.put(",\"stack\":");
  put_json_string(out, cut_utf8(stack, kStackLimit));
  out.put("}\n");
  return out.len;
}

// Uses only open, write and close, because the signal handler calls it too. A failure is silent.
// O_APPEND puts each write at the file's current end, even when another process has added to it
// meanwhile.
void append_bytes(const char* path, const char* data, size_t len) {
  const int fd = ::open(path, O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC, 0666);
  if (fd < 0) return;
  while (len > 0) {
    const ssize_t n = ::write(fd, data, len);
    // An interrupted write is repeated, and a short one goes on with the rest.
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    data += n;
    len -= static_cast<size_t>(n);
  }
  ::close(fd);
}

// ---- the hook's state, fixed at install ------------------------------------------

constexpr int kFatalSignals[] = {SIGSEGV, SIGBUS, SIGILL, SIGFPE, SIGABRT};
constexpr size_t kMaxFrames = 64;
constexpr size_t kAltStackSize = 64 * 1024;

std::atomic<bool> g_installed{false};
// Set by the first report and never cleared, so the SIGABRT that follows a terminate or fatal()
// adds no second line.
std::atomic<bool> g_recorded{false};
char g_path[PATH_MAX];
// Larger than the room record_from_hook allows itself, which is kStackLimit + 4.
char g_stack[kStackLimit + 512];
// The worst case of line_bound with both limits reached, leaving 64 bytes for the error type and
// name together. Longer constants need a larger buffer.
char g_line[6 * (kMessageLimit + kStackLimit + 64) + 64];
void* g_frames[kMaxFrames];
alignas(16) char g_alt_stack[kAltStackSize];
std::terminate_handler g_previous_terminate = nullptr;

const char* signal_name(int sig) {
  switch (sig) {
    case SIGSEGV: return "SIGSEGV";
    case SIGBUS: return "SIGBUS";
    case SIGILL: return "SIGILL";
    case SIGFPE: return "SIGFPE";
    case SIGABRT: return "SIGABRT";
  }
  return "signal";
}

// mkdir -p of the pending file's directory, on the fixed path buffer.
void make_parent_dirs() {
  // For "/a/b/c" the string is ended at the last slash, "/a" and then "/a/b" are created, and the
  // slashes are put back so that append_bytes sees the full path. Results are ignored, as a
  // directory that exists is the usual case. A file directly under the root has nothing to create.
  char* slash = strrchr(g_path, '/');
  if (!slash || slash == g_path) return;
  *slash = '\0';
  for (char* p = g_path + 1; *p; ++p) {
    if (*p != '/') continue;
    *p = '\0';
    ::mkdir(g_path, 0777);
    *p = '/';
  }
  ::mkdir(g_path, 0777);
  *slash = '/';
}

void put_decimal(Out& out, unsigned long value) {
  char digits[24];
  size_t n = 0;
  // Digits come out lowest first and are written back in reverse. The loop runs at least once, so
  // 0 prints as "0"; a 64-bit value needs 20 of the 24 places.
  do {
    digits[n++] = static_cast<char>('0' + value % 10);
    value /= 10;
  } while (value);
  while (n) out.put(digits[--n]);
}

void put_hex(Out& out, uintptr_t value) {
  static constexpr char kHex[] = "0123456789abcdef";
  // Two hex digits per byte are enough for any value of the type.
  char digits[2 * sizeof value];
  size_t n = 0;
  do {
    digits[n++] = kHex[value & 15];
    value >>= 4;
  } while (value);
  out.put("0x");
  while (n) out.put(digits[--n]);
}

// Writes the one report of this process. `symbolise` is false on the signal path,
// where only raw frame addresses can be formatted safely.
void record_from_hook(std::string_view message, std::string_view file, unsigned long line, unsigned long column,
                      bool symbolise) {
  // The installed check comes first, so a call before installation does not use up the one report.
  // The exchange lets a single thread through when several fail at once.
  if (!g_installed.load() || g_recorded.exchange(true)) return;
  const int frames = ::backtrace(g_frames, kMaxFrames);

  // Bounded building: a stack that would pass the cut is stopped early and cut later.
  Out stack{g_stack};
  // Slightly above the limit, so that serialise makes the final cut on a character boundary. Being
  // below the size of g_stack, it also keeps every put in bounds.
  const size_t room = kStackLimit + 4;
  auto fits = [&](size_t more) { return stack.len + more <= room; };
  if (fits(file.size())) stack.put(file);
  // Two 64-bit numbers of up to 20 digits plus three separators take 43 bytes, within the 48 asked
  // for.
  if (fits(48)) {
    stack.put(':');
    put_decimal(stack, line);
    stack.put(':');
    put_decimal(stack, column);
    stack.put('\n');
  }
  // backtrace_symbols allocates, which a signal handler must not do. A null result, on that path
  // or after a failure, makes the loop print raw addresses instead.
  char** symbols = symbolise ? ::backtrace_symbols(g_frames, frames) : nullptr;
  for (int i = 0; i < frames; ++i) {
    const std::string_view text = symbols ? std::string_view(symbols[i]) : std::string_view();
    // The 24 covers the newline and a raw address, at most 19 bytes with 64-bit pointers. The
    // first frame that does not fit ends the list.
    if (!fits(text.size() + 24)) break;
    if (i) stack.put('\n');
    if (symbols) {
      stack.put(text);
    } else {
      put_hex(stack, reinterpret_cast<uintptr_t>(g_frames[i]));
    }
  }
  ::free(symbols);

  const size_t len = serialise(g_line, kErrorType, kName, message, std::string_view(g_stack, stack.len));
  make_parent_dirs();
  append_bytes(g_path, g_line, len);
}

void on_fatal_signal(int sig, siginfo_t*, void*) {
  const char* name = signal_name(sig);
  record_from_hook(std::string_view(name, strlen(name)), "unknown", 0, 0, false);
  // The previous behaviour: the default action, taken as soon as this handler returns
  // (a fault repeats its instruction; a raised signal is pending).
  struct sigaction dfl{};
  dfl.sa_handler = SIG_DFL;
  sigemptyset(&dfl.sa_mask);
  ::sigaction(sig, &dfl, nullptr);
  ::raise(sig);
}

void on_terminate() {
  // This text stays when there is no current exception or when it is not a std::exception.
  std::string message = "panic";
  if (std::exception_ptr current = std::current_exception()) {
    try {
      std::rethrow_exception(current);
    } catch (const std::exception& e) {
      message = e.what();
    } catch (...) {
    }
  }
  // Terminate runs outside a signal handler, so allocating for symbols is allowed here.
  record_from_hook(message, "unknown", 0, 0, true);
  // The earlier handler normally does not return; the abort below covers a null handler or one
  // that does.
  if (g_previous_terminate) g_previous_terminate();
  std::abort();
}

// ---- upload -----------------------------------------------------------------------

base::json::Json upload_body(const base::json::Json& report) {
  // A report that is valid JSON but no object, such as 42, still gives a complete body made of the
  // fallbacks. Fields of the report other than these four are not sent.
  auto text_or = [&](std::string_view key, std::string_view fallback) {
    if (report.is_object()) {
      if (auto value = base::json::get_string(report, key)) return *value;
    }
    return std::string(fallback);
  };
  base::json::Json body = base::json::Json::object();
  body["errorType"] = text_or("errorType", kErrorType);
  body["name"] = text_or("name", kName);
  body["message"] = text_or("message", "");
  body["stack"] = text_or("stack", "");
  body["platform"] = telemetry::kPlatform;
  body["os"] = telemetry::kOs;
  body["appVersion"] = telemetry::kAppVersion;
  body["context"] = base::json::Json::object();
  return body;
}

// A lock belongs to the open file and not to its name. Between open and flock another process may
// have renamed or deleted the file, so device and inode are compared to see whether the name still
// leads to the locked one.
bool same_file(const fs::path& path, int fd) {
  struct stat by_name{}, by_fd{};
  if (::stat(path.c_str(), &by_name) != 0 || ::fstat(fd, &by_fd) != 0) return false;
  return by_name.st_dev == by_fd.st_dev && by_name.st_ino == by_fd.st_ino;
}

std::string read_all(int fd) {
  std::string text;
  char chunk[8192];
  off_t offset = 0;
  while (true) {
    const ssize_t n = ::pread(fd, chunk, sizeof chunk, offset);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) break;
    text.append(chunk, static_cast<size_t>(n));
    offset += n;
  }
  return text;
}

struct Claim {
  base::UniqueFd fd;  // holds the flock, so that no other start uploads it too
  fs::path path;
};

// Together with the process id it makes claim names unique across several flushes in one process.
std::atomic<uint64_t> g_claim_counter{0};

}  // namespace

fs::path pending_path() {
  const fs::path settings = brackwin_settings::default_settings_file();
  if (!settings.has_parent_path()) return "crash-pending.jsonl";
  return settings.parent_path() / "crash-pending.jsonl";
}

std::string_view cut_utf8(std::string_view text, size_t limit) {
  if (text.size() <= limit) return text;
  // Steps back over continuation bytes so that no character is split: cutting "abc" plus a
  // three-byte character at 4 gives "abc".
  size_t end = limit;
  while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80) --end;
  return text.substr(0, end);
}

std::string report_line(std::string_view error_type, std::string_view name, std::string_view message,
                        std::string_view stack) {
  const size_t bound = line_bound(error_type.size(), name.size(), std::min(message.size(), kMessageLimit),
                                  std::min(stack.size(), kStackLimit));
  // Reused per thread: a fresh worst-case buffer per report costs more than the work.
  thread_local std::vector<char> buf;
  // The buffer only grows, and the result is copied out of it, so the next call on this thread may
  // overwrite it.
  if (buf.size() < bound) buf.resize(bound);
  return std::string(buf.data(), serialise(buf.data(), error_type, name, message, stack));
}

// Allocates and may run any number of times, unlike the hook, whose one-report flag it leaves
// alone. Failures to create the directory or write the line are not reported.
void record_pending(const fs::path& path, std::string_view error_type, std::string_view name,
                    std::string_view message, std::string_view stack) {
  const std::string line = report_line(error_type, name, message, stack);
  std::error_code ec;
  if (path.has_parent_path()) fs::create_directories(path.parent_path(), ec);
  append_bytes(path.c_str(), line.data(), line.size());
}

void install_panic_hook() {
  if (g_installed.load()) return;
  const std::string path = pending_path().string();
  // A path that does not fit with its terminating null leaves every handler uninstalled.
  if (path.size() >= sizeof g_path) return;
  memcpy(g_path, path.c_str(), path.size() + 1);
  // The first backtrace() loads the unwinder, which must not happen in a signal handler.
  ::backtrace(g_frames, kMaxFrames);

  stack_t alt{};
  // A stack overflow leaves no room on the normal stack for a handler, so SA_ONSTACK below moves
  // it to this memory.
  alt.ss_sp = g_alt_stack;
  alt.ss_size = sizeof g_alt_stack;
  ::sigaltstack(&alt, nullptr);
  for (int sig : kFatalSignals) {
    struct sigaction action{};
    action.sa_sigaction = on_fatal_signal;
    action.sa_flags = SA_SIGINFO | SA_ONSTACK;
    sigemptyset(&action.sa_mask);
    ::sigaction(sig, &action, nullptr);
  }
  g_previous_terminate = std::set_terminate(on_terminate);
  // Set last, so that a hook which sees the flag also finds the path and the earlier terminate
  // handler in place.
  g_installed.store(true);
}

void fatal(std::string_view message, std::source_location where) {
  // The report is written before anything is printed. Without an installed hook this does nothing,
  // and the message and abort still follow.
  record_from_hook(message, where.file_name(), where.line(), where.column(), true);
  std::fprintf(stderr, "fatal error at %s:%u: %.*s\n", where.file_name(), static_cast<unsigned>(where.line()),
               static_cast<int>(message.size()), message.data());
  std::fflush(stderr);
  std::abort();
}

void flush_pending(const fs::path& pending) {
  const fs::path dir = pending.has_parent_path() ? pending.parent_path() : fs::path(".");
  const std::string leftover_prefix = pending.filename().string() + ".sending-";
  std::vector<Claim> claims;

  // Uploads that a killed process left behind come first: they are older.
  std::error_code ec;
  for (fs::directory_iterator it(dir, ec), end; !ec && it != end; it.increment(ec)) {
    const std::string name = it->path().filename().string();
    // Matches names that start with the prefix, such as "crash-pending.jsonl.sending-4711-0".
    if (name.rfind(leftover_prefix, 0) != 0) continue;
    base::UniqueFd fd(::open(it->path().c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.valid() || ::flock(fd.get(), LOCK_EX | LOCK_NB) != 0) continue;  // still being sent
    if (!same_file(it->path(), fd.get())) continue;
    claims.push_back({std::move(fd), it->path()});
  }
  // The current file moves to a private name first, so that a crash during the
  // upload starts a fresh file instead of being deleted with this one.
  base::UniqueFd fd(::open(pending.c_str(), O_RDONLY | O_CLOEXEC));
  // The lock stays valid through the rename, since both concern the same inode. If the rename
  // fails, the file is not claimed and waits under its old name.
  if (fd.valid() && ::flock(fd.get(), LOCK_EX | LOCK_NB) == 0 && same_file(pending, fd.get())) {
    const fs::path mine = dir / fmt::format("{}{}-{}", leftover_prefix, ::getpid(), g_claim_counter.fetch_add(1));
    if (::rename(pending.c_str(), mine.c_str()) == 0) claims.push_back({std::move(fd), mine});
  }
  if (claims.empty()) return;

  std::vector<std::pair<std::string, base::json::Json>> reports;
  for (const Claim& claim : claims) {
    const std::string text = read_all(claim.fd.get());
    size_t start = 0;
    while (start < text.size()) {
      size_t end = text.find('\n', start);
      // A last line without a newline is still read. Start then lies past the end of the text and
      // the loop stops.
      if (end == std::string::npos) end = text.size();
      std::string_view line(text.data() + start, end - start);
      start = end + 1;
      if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
      if (line.empty()) continue;
      auto value = base::json::parse(line);
      // The raw line is kept beside the parsed value so that a report that must wait is written
      // back as it was. A line that does not parse is neither sent nor kept.
      if (value) reports.emplace_back(std::string(line), std::move(*value));
    }
  }

  std::vector<std::string> keep;
  if (!reports.empty() && telemetry::telemetry_base().empty()) {
    // No account service configured: the reports wait for a run that has one.
    for (const auto& [line, report] : reports) keep.push_back(line);
  } else if (!reports.empty()) {
    const std::string url = telemetry::telemetry_base() + "/telemetry/crash";
    const std::string token = telemetry::current_token();
    for (const auto& [line, report] : reports) {
      auto status = telemetry::post_json(url, base::json::compact(upload_body(report)), token);
      // No answer, or the service could not take it now: keep it for a later start.
      // Any other answer is final.
      if (!status || *status >= 500) keep.push_back(line);
    }
  }
  // Leftover files were read first, so the front holds the older reports and those go when the
  // limit is passed.
  if (keep.size() > kMaxKeptReports) keep.erase(keep.begin(), keep.end() - kMaxKeptReports);
  if (!keep.empty()) {
    std::string text;
    for (const auto& line : keep) text += line + "\n";
    // Appending preserves a report that a crash wrote to the new pending file during the upload.
    append_bytes(pending.c_str(), text.data(), text.size());
  }
  // Comes after the kept lines are written: a process killed in between leaves them in both files
  // instead of in neither. The claims still hold their locks here, so no other start can take
  // these files before they are gone.
  for (const Claim& claim : claims) ::unlink(claim.path.c_str());
}

void flush_pending_async() {
  fs::path pending = pending_path();
  try {
    // The thread is detached and outlives this call, so it gets its own copy of the path.
    std::thread([pending] { flush_pending(pending); }).detach();
  } catch (const std::system_error& e) {
    fatal(std::string("crash upload thread: ") + e.what());
  }
}

void PendingCrashRecorder::record(std::string_view kind, std::string_view message) {
  // The kind goes into the name field, and the stack stays empty.
  record_pending(path_, kErrorType, kind, message, "");
}

}  // namespace brackwin::crash
