#pragma once
// Waiting until one file descriptor is readable, through POSIX select. (The
// namespace cannot be "select": that name is the POSIX function.)
//
// Any thread may call these; they share nothing. A wait blocks the calling
// thread, so on the event loop only a zero timeout belongs.

#include <sys/time.h>

#include <cstdint>
#include <string>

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

// Waits without a time limit, with the same refusals.
errors::Result<void, SelectError> wait_readable(std::int32_t fd);

// The wake-up handle of a waiting task (a dax::Waker, for one).
template <class W>
concept Wakeable = requires(W& w) { w.wake(); };

// Waits without a time limit, then wakes `waker` and reports readable. A
// failed wait wakes nobody.
template <Wakeable W>
errors::Result<void, SelectError> wait_readable_then_notify(std::int32_t fd, W& waker) {
  auto r = wait_readable(fd);
  if (r) waker.wake();
  return r;
}

}  // namespace select_wait
