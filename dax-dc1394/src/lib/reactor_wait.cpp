#include "reactor_wait.hpp"

#include <poll.h>
#include <unistd.h>

// io_context first: it brings in what the detail headers rely on.
#include <boost/asio/io_context.hpp>
#include <boost/asio/detail/reactor.hpp>
#include <boost/asio/detail/reactor_op.hpp>
#include <boost/version.hpp>

#include <cerrno>
#include <utility>

// The reactor interface used here (register_descriptor, start_op with a
// speculative operation, deregister_descriptor, cleanup_descriptor_data,
// reactor_op's perform and complete functions) is Asio's internal one, as it
// stands in Boost 1.81 with the epoll reactor. Check it again before
// allowing another version.
#if BOOST_VERSION != 108100
#error "reactor_wait.cpp uses Asio's internal reactor interface as of Boost 1.81: check it against this Boost version"
#endif
#if !defined(BOOST_ASIO_HAS_EPOLL) || defined(BOOST_ASIO_HAS_IO_URING_AS_DEFAULT)
#error "reactor_wait.cpp expects Asio's epoll reactor"
#endif

namespace dax_dc1394 {

namespace asio_detail = boost::asio::detail;

namespace {

// One queued wait, owned by the reactor or the loop's queue until it
// completes or is destroyed unrun.
class WaitOp final : public asio_detail::reactor_op {
 public:
  // `starting` is true while the wait is being queued, and outlives it.
  WaitOp(std::function<void(int)> done, int fd, const bool* starting)
      : reactor_op(boost::system::error_code(), &WaitOp::perform, &WaitOp::complete),
        done_(std::move(done)),
        fd_(fd),
        starting_(starting) {}

 private:
  // Called by the reactor when it reports the descriptor (readable, in error
  // or hung up): the wait is over. Called too while the wait is queued, when
  // the descriptor is new to the reactor or a report came with nothing
  // queued: whether it is ready now is then asked of the descriptor itself
  // (a system call, but not on a wait that follows a completed one).
  // "Exhausted" makes the reactor queue the next wait without trying it,
  // until the next report.
  static status perform(reactor_op* base) {
    auto* op = static_cast<WaitOp*>(base);
    if (*op->starting_) {
      pollfd p{op->fd_, POLLIN, 0};
      if (::poll(&p, 1, 0) == 0) return not_done;
    }
    return done_and_exhausted;
  }

  // `owner` is null when the loop destroys the wait unrun.
  static void complete(void* owner, asio_detail::operation* base, const boost::system::error_code&, std::size_t) {
    auto* op = static_cast<WaitOp*>(base);
    std::function<void(int)> done = std::move(op->done_);
    const int error = op->ec_ ? op->ec_.value() : 0;
    delete op;
    if (owner) done(error);
  }

  std::function<void(int)> done_;
  int fd_;
  const bool* starting_;
};

}  // namespace

struct ReactorWait::State {
  asio_detail::reactor* reactor = nullptr;
  asio_detail::reactor::per_descriptor_data data = nullptr;
  int fd = -1;
  bool starting = false;
};

ReactorWait::ReactorWait() : state_(std::make_unique<State>()) {}

ReactorWait::~ReactorWait() { close(); }

int ReactorWait::open(boost::asio::io_context& loop, int fd) {
  close();
  auto& reactor = boost::asio::use_service<asio_detail::reactor>(loop);
  // Makes the loop run the reactor, as Asio's own descriptor services do.
  reactor.init_task();
  asio_detail::reactor::per_descriptor_data data = nullptr;
  if (const int error = reactor.register_descriptor(fd, data)) {
    reactor.cleanup_descriptor_data(data);
    return error;
  }
  state_->reactor = &reactor;
  state_->data = data;
  state_->fd = fd;
  return 0;
}

bool ReactorWait::is_open() const { return state_->reactor != nullptr; }

void ReactorWait::async_wait(std::function<void(int)> done, bool ask_first) {
  State& s = *state_;
  if (!s.reactor) return;
  auto* op = new WaitOp(std::move(done), s.fd, &s.starting);
  if (ask_first) {
    pollfd p{s.fd, POLLIN, 0};
    if (::poll(&p, 1, 0) != 0) {
      // Ready now: completes on the loop's next turn, as a wait the
      // reactor tried at once does.
      s.reactor->post_immediate_completion(op, /*is_continuation=*/false);
      return;
    }
  }
  s.starting = true;
  s.reactor->start_op(asio_detail::reactor::read_op, s.fd, s.data, op, /*is_continuation=*/false,
                      /*allow_speculative=*/true);
  s.starting = false;
}

void ReactorWait::close() {
  State& s = *state_;
  if (!s.reactor) return;
  // Closing the descriptor takes it out of the reactor's epoll set.
  s.reactor->deregister_descriptor(s.fd, s.data, /*closing=*/true);
  ::close(s.fd);
  s.reactor->cleanup_descriptor_data(s.data);
  s.reactor = nullptr;
  s.fd = -1;
}

}  // namespace dax_dc1394
