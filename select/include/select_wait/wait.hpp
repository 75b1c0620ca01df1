#pragma once
// Waiting until one file descriptor is readable, through POSIX select. (The
// namespace cannot be "select": that name is the POSIX function.)

#include <sys/time.h>

#include <cstdint>
#include <string>

#include "dax/frame_stream.hpp"
#include "errors/error.hpp"
#include "errors/result.hpp"

namespace select_wait {

class SelectError : public errors::ErrorBase {
 public:
  // In this order.
  enum class Kind { Errno, Timeout };

  static SelectError from_errno(std::int32_t code) { return SelectError(Kind::Errno, code); }
  static SelectError timeout() { return SelectError(Kind::Timeout, 0); }

  Kind kind() const { return kind_; }
  // The errno value of an Errno; 0 for Timeout.
  std::int32_t code() const { return code_; }

  // "Errno(9)", "Timeout"
  std::string debug() const override;
  std::string display() const override { return debug(); }

 private:
  SelectError(Kind k, std::int32_t code) : kind_(k), code_(code) {}
  Kind kind_;
  std::int32_t code_;
};

// The largest descriptor a select set holds, plus one.
inline constexpr int max_descriptors = 1024;

// The time value select gets for a limit in milliseconds: whole seconds and
// the remaining microseconds.
timeval timeout_value(std::uint32_t timeout_ms);

// Waits at most `timeout_ms` milliseconds (0 only looks). A descriptor
// outside 0..1023 is refused with Errno(EBADF) without touching the set; an
// interrupted wait is reported, never repeated.
errors::Result<void, SelectError> wait_readable_timeout(std::int32_t fd, std::uint32_t timeout_ms);

// Waits without a time limit, then wakes `waker` and reports readable.
errors::Result<void, SelectError> wait_readable_then_notify(std::int32_t fd, dax::Waker& waker);

}  // namespace select_wait
