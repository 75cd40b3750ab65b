#pragma once
// Result<T>: a value or an Error. Checked at every call ([[nodiscard]]); early returns
// with TRY keep the happy path flat.
//
//   base::Result<Config> load(const fs::path& p) {
//     TRY_ASSIGN(text, read_file(p));                 // returns the error on failure
//     return parse(text).context("reading settings"); // adds an outer message
//   }

#include <cassert>
#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

#include "base/error.h"

namespace base {

template <typename T>
class [[nodiscard]] Result {
 public:
  Result(T value) : v_(std::in_place_index<0>, std::move(value)) {}  // NOLINT: implicit by design
  Result(Error error) : v_(std::in_place_index<1>, std::move(error)) {}  // NOLINT

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }

  T& value() & { assert(ok()); return std::get<0>(v_); }
  const T& value() const& { assert(ok()); return std::get<0>(v_); }
  T&& value() && { assert(ok()); return std::get<0>(std::move(v_)); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }
  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }

  const Error& error() const& { assert(!ok()); return std::get<1>(v_); }
  Error&& error() && { assert(!ok()); return std::get<1>(std::move(v_)); }

  T value_or(T fallback) const& { return ok() ? value() : std::move(fallback); }

  // Adds an outer context message to an error; a value passes unchanged.
  Result context(std::string message) && {
    if (!ok()) return std::move(*this).error().context(std::move(message));
    return std::move(*this);
  }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  const Error& error() const& { assert(!ok()); return *error_; }
  Error&& error() && { assert(!ok()); return std::move(*error_); }

  Result context(std::string message) && {
    if (!ok()) return std::move(*error_).context(std::move(message));
    return {};
  }

 private:
  std::optional<Error> error_;
};

using Status = Result<void>;

inline Status ok_status() { return {}; }

}  // namespace base

#define BASE_CONCAT_INNER(a, b) a##b
#define BASE_CONCAT(a, b) BASE_CONCAT_INNER(a, b)

// Returns the error of `expr` from the enclosing function.
#define TRY(expr)                                              \
  do {                                                         \
    auto&& base_try_r_ = (expr);                               \
    if (!base_try_r_.ok()) return std::move(base_try_r_).error(); \
  } while (0)

// Declares `var` with the value of `expr`, or returns its error.
#define TRY_ASSIGN(var, expr) TRY_ASSIGN_IMPL(BASE_CONCAT(base_try_tmp_, __LINE__), var, expr)
#define TRY_ASSIGN_IMPL(tmp, var, expr)          \
  auto tmp = (expr);                             \
  if (!tmp.ok()) return std::move(tmp).error();  \
  auto var = std::move(tmp).value()
