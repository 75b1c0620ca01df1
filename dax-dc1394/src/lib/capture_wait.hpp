#pragma once
// How a frame stream that found no frame gets its polling task woken once the
// capture descriptor is readable. Two ways, one interface: on the task's own
// event loop (loop_capture_wait.hpp), or on a thread of its own for a task
// that polls from no loop (capture_waiter.hpp).
//
// Threads: request(), failure(), usable() and the release on the thread that
// polls the stream.

#include <optional>

namespace dax_dc1394 {

class CaptureWait {
 public:
  virtual ~CaptureWait() = default;
  // Arranges a wake-up of the polling task once the capture descriptor is
  // readable (at once when it already is). Never blocks.
  virtual void request() = 0;
  // The error number of a wait that failed; the task was woken to find it,
  // and no wake-up follows.
  virtual std::optional<int> failure() const = 0;
  // False once it can serve no more waits for another reason than a failure
  // (its loop is gone); a new one is then needed.
  virtual bool usable() const = 0;
  // The stream took a frame: the readiness that woke it was used.
  virtual void frame_taken() {}
};

}  // namespace dax_dc1394
