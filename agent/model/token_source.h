#pragma once
// Where the agent and the relay registration get the account's bearer token. The
// account client implements it (AccountTokenSource); tests use small doubles.

#include <cstdint>
#include <string>

#include "base/result.h"

namespace agent {

class TokenSource {
 public:
  virtual ~TokenSource() = default;
  // A token valid for a while after `now_ms` (milliseconds since the Unix epoch), or
  // an error saying why there is none; ErrorKind::Unauthorized when signing in again
  // is the remedy.
  virtual base::Result<std::string> access_token_at(int64_t now_ms) = 0;
  // False when the account service is disabled (no address configured).
  virtual bool configured() const = 0;
};

}  // namespace agent
