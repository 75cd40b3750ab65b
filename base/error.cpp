/*
 * Builds errors as a list of messages in which each added context goes to the front, leaving the
 * kind and code of the innermost cause unchanged.
 */
#include "base/error.h"

#include <cstring>

namespace base {

Error::Error(std::string message, ErrorKind kind, int code) : kind_(kind), code_(code) {
  messages_.push_back(std::move(message));
}

Error Error::from_errno(std::string what, int err) {
  ErrorKind kind = err == ENOENT ? ErrorKind::NotFound : ErrorKind::Io;
  return Error(what + ": " + std::strerror(err), kind, err);
}

Error Error::context(std::string message) && {
  messages_.insert(messages_.begin(), std::move(message));
  return std::move(*this);
}

Error Error::context(std::string message) const& {
  Error copy = *this;
  // The move selects the rvalue overload, which does the insertion; without it this function would
  // call itself forever.
  return std::move(copy).context(std::move(message));
}

const std::string& Error::outermost() const {
  static const std::string empty;
  return messages_.empty() ? empty : messages_.front();
}

std::string Error::chain() const {
  std::string out;
  for (const auto& m : messages_) {
    if (!out.empty()) out += ": ";
    out += m;
  }
  return out;
}

}  // namespace base
