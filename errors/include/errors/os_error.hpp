#pragma once
// An error reported by the operating system, kept as its errno value.

#include <string>

#include "errors/error.hpp"

namespace errors {

class OsError : public ErrorBase {
 public:
  explicit OsError(int code) : code_(code) {}
  int code() const { return code_; }
  // "No space left on device (os error 28)"
  std::string display() const override;
  // Os { code: 28, message: "No space left on device" }
  std::string debug() const override;

 private:
  int code_;
};

}  // namespace errors
