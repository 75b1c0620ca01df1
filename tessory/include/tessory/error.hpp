#pragma once
// The tracker's error.

#include <memory>
#include <string>
#include <variant>

#include "errors/error.hpp"

namespace tessory {

class ImTrackerError : public errors::ErrorBase {
 public:
  enum class Kind {
    DivideByZero,
    ImageSizeChanged,
    ParseYAMLError,
    OtherError,
    PixlaneError,
    IoError,
  };

  static ImTrackerError divide_by_zero() { return ImTrackerError(Kind::DivideByZero); }
  static ImTrackerError image_size_changed() { return ImTrackerError(Kind::ImageSizeChanged); }
  // `reader_message` is the display text of the YAML reader's error.
  static ImTrackerError parse_yaml(std::string reader_message);
  static ImTrackerError other(std::string text);
  // `inner` is the image layer's error; it becomes the cause.
  static ImTrackerError pixlane(std::shared_ptr<const errors::ErrorBase> inner);
  // `os_code` is the errno value of the failed operation; it becomes the
  // cause.
  static ImTrackerError io(int os_code);

  Kind kind() const { return kind_; }
  // The text of OtherError and ParseYAMLError; "" for the other variants.
  const std::string& text() const { return text_; }

  std::string display() const override;
  std::string debug() const override;
  const errors::ErrorBase* cause() const override { return cause_.get(); }

 private:
  explicit ImTrackerError(Kind kind) : kind_(kind) {}
  Kind kind_;
  std::string text_;
  std::shared_ptr<const errors::ErrorBase> cause_;
};

}  // namespace tessory
