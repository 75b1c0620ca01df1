#pragma once
// The asynchronous frame stream: polled by one task of the event loop, which
// is woken through a Waker when a frame may be ready. dax/loop_waker.hpp
// drives it: co_await dax::next_outcome(stream, waker).
//
// Threads: poll() and the stream's release on the event-loop thread (a
// backend may check it, see its header); only the Waker crosses to other
// threads.

#include <memory>
#include <variant>

#include "dax/dax_error.hpp"
#include "dax/frame.hpp"

namespace boost::asio {
class io_context;
}

namespace dax {

// The wake-up handle of a polling task. wake() may be called from any thread,
// any number of times, and stays safe after the task (or its event loop) is
// gone: it then does nothing. Several wake-ups before the task runs again may
// resume it once or several times; a woken task simply polls again.
class Waker {
 public:
  virtual ~Waker() = default;
  virtual void wake() = 0;
  // The event loop whose thread is polling with this waker right now, if
  // any (dax::next_outcome says so for its own polls); null otherwise. A
  // stream may then wait for its device on that loop instead of on a thread
  // of its own. Only for use inside poll(), on the polling thread.
  virtual boost::asio::io_context* polling_loop() const { return nullptr; }
  // wake(), called by a stream's wait that completed on the polling loop
  // (polling_loop()) from a completion of that loop: the waker may then run
  // the task at once, before it returns, instead of posting it.
  virtual void wake_on_loop() { wake(); }
};

using WakerPtr = std::shared_ptr<Waker>;

// No more frames will come.
struct StreamEnd {
  friend bool operator==(const StreamEnd&, const StreamEnd&) = default;
};
// No frame now; the stream has arranged that the waker passed to this poll is
// woken when one may be ready.
struct NotReady {
  friend bool operator==(const NotReady&, const NotReady&) = default;
};

// The four outcomes of one poll.
using Poll = std::variant<Frame, DaxError, StreamEnd, NotReady>;

class FrameStream {
 public:
  virtual ~FrameStream() = default;
  // One step of the stream, never blocking. `waker` belongs to the polling
  // task; a stream may keep the one it got at its first NotReady, so the same
  // task must keep polling it. Outcomes: a Frame; a DaxError (the stream
  // stays usable and a later poll tries again; never Timeout); StreamEnd,
  // for good; NotReady, after which the waker will be woken.
  virtual Poll poll(const WakerPtr& waker) = 0;
};

using FrameStreamPtr = std::unique_ptr<FrameStream>;

}  // namespace dax
