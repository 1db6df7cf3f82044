// Errors are values: an operation gives either its value or a short error text.
#pragma once

#include <cstdio>
#include <cstdlib>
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

namespace detail {

// Reading the side a result does not hold is a bug in the caller: it ends the process at once, the
// same way in every build, instead of reading garbage or throwing through a handler.
[[noreturn]] inline void result_misuse(const char* what) {
  std::fprintf(stderr, "Result misuse: %s\n", what);
  std::fflush(stderr);
  std::abort();
}

}  // namespace detail

template <class T>
class [[nodiscard]] Result {
 public:
  // Both constructors are implicit, so a function can return a plain value or fail("...")
  // directly.
  Result(T value) : v_(std::move(value)) {}      // NOLINT(google-explicit-constructor)
  Result(Error error) : v_(std::move(error)) {}  // NOLINT(google-explicit-constructor)

  bool ok() const { return v_.index() == 0; }
  explicit operator bool() const { return ok(); }
  T& value() & { return *held_value(&v_); }
  const T& value() const& { return *held_value(&v_); }
  T&& value() && { return std::move(*held_value(&v_)); }
  const std::string& error() const {
    const Error* e = std::get_if<1>(&v_);
    if (e == nullptr) detail::result_misuse("error() of a result that holds a value");
    return e->text;
  }

 private:
  template <class Variant>
  static auto held_value(Variant* v) {
    auto* held = std::get_if<0>(v);
    if (held == nullptr) detail::result_misuse("value() of a result that holds an error");
    return held;
  }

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
  const std::string& error() const {
    if (ok()) detail::result_misuse("error() of a result that holds no error");
    return error_->text;  // NOLINT(bugprone-unchecked-optional-access): checked above
  }

 private:
  std::optional<Error> error_;
};

}  // namespace zel
