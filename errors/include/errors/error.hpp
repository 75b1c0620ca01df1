#pragma once
// The generic error value: wraps any layer's error, keeps its cause chain and,
// when the environment asks for it, the stack where the error was wrapped.

#include <concepts>
#include <memory>
#include <string>
#include <string_view>
#include <type_traits>
#include <vector>

#include "errors/result.hpp"

namespace errors {

// A captured stack; empty unless backtraces are enabled for this process.
class Backtrace {
 public:
  Backtrace() = default;
  // Captures the calling stack when backtraces are enabled, else empty.
  static Backtrace capture(unsigned skip = 0);
  bool empty() const { return !frames_; }
  // The symbolised stack, one frame per line; "" when empty.
  std::string text() const;

  struct Frames;

 private:
  std::shared_ptr<const Frames> frames_;
};

// Whether backtraces are captured. Decided once per process, at the first
// call: ORLUND_LIB_BACKTRACE decides when set (anything but "0" enables),
// else ORLUND_BACKTRACE by the same rule, else off.
bool backtraces_enabled();

// The interface every layer's error type implements.
class ErrorBase {
 public:
  virtual ~ErrorBase() = default;
  virtual std::string display() const = 0;
  virtual std::string debug() const { return display(); }
  // The error that caused this one, if the variant names one.
  virtual const ErrorBase* cause() const { return nullptr; }
  // A backtrace the error brought with it, kept instead of a new one.
  virtual const Backtrace* own_backtrace() const { return nullptr; }
};

template <class E>
concept LayerError = std::derived_from<std::decay_t<E>, ErrorBase>;

class Error {
 public:
  template <LayerError E>
  Error(E&& e)  // NOLINT: implicit, so that `fail(LayerError{})` converts
      : inner_(std::make_shared<std::decay_t<E>>(std::forward<E>(e))) {
    take_backtrace();
  }

  // An error whose display text is `message`, without a cause.
  static Error msg(std::string message);
  // An error whose display text is `message` and whose chain continues with
  // this one. Keeps this error's backtrace.
  Error context(std::string message) const;

  // The wrapped error first, then its cause, and so on.
  std::vector<const ErrorBase*> chain() const;
  const ErrorBase& inner() const { return *inner_; }
  std::string display() const { return inner_->display(); }
  std::string debug() const { return inner_->debug(); }
  const Backtrace& backtrace() const { return backtrace_; }

  // The wrapped error as `E`, or nullptr when it is of another type.
  template <class E>
  const E* downcast() const {
    return dynamic_cast<const E*>(inner_.get());
  }

 private:
  Error(std::shared_ptr<const ErrorBase> inner, Backtrace bt)
      : inner_(std::move(inner)), backtrace_(std::move(bt)) {}
  void take_backtrace();

  std::shared_ptr<const ErrorBase> inner_;
  Backtrace backtrace_;
};

// An error made from a plain message, with no cause.
class MessageError : public ErrorBase {
 public:
  explicit MessageError(std::string message) : message_(std::move(message)) {}
  std::string display() const override { return message_; }
  std::string debug() const override;

 private:
  std::string message_;
};

// The quoted debug form of a text: double quotes, with \" \\ \n \r \t and
// \u{..} escapes for other control characters.
std::string quoted(std::string_view text);

}  // namespace errors
