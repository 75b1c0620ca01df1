#pragma once
// The error of the YAML reader: one message text, already carrying the path
// of the offending node and its position, as users see it in the page and in
// start-up reports.

#include <string>

#include "errors/error.hpp"

namespace shared_types {

class YamlError : public errors::ErrorBase {
 public:
  explicit YamlError(std::string message) : message_(std::move(message)) {}
  const std::string& message() const { return message_; }
  std::string display() const override { return message_; }
  std::string debug() const override { return "YamlError(" + errors::quoted(message_) + ")"; }

 private:
  std::string message_;
};

}  // namespace shared_types
