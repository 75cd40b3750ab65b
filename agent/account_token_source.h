#pragma once
// The signed-in account as a token source.

#include <memory>

#include "agent/model/token_source.h"
#include "auth/account.h"

namespace agent {

class AccountTokenSource final : public TokenSource {
 public:
  explicit AccountTokenSource(std::shared_ptr<auth::Account> account);
  // Over auth::Account::runtime().
  static std::shared_ptr<AccountTokenSource> runtime();

  // "not_logged_in" (kind Unauthorized) when the account has no usable token.
  base::Result<std::string> access_token_at(int64_t now_ms) override;
  bool configured() const override;

 private:
  std::shared_ptr<auth::Account> account_;
};

}  // namespace agent
