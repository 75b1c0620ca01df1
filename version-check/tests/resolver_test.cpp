// The name lookups' time limit, with the pool held up on purpose: a lookup
// that outlives its limit fails with a timeout, and its result, when it comes
// at last, finds nobody and harms nothing, even once the loop is gone.

#include <chrono>
#include <future>
#include <memory>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <gtest/gtest.h>

#include "resolver.hpp"
#include "testkit/loop_test.hpp"

namespace version_check {
namespace {

namespace asio = boost::asio;
using namespace std::chrono_literals;

// One resolver thread, which the test can keep busy.
class ResolverTest : public testkit::LoopTest {
 protected:
  ResolverTest() : pool_(start_resolver_pool(1).value()) {}
  ~ResolverTest() override {
    release();
    pool_->keep_running.reset();
  }

  // Occupies the pool's thread until release().
  void hold_up_the_pool() {
    auto busy = std::make_shared<std::promise<void>>();
    auto started = busy->get_future();
    asio::post(pool_->context, [busy, released = released_] {
      busy->set_value();
      released.wait();
    });
    started.wait();
  }
  void release() {
    if (!released_set_) release_.set_value();
    released_set_ = true;
  }
  // Returns once everything given to the pool before has run, its posts
  // to the loop included (they are made in order from the one thread).
  void let_the_pool_catch_up() {
    auto done = std::make_shared<std::promise<void>>();
    auto caught_up = done->get_future();
    asio::post(pool_->context, [done] { done->set_value(); });
    caught_up.wait();
  }

  std::shared_ptr<ResolverPool> pool_;
  std::promise<void> release_;
  std::shared_future<void> released_ = release_.get_future().share();
  bool released_set_ = false;
};

constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

runtime::Task<void> pause(runtime::LoopHandle loop, std::chrono::milliseconds d) {
  asio::steady_timer timer(loop.context(), d);
  co_await timer.async_wait(asio::use_awaitable);
}

TEST_F(ResolverTest, ALookupWithinItsLimitGivesTheAddresses) {
  run_task([&]() -> runtime::Task<void> {
    auto [ec, results] =
        co_await async_resolve_on(pool_, loop_->remote(), "localhost", "443", 60s, tuple);
    EXPECT_FALSE(ec) << ec.message();
    EXPECT_FALSE(results.empty());
    for (const auto& entry : results) EXPECT_EQ(entry.endpoint().port(), 443);
  });
}

TEST_F(ResolverTest, ALookupPastItsLimitFailsWithATimeoutAndItsLateResultIsDropped) {
  hold_up_the_pool();
  int completions = 0;
  run_task([&]() -> runtime::Task<void> {
    auto [ec, results] =
        co_await async_resolve_on(pool_, loop_->remote(), "localhost", "443", 100ms, tuple);
    ++completions;
    EXPECT_EQ(ec, boost::beast::error::timeout) << ec.message();
    EXPECT_TRUE(results.empty());
  });
  EXPECT_EQ(completions, 1);
  // The lookup now runs; its result reaches the loop before this marker.
  release();
  bool marker = false;
  auto remote = loop_->remote();
  asio::post(pool_->context, [&marker, remote] { remote.post([&marker] { marker = true; }); });
  run_task([&]() -> runtime::Task<void> {
    while (!marker) co_await pause(handle(), 1ms);
  });
  EXPECT_EQ(completions, 1);
}

TEST_F(ResolverTest, ALookupOutlivingTheLoopHarmsNothing) {
  hold_up_the_pool();
  bool completed = false;
  runtime::spawn(handle(), [&]() -> runtime::Task<void> {
    (void)co_await async_resolve_on(pool_, loop_->remote(), "localhost", "443", 1h, tuple);
    completed = true;
  });
  // Lets the lookup start, then ends the loop with it still waiting.
  run_task([&]() -> runtime::Task<void> { co_await pause(handle(), 1ms); });
  loop_.reset();
  release();
  let_the_pool_catch_up();
  EXPECT_FALSE(completed);
}

}  // namespace
}  // namespace version_check
