#pragma once
// Shared by the relay node's tests: the account's token double and a look into the log.

#include <optional>
#include <string>
#include <string_view>

#include "agent/model/token_source.h"
#include "braklog/braklog.h"

namespace brackwin::relay_node::testing {

// A token, or none (signed out: "not_logged_in").
class FakeTokens : public agent::TokenSource {
 public:
  explicit FakeTokens(std::optional<std::string> token = "tok") : token_(std::move(token)) {}
  base::Result<std::string> access_token_at(int64_t) override {
    if (!token_) return base::Error("not_logged_in");
    return *token_;
  }
  bool configured() const override { return true; }

 private:
  std::optional<std::string> token_;
};

// How many of the recent log lines hold `text`.
inline size_t count_logged(std::string_view text) {
  size_t n = 0;
  for (const auto& line : braklog::recent_lines()) n += line.find(text) != std::string::npos;
  return n;
}

}  // namespace brackwin::relay_node::testing
