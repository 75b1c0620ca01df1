#include "testkit/loop_test.hpp"

#include <boost/asio/io_context.hpp>
#include <boost/asio/steady_timer.hpp>

namespace testkit {

LoopTest::LoopTest() : loop_(runtime::EventLoop::create().value()) {}

LoopTest::~LoopTest() = default;

void LoopTest::run_until(const std::shared_ptr<bool>& done,
                         Duration timeout) {
  // The watchdog shares the loop: it catches a task that waits for ever, not
  // one that never yields. Once cancelled, its handler only sees the error.
  boost::asio::steady_timer watchdog(loop_->context(), timeout);
  watchdog.async_wait([this, done, timeout](boost::system::error_code ec) {
    if (ec || *done) return;
    ADD_FAILURE() << "the test's task did not end within " << duration_text(timeout);
    loop_->stop();
  });
  // A loop stopped by an earlier run_task starts again.
  loop_->context().restart();
  loop_->run();
}

}  // namespace testkit
