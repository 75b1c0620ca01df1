/*
 * Carries out positioned gathered writes to the end: each pwritev call is retried after EINTR,
 * resumed after a short write by advancing the iovec entries past the bytes taken, and limited to
 * the system's iovec maximum per call.
 */
#include "write_all.hpp"

#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <climits>
#include <cstddef>

namespace zmv::detail {

namespace {

std::size_t iov_batch_limit() {
  // Asked once and cached; a zero or negative answer (no limit or error) falls back to IOV_MAX.
  static const std::size_t limit = [] {
    long n = ::sysconf(_SC_IOV_MAX);
    return n > 0 ? static_cast<std::size_t>(n) : std::size_t{IOV_MAX};
  }();
  return limit;
}

}  // namespace

int pwritev_all(int fd, std::span<iovec> iov, off_t offset) {
  std::size_t first = 0;
  while (first < iov.size()) {
    // Skipping empty entries keeps each batch starting at data and lets the loop end.
    if (iov[first].iov_len == 0) {
      ++first;
      continue;
    }
    const std::size_t count = std::min(iov.size() - first, iov_batch_limit());
    const ssize_t n = ::pwritev(fd, &iov[first], static_cast<int>(count), offset);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;  // nothing accepted and no reason given: do not spin
    offset += n;
    auto left = static_cast<std::size_t>(n);
    // Example: entries of 8 and 100 bytes with n = 50 use up the first and advance the second by
    // 42, leaving 58 bytes.
    while (left > 0) {
      const std::size_t take = std::min(left, iov[first].iov_len);
      iov[first].iov_base = static_cast<char*>(iov[first].iov_base) + take;
      iov[first].iov_len -= take;
      left -= take;
      if (iov[first].iov_len == 0) ++first;
    }
  }
  return 0;
}

}  // namespace zmv::detail
