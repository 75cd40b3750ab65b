/*
 * Adapts a shared signed-in account to the token source interface: a token request goes to the
 * account with the caller's clock, and a missing token comes back as an Unauthorized error rather
 * than an empty string.
 */
#include "agent/account_token_source.h"

#include <utility>

namespace agent {

AccountTokenSource::AccountTokenSource(std::shared_ptr<auth::Account> account)
    : account_(std::move(account)) {}

std::shared_ptr<AccountTokenSource> AccountTokenSource::runtime() {
  return std::make_shared<AccountTokenSource>(
      std::make_shared<auth::Account>(auth::Account::runtime()));
}

base::Result<std::string> AccountTokenSource::access_token_at(int64_t now_ms) {
  if (auto token = account_->access_token_at(now_ms)) return *std::move(token);
  return base::Error("not_logged_in", base::ErrorKind::Unauthorized);
}

bool AccountTokenSource::configured() const { return !account_->base().empty(); }

}  // namespace agent
