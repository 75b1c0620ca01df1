#pragma once
// A descriptor watched by an io_context's own reactor, with a wait for its
// readability that costs no system call when it is queued.
//
// Asio's public descriptor wait (async_wait) re-arms the descriptor in the
// reactor's epoll set (an epoll_ctl) every time a wait is queued, because
// the reactor watches descriptors edge-triggered and a wait must also see a
// readiness that came before it. A reactor operation that lets the reactor
// try it at once (a "speculative" one, as Asio's reads are) needs no re-arm:
// the reactor remembers whether an edge came while nothing was queued (or
// the descriptor is new to it), and only then is the descriptor asked at
// once (a poll with no timeout); a wait that follows a completed one with no
// edge in between is queued with no system call and completes at the next
// edge. On a loop that waits once per camera frame, the re-arm was one
// system call per frame, as costly as the reactor's wait itself.
//
// Asio has no public form of such a wait, so this is the one place that
// uses its internal reactor interface (boost::asio::detail): it is written
// against Boost 1.81 with the epoll reactor, and the build stops with an
// error on any other version or reactor, where it must be checked again.
//
// What "ready" means: the descriptor was readable, in error or hung up when
// the wait was queued, or the reactor reported it so afterwards. A report
// may be stale by the time the waiter runs (the readiness was used up in
// between): a waiter checks for itself.
//
// Threads: everything on the loop's thread. Lifetime: close() before the
// loop's reactor shuts down (a loop service does so, see
// loop_capture_wait.cpp); a wait still queued then completes with ECANCELED,
// or is destroyed unrun if the loop goes first. The object may outlive its
// loop once closed.

#include <functional>
#include <memory>

namespace boost::asio {
class io_context;
}

namespace dax_dc1394 {

class ReactorWait {
 public:
  ReactorWait();
  ReactorWait(const ReactorWait&) = delete;
  ReactorWait& operator=(const ReactorWait&) = delete;
  // Closes it.
  ~ReactorWait();

  // Watches `fd` on `loop`'s reactor, owning it from then on (close()
  // closes it). 0, or the error number when the reactor refuses it (the
  // descriptor is then not owned).
  int open(boost::asio::io_context& loop, int fd);
  bool is_open() const;

  // Queues `done`, to run on the loop with 0 once the descriptor is ready,
  // with ECANCELED once closed, or with the reactor's error number; never
  // runs it before returning. At most one wait at a time. Does nothing when
  // not open. With `ask_first`, the descriptor is asked whether it is ready
  // now (a system call): the reactor reports a readiness once, so a lasting
  // one (an error, a hang-up) that a waiter did not clear is seen only so.
  void async_wait(std::function<void(int)> done, bool ask_first = false);

  // Takes the descriptor out of the reactor and closes it; a queued wait is
  // cancelled. Does nothing when not open.
  void close();

  struct State;

 private:
  std::unique_ptr<State> state_;
};

}  // namespace dax_dc1394
