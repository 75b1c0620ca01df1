/*
 * Builds DaxError values and renders them: display() gives the user's text, debug() the variant
 * name with its quoted message or its payload's debug text, and cause() exposes the payload's
 * inner error for four of the kinds.
 */
#include "dax/dax_error.hpp"

#include <string>

#include "dax/acquisition_mode.hpp"

namespace dax {

// Only this factory sets message_; every other kind keeps it empty.
DaxError DaxError::dax_error(std::string message) {
  DaxError e(Kind::DAXError);
  e.message_ = std::move(message);
  return e;
}

DaxError DaxError::backend_error(errors::Error backend) {
  return DaxError(Kind::BackendError, std::move(backend));
}

// The OS error number is wrapped as an OsError inside errors::Error, so payload() and cause()
// reach it.
DaxError DaxError::io_error(int os_error_number) {
  return DaxError(Kind::IoError, errors::Error(errors::OsError(os_error_number)));
}

std::string_view variant_name(DaxError::Kind k) {
  switch (k) {
    case DaxError::Kind::SingleFrameError: return "SingleFrameError";
    case DaxError::Kind::Timeout: return "Timeout";
    case DaxError::Kind::DAXError: return "DAXError";
    case DaxError::Kind::BackendError: return "BackendError";
    case DaxError::Kind::IoError: return "IoError";
    case DaxError::Kind::SetLoggerError: return "SetLoggerError";
    case DaxError::Kind::Utf8Error: return "Utf8Error";
    case DaxError::Kind::RecvError: return "RecvError";
  }
  // Reached only for a value outside the enumerators, such as one made by a cast.
  return "?";
}

// SingleFrameError and Timeout show their bare names, DAXError wraps its message and BackendError
// wraps its payload's text; the other kinds show only their payload's text, so an IoError reads as
// the OS error alone.
std::string DaxError::display() const {
  switch (kind_) {
    case Kind::SingleFrameError:
    case Kind::Timeout:
      return std::string(variant_name(kind_));
    case Kind::DAXError:
      return "DAXError(" + message_ + ")";
    case Kind::BackendError:
      // Dereferencing payload_ relies on the factories, each of which gives BackendError and every
      // later kind a payload.
      return "BackendError(" + payload_->display() + ")";
    default:
      return payload_->display();
  }
}

std::string DaxError::debug() const {
  std::string name(variant_name(kind_));
  switch (kind_) {
    case Kind::SingleFrameError:
    case Kind::Timeout:
      return name;
    case Kind::DAXError:
      return name + "(" + errors::quoted(message_) + ")";
    default:
      return name + "(" + payload_->debug() + ")";
  }
}

// BackendError and the kinds without a payload give null here.
const errors::ErrorBase* DaxError::cause() const {
  switch (kind_) {
    case Kind::IoError:
    case Kind::SetLoggerError:
    case Kind::Utf8Error:
    case Kind::RecvError:
      return &payload_->inner();
    default:
      return nullptr;
  }
}

std::string_view variant_name(AcquisitionMode m) {
  switch (m) {
    case AcquisitionMode::Continuous: return "Continuous";
    case AcquisitionMode::SingleFrame: return "SingleFrame";
    case AcquisitionMode::MultiFrame: return "MultiFrame";
  }
  return "?";
}

}  // namespace dax
