/*
 * Builds the tracker's error values and renders them as text in two forms: display gives readable
 * text, and debug gives the kind's name with the text quoted. YAML-parse and other errors carry a
 * text, while image-primitive and OS errors carry a shared cause whose own rendering is embedded.
 * image_error wraps an image-primitive failure this way.
 */
#include "tessory/error.hpp"

#include "errors/os_error.hpp"
#include "lib/engine.hpp"

namespace tessory {

ImTrackerError ImTrackerError::parse_yaml(std::string reader_message) {
  ImTrackerError e(Kind::ParseYAMLError);
  e.text_ = std::move(reader_message);
  return e;
}

ImTrackerError ImTrackerError::other(std::string text) {
  ImTrackerError e(Kind::OtherError);
  e.text_ = std::move(text);
  return e;
}

ImTrackerError ImTrackerError::pixlane(std::shared_ptr<const errors::ErrorBase> inner) {
  ImTrackerError e(Kind::PixlaneError);
  // The cause is shared, so every copy of this error refers to the same inner error.
  e.cause_ = std::move(inner);
  return e;
}

ImTrackerError ImTrackerError::io(int os_code) {
  ImTrackerError e(Kind::IoError);
  e.cause_ = std::make_shared<errors::OsError>(os_code);
  return e;
}

std::string ImTrackerError::display() const {
  switch (kind_) {
    case Kind::DivideByZero:
      return "divide by zero";
    case Kind::ImageSizeChanged:
      return "image size changed";
    case Kind::ParseYAMLError:
      return "ParseYAMLError(" + text_ + ")";
    case Kind::OtherError:
      return "other error: " + text_;
    case Kind::PixlaneError:
      return "PixlaneError(" + cause_->display() + ")";
    case Kind::IoError:
      // An OS error shows its cause's text alone, with no wrapper.
      return cause_->display();
  }
  // This is reached only when kind_ holds a value outside the listed kinds, and it gives empty
  // text.
  return {};
}

std::string ImTrackerError::debug() const {
  switch (kind_) {
    case Kind::DivideByZero:
      return "DivideByZero";
    case Kind::ImageSizeChanged:
      return "ImageSizeChanged";
    case Kind::ParseYAMLError:
      return "ParseYAMLError(" + errors::quoted(text_) + ")";
    case Kind::OtherError:
      return "OtherError(" + errors::quoted(text_) + ")";
    case Kind::PixlaneError:
      return "PixlaneError(" + cause_->debug() + ")";
    case Kind::IoError:
      return "IoError(" + cause_->debug() + ")";
  }
  return {};
}

namespace detail {
ImTrackerError image_error(const pixlane::PixlaneError& e) {
  return ImTrackerError::pixlane(std::make_shared<pixlane::PixlaneError>(e));
}
}  // namespace detail

}  // namespace tessory
