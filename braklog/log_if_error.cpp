/*
 * Reports a failed status as one warning and hands the outcome back as a bool.
 */
#include "braklog/log_if_error.h"

#include "braklog/braklog.h"

namespace braklog {

bool log_if_error(const base::Status& status, std::string_view target, std::string_view what) {
  if (status.ok()) return true;
  warn(target, "{} failed: {}", what, status.error().chain());
  return false;
}

}  // namespace braklog
