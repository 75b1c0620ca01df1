/*
 * Implements the select-based waits. Both public functions go through `wait_up_to`, which refuses
 * out-of-range descriptors, builds a read set holding the single descriptor, and maps select's
 * result to success, Timeout or Errno.
 */
#include "select_wait/wait.hpp"

#include <sys/select.h>

#include <cerrno>
#include <optional>

namespace select_wait {

std::string SelectError::debug() const {
  if (kind_ == Kind::Timeout) return "Timeout";
  return "Errno(" + std::to_string(code_) + ")";
}

// For example, 1500 ms gives 1 s and 500000 µs. The largest input, 4294967295 ms, gives 4294967 s
// and 295000 µs.
timeval timeout_value(std::uint32_t timeout_ms) {
  timeval tv{};
  tv.tv_sec = static_cast<time_t>(timeout_ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((timeout_ms % 1000) * 1000);
  return tv;
}

namespace {

errors::Result<void, SelectError> wait_up_to(std::int32_t fd, std::optional<std::uint32_t> timeout_ms) {
  // FD_SET on a descriptor beyond the set's size writes outside it.
  if (fd < 0 || fd >= max_descriptors || fd >= FD_SETSIZE) return errors::fail(SelectError::from_errno(EBADF));
  fd_set readable;
  FD_ZERO(&readable);
  FD_SET(fd, &readable);
  // Without a limit, a null timeval pointer is passed, so select blocks until the descriptor is
  // readable or the call fails.
  timeval tv = timeout_value(timeout_ms.value_or(0));
  // The first argument is one past the highest descriptor in the set, which here is `fd` itself.
  int n = ::select(fd + 1, &readable, nullptr, nullptr, timeout_ms ? &tv : nullptr);
  if (n > 0) return {};
  if (n == 0) return errors::fail(SelectError::timeout());
  // errno is read straight after the failed call. An EINTR is returned to the caller, not retried.
  return errors::fail(SelectError::from_errno(errno));
}

}  // namespace

errors::Result<void, SelectError> wait_readable_timeout(std::int32_t fd, std::uint32_t timeout_ms) {
  return wait_up_to(fd, timeout_ms);
}

errors::Result<void, SelectError> wait_readable(std::int32_t fd) { return wait_up_to(fd, std::nullopt); }

}  // namespace select_wait
