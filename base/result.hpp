// Errors are values: an operation gives either its value or a short error text.
#pragma once

#include <optional>
#include <string>
#include <utility>
#include <variant>

namespace zel {

// A type of its own for failure text, so that a Result<std::string> can tell an error from a
// value.
struct Error {
  std::string text;
};

inline Error fail(std::string text) { return Error{std::move(text)}; }

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain value or fail("...")
  // directly.
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  // Test the result first: std::get throws std::bad_variant_access when an error is held.
  T& value() & { return std::get<0>(v_); }
  const T& value() const& { return std::get<0>(v_); }
  T&& value() && { return std::get<0>(std::move(v_)); }
  const std::string& error() const { return std::get<1>(v_).text; }

 private:
  std::variant<T, Error> v_;
};

template <>
class [[nodiscard]] Result<void> {
 public:
  // The default state is success, which is what "return {};" gives.
  Result() = default;
  Result(Error error) : error_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return !error_.has_value(); }
  explicit operator bool() const { return ok(); }
  // Valid only after a failed test: on success there is no error to dereference, and doing so is
  // undefined.
  const std::string& error() const { return error_->text; }

 private:
  std::optional<Error> error_;
};

}  // namespace zel
