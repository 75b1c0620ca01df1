#pragma once
// The error of every camera operation.

#include <optional>
#include <string>

#include "errors/error.hpp"
#include "errors/os_error.hpp"
#include "errors/result.hpp"

namespace dax {

class DaxError : public errors::ErrorBase {
 public:
  // In this order.
  enum class Kind {
    SingleFrameError,
    Timeout,
    DAXError,
    BackendError,
    IoError,
    SetLoggerError,
    Utf8Error,
    RecvError,
  };

  static DaxError single_frame_error() { return DaxError(Kind::SingleFrameError); }
  static DaxError timeout() { return DaxError(Kind::Timeout); }
  // The backend's own message.
  static DaxError dax_error(std::string message);
  // A backend failure, wrapped in the generic error value (which carries the
  // backtrace when the environment asks for one).
  static DaxError backend_error(errors::Error backend);
  // The payload is an errors::OsError.
  static DaxError io_error(int os_error_number);
  static DaxError set_logger_error(errors::Error e) { return DaxError(Kind::SetLoggerError, std::move(e)); }
  static DaxError utf8_error(errors::Error e) { return DaxError(Kind::Utf8Error, std::move(e)); }
  static DaxError recv_error(errors::Error e) { return DaxError(Kind::RecvError, std::move(e)); }

  Kind kind() const { return kind_; }
  // The DAXError message; empty for the other variants.
  const std::string& message() const { return message_; }
  // The payload of BackendError, IoError, SetLoggerError, Utf8Error and
  // RecvError.
  const errors::Error* payload() const { return payload_ ? &*payload_ : nullptr; }

  std::string display() const override;
  std::string debug() const override;
  const errors::ErrorBase* cause() const override;

 private:
  explicit DaxError(Kind k) : kind_(k) {}
  DaxError(Kind k, errors::Error payload) : kind_(k), payload_(std::move(payload)) {}

  Kind kind_;
  std::string message_;
  std::optional<errors::Error> payload_;
};

// The variant name of a kind: "Timeout", "BackendError".
std::string_view variant_name(DaxError::Kind k);

template <class T>
using DaxResult = errors::Result<T, DaxError>;

}  // namespace dax
