/*
 * Holds either a value of T or an error of E in one variant, with the error side marked by passing
 * it through fail(), so the two never clash even when T and E convert into each other. Each
 * accessor checks which side is held and ends the thread through fatal_bad_result_access on a
 * wrong access. A void specialisation keeps only an optional error. The two macros below unwrap a
 * Result or return its error early.
 */
#pragma once
// A value or an error, for functions whose failure is part of their contract.
// (g++ 12 has no std::expected in C++20.)

#include <optional>
#include <type_traits>
#include <utility>
#include <variant>

namespace errors {

// Declared only, so that Error can be the default error type without this header including
// error.hpp.
class Error;

[[noreturn]] void fatal_bad_result_access(bool wanted_value);

// Tag that carries an error to a Result constructor; without it a Result<int, int> could not tell
// a value from an error.
template <class E>
struct Failure {
  E error;
};

// `return errors::fail(SomeError{...});` from a function returning Result.
template <class E>
Failure<std::decay_t<E>> fail(E&& e) {
  return Failure<std::decay_t<E>>{std::forward<E>(e)};
}

template <class T, class E = Error>
class [[nodiscard]] Result {
 public:
  using value_type = T;
  using error_type = E;

  // The second constraint keeps this template from catching Result itself, so copies and moves use
  // the implicit constructors.
  template <class U = T>
    requires std::is_constructible_v<T, U&&> &&
             (!std::is_same_v<std::decay_t<U>, Result>)
  Result(U&& v) : v_(std::in_place_index<0>, std::forward<U>(v)) {}

  // E2 need only convert to E: Failure<Leaf> becomes Result<int, Error> through Error's implicit
  // constructor.
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Failure<E2> f) : v_(std::in_place_index<1>, E(std::move(f.error))) {}

  bool has_value() const { return v_.index() == 0; }
  explicit operator bool() const { return has_value(); }

  // Each accessor checks the held side first, so a wrong access throws FatalError rather than
  // std::bad_variant_access from std::get.
  T& value() & { check(true); return std::get<0>(v_); }
  const T& value() const& { check(true); return std::get<0>(v_); }
  T&& value() && { check(true); return std::get<0>(std::move(v_)); }
  E& error() & { check(false); return std::get<1>(v_); }
  const E& error() const& { check(false); return std::get<1>(v_); }
  E&& error() && { check(false); return std::get<1>(std::move(v_)); }

  T& operator*() & { return value(); }
  const T& operator*() const& { return value(); }
  T&& operator*() && { return std::move(*this).value(); }
  T* operator->() { return &value(); }
  const T* operator->() const { return &value(); }

  template <class U>
  T value_or(U&& other) const& {
    return has_value() ? std::get<0>(v_) : static_cast<T>(std::forward<U>(other));
  }

 private:
  void check(bool want_value) const {
    if (has_value() != want_value) fatal_bad_result_access(want_value);
  }
  std::variant<T, E> v_;
};

// A default-constructed Result is a success; an empty e_ is the only mark of success.
template <class E>
class [[nodiscard]] Result<void, E> {
 public:
  using value_type = void;
  using error_type = E;

  Result() = default;
  template <class E2>
    requires std::is_constructible_v<E, E2&&>
  Result(Failure<E2> f) : e_(E(std::move(f.error))) {}

  bool has_value() const { return !e_.has_value(); }
  explicit operator bool() const { return has_value(); }
  void value() const { if (e_) fatal_bad_result_access(true); }
  E& error() & { if (!e_) fatal_bad_result_access(false); return *e_; }
  const E& error() const& { if (!e_) fatal_bad_result_access(false); return *e_; }
  E&& error() && { if (!e_) fatal_bad_result_access(false); return std::move(*e_); }

 private:
  std::optional<E> e_;
};


}  // namespace errors

// Propagates the error of a Result-returning expression, else yields its
// value (a GCC statement expression, as the project is built with g++ only).
#define ORLUND_TRY(expr)                                            \
  ({                                                                \
    auto&& orlund_try_r_ = (expr);                                  \
    if (!orlund_try_r_) return ::errors::fail(std::move(orlund_try_r_).error()); \
    std::move(orlund_try_r_).value();                               \
  })

// The same inside a coroutine.
#define ORLUND_CO_TRY(expr)                                         \
  ({                                                                \
    auto&& orlund_try_r_ = (expr);                                  \
    if (!orlund_try_r_) co_return ::errors::fail(std::move(orlund_try_r_).error()); \
    std::move(orlund_try_r_).value();                               \
  })
