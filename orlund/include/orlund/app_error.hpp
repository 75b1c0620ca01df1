/*
 * An error value for the application core: one of two kinds plus its text, made only through the
 * two named constructors because the constructor is private, and shown through the display and
 * debug overrides of errors::ErrorBase.
 */
#pragma once
// The application core's own errors.

#include <string>

#include "errors/error.hpp"

namespace orlund {

class AppError : public errors::ErrorBase {
 public:
  enum class Kind { SetSchedPriorityError, OtherError };

  static AppError set_sched_priority_error(std::string text) {
    return AppError(Kind::SetSchedPriorityError, std::move(text));
  }
  static AppError other_error(std::string text) { return AppError(Kind::OtherError, std::move(text)); }

  Kind kind() const { return kind_; }
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;

 private:
  AppError(Kind kind, std::string text) : kind_(kind), text_(std::move(text)) {}
  Kind kind_;
  std::string text_;
};

}  // namespace orlund
