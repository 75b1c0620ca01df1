/*
 * Renders an AppError as user-facing text prefixed by its kind, or as debug text that names the
 * kind and quotes the text.
 */
#include "orlund/app_error.hpp"

namespace orlund {

std::string AppError::display() const {
  switch (kind_) {
    case Kind::SetSchedPriorityError: return "setting scheduler priority error: " + text_;
    case Kind::OtherError: return "other error: " + text_;
  }
  return text_;
}

std::string AppError::debug() const {
  const char* variant = kind_ == Kind::SetSchedPriorityError ? "SetSchedPriorityError" : "OtherError";
  return std::string(variant) + "(" + errors::quoted(text_) + ")";
}

}  // namespace orlund
