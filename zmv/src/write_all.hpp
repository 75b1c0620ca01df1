#pragma once
// Positioned gathered writes that finish the job: short and interrupted
// writes are resumed, and long lists are sent in batches the kernel accepts.

#include <sys/types.h>
#include <sys/uio.h>

#include <span>

namespace zmv::detail {

// Writes every byte described by `iov` at `offset`. The entries are consumed
// (advanced) as bytes go out. Returns 0, or the errno of the failed call.
int pwritev_all(int fd, std::span<iovec> iov, off_t offset);

}  // namespace zmv::detail
