// Errors as values: every fallible operation returns Result<T>, whose error
// carries the message exactly as it is shown to users.
#pragma once

#include <expected>
#include <string>
#include <utility>

namespace corvane::base {

struct Error {
  // The user-facing text, worded for users and passed through unchanged.
  std::string message;
  // A stable machine-readable code for modules that have them; empty otherwise.
  std::string code;
};

// A std::expected whose value must not be dropped: a failure ignored by
// accident is a failure reported as success. Everything std::expected offers
// works on it; it converts from and to std::expected<T, Error>.
template <typename T>
class [[nodiscard]] Result : public std::expected<T, Error> {
 public:
  using std::expected<T, Error>::expected;
  Result() = default;
  Result(const std::expected<T, Error>& other) : std::expected<T, Error>(other) {}
  Result(std::expected<T, Error>&& other) : std::expected<T, Error>(std::move(other)) {}
};
using Status = Result<void>;

inline std::unexpected<Error> Fail(std::string message, std::string code = {}) {
  return std::unexpected<Error>(Error{std::move(message), std::move(code)});
}
inline std::unexpected<Error> Fail(Error error) { return std::unexpected<Error>(std::move(error)); }

inline Status Ok() { return {}; }

}  // namespace corvane::base

#define CORVANE_CONCAT_INNER(a, b) a##b
#define CORVANE_CONCAT(a, b) CORVANE_CONCAT_INNER(a, b)

// TRY(expr): evaluates a Result or Status and returns its error from the
// enclosing function when it failed.
#define TRY(expr)                                                   \
  do {                                                              \
    auto&& try_result_ = (expr);                                    \
    if (!try_result_) return ::std::unexpected(try_result_.error()); \
  } while (0)

// TRY_ASSIGN(lhs, expr): evaluates a Result; on success moves its value into
// lhs (which may be a declaration such as `auto x`), otherwise returns the error.
#define TRY_ASSIGN(lhs, expr) TRY_ASSIGN_IMPL(CORVANE_CONCAT(try_tmp_, __LINE__), lhs, expr)
#define TRY_ASSIGN_IMPL(tmp, lhs, expr)                          \
  auto&& tmp = (expr);                                           \
  if (!tmp) return ::std::unexpected(std::move(tmp).error());    \
  lhs = std::move(*tmp)
