#pragma once
// Errors are values: an Error holds a chain of context messages, outermost first.
// Only the outermost message is meant for a user; the whole chain is for the log.

#include <string>
#include <utility>
#include <vector>

namespace base {

// What went wrong at the innermost level, where a caller needs to tell causes apart.
enum class ErrorKind {
  Other,
  Io,           // an operating-system call failed; `code` holds errno
  NotFound,
  InvalidData,  // input that could not be parsed or was out of range
  Timeout,
  Cancelled,
  Unsupported,
  Unauthorized,  // the service refused our credentials, or there are none: sign in again
};

class Error {
 public:
  Error() = default;
  explicit Error(std::string message, ErrorKind kind = ErrorKind::Other, int code = 0);

  // An I/O error from errno, with the operation in the message: "open foo: No such file".
  static Error from_errno(std::string what, int err);

  // Wraps this error in one more, outer context message.
  Error context(std::string message) &&;
  Error context(std::string message) const&;

  // The message a user sees.
  const std::string& outermost() const;
  // "outer: middle: inner", for logs.
  std::string chain() const;
  // Messages from outermost to innermost.
  const std::vector<std::string>& messages() const { return messages_; }

  ErrorKind kind() const { return kind_; }
  int code() const { return code_; }

 private:
  std::vector<std::string> messages_;  // outermost first
  ErrorKind kind_ = ErrorKind::Other;
  int code_ = 0;
};

}  // namespace base
