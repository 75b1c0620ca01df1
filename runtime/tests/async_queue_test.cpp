#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "loop_fixture.hpp"
#include "runtime/async_queue.hpp"

namespace runtime {
namespace {

using testing::LoopTest;
using AsyncQueueTest = LoopTest;

// Lets other tasks and posted work run.
Task<void> yield_to_loop(LoopHandle loop) {
  boost::asio::steady_timer timer(loop.context(), std::chrono::milliseconds(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(AsyncQueueTest, UnboundedKeepsOrderAndNeverRefusesWhileTheReceiverLives) {
  auto [tx, rx] = unbounded_channel<std::string>(handle());
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(std::to_string(i)));
  for (int i = 0; i < 10000; ++i) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::to_string(i));
  }
  auto empty = rx.try_recv();
  ASSERT_FALSE(empty);
  EXPECT_EQ(empty.error(), RecvFailure::Empty);
}

TEST_F(AsyncQueueTest, SendToAGoneReceiverHandsTheValueBack) {
  auto [tx, rx] = unbounded_channel<std::unique_ptr<int>>(handle());
  { auto gone = std::move(rx); }
  auto sent = tx.send(std::make_unique<int>(5));
  ASSERT_FALSE(sent);
  EXPECT_TRUE(sent.error().is_closed());
  EXPECT_EQ(*sent.error().value(), 5);
}

TEST_F(AsyncQueueTest, ReceiveEndsOnlyWhenEverySenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>(handle());
  std::vector<int> got;
  bool ended = false;
  auto tx2 = std::make_unique<UnboundedSender<int>>(tx);
  run_task([&, tx = std::move(tx), rx = std::move(rx)]() mutable -> Task<void> {
    // A task that sends once per turn of the loop, then lets both senders go.
    spawn(handle(), [&, tx = std::move(tx)]() mutable -> Task<void> {
      for (int i = 0; i < 3; ++i) {
        co_await yield_to_loop(handle());
        (void)tx.send(i);
      }
      co_await yield_to_loop(handle());
      auto last = std::move(tx);
      co_await yield_to_loop(handle());
      tx2.reset();
    });
    while (auto v = co_await rx.recv()) got.push_back(*v);
    ended = true;
    auto after = rx.try_recv();
    EXPECT_EQ(after.error(), RecvFailure::Closed);
  });
  EXPECT_TRUE(ended);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2}));
}

TEST_F(AsyncQueueTest, UnboundedWithManyProducerThreadsLosesNothing) {
  constexpr int producers = 4, per_producer = 5000;
  auto [tx, rx] = unbounded_channel<std::pair<int, int>>(handle());
  std::vector<std::thread> threads;
  {
    auto sender = std::move(tx);
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([p, s = sender] {
        for (int i = 0; i < per_producer; ++i) ASSERT_TRUE(s.send({p, i}));
      });
  }
  std::vector<int> next(producers, 0);
  int total = 0;
  run_task([&, rx = std::move(rx)]() mutable -> Task<void> {
    while (auto v = co_await rx.recv()) {
      EXPECT_EQ(v->second, next[v->first]) << "producer " << v->first;
      next[v->first] = v->second + 1;
      ++total;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
}

TEST_F(AsyncQueueTest, BoundedHoldsItsBufferPlusOnePerSender) {
  struct Case {
    std::size_t buffer;
    int extra_senders;
    int accepted;
  };
  for (Case c : {Case{0, 0, 1}, Case{1, 0, 2}, Case{10, 0, 11}, Case{10, 2, 13}}) {
    auto [tx, rx] = async_channel<int>(handle(), c.buffer);
    std::vector<AsyncSender<int>> clones(c.extra_senders, tx);
    int accepted = 0;
    for (;;) {
      auto sent = tx.try_send(accepted);
      if (!sent) {
        EXPECT_TRUE(sent.error().is_full());
        EXPECT_EQ(sent.error().value(), accepted);
        break;
      }
      ++accepted;
    }
    EXPECT_EQ(accepted, c.accepted) << "buffer " << c.buffer << " senders " << 1 + c.extra_senders;
    // Taking one value makes room for exactly one.
    ASSERT_TRUE(rx.try_recv());
    EXPECT_TRUE(tx.try_send(-1));
    EXPECT_TRUE(tx.try_send(-2).error().is_full());
    rx.close();
    EXPECT_TRUE(tx.try_send(-3).error().is_closed());
  }
}

TEST_F(AsyncQueueTest, WaitingSendIsWokenByTheReceiverAndKeepsOrder) {
  auto [tx, rx] = async_channel<int>(handle(), 1);
  std::vector<int> got;
  run_task([&, tx = std::move(tx), rx = std::move(rx)]() mutable -> Task<void> {
    spawn(handle(), [&, tx = std::move(tx)]() mutable -> Task<void> {
      for (int i = 0; i < 50; ++i) {
        auto sent = co_await tx.send(i);
        EXPECT_TRUE(sent);
      }
    });
    while (auto v = co_await rx.recv()) {
      got.push_back(*v);
      if (got.size() % 7 == 0) co_await yield_to_loop(handle());
    }
  });
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(AsyncQueueTest, WaitingSendersAreWokenWithClosedWhenTheReceiverGoes) {
  auto [tx, rx] = async_channel<int>(handle(), 0);
  ASSERT_TRUE(tx.try_send(0));  // the one place of the only sender
  auto rx_owner = std::make_unique<AsyncReceiver<int>>(std::move(rx));
  int closed = 0;
  // (clang before 16 cannot capture a structured binding)
  run_task([&, &tx = tx]() -> Task<void> {
    auto done = std::make_shared<int>(0);
    for (int s = 0; s < 3; ++s)
      spawn(handle(), [&, done, s]() -> Task<void> {
        auto sent = co_await tx.send(s + 10);
        if (!sent && sent.error().is_closed() && sent.error().value() == s + 10) ++closed;
        ++*done;
      });
    co_await yield_to_loop(handle());
    EXPECT_EQ(*done, 0);  // all three are waiting for room
    rx_owner.reset();
    while (*done < 3) co_await yield_to_loop(handle());
  });
  EXPECT_EQ(closed, 3);
}

TEST_F(AsyncQueueTest, BoundedTrySendFromManyThreadsWithAWaitingReceiver) {
  constexpr int producers = 4, per_producer = 3000;
  auto [tx, rx] = async_channel<std::pair<int, int>>(handle(), 8);
  std::vector<std::thread> threads;
  std::atomic<int> fulls{0};
  {
    auto sender = std::move(tx);
    for (int p = 0; p < producers; ++p)
      threads.emplace_back([p, s = sender, &fulls] {
        for (int i = 0; i < per_producer;) {
          auto sent = s.try_send({p, i});
          if (sent) {
            ++i;
          } else {
            ASSERT_TRUE(sent.error().is_full());
            ++fulls;
            std::this_thread::yield();
          }
        }
      });
  }
  std::vector<int> next(producers, 0);
  int total = 0;
  run_task([&, rx = std::move(rx)]() mutable -> Task<void> {
    while (auto v = co_await rx.recv()) {
      EXPECT_EQ(v->second, next[v->first]);
      next[v->first] = v->second + 1;
      ++total;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
}

TEST_F(AsyncQueueTest, WaitingReceiverIsWokenByAnotherThreadsSend) {
  auto [tx, rx] = async_channel<int>(handle(), 4);
  std::optional<int> got;
  std::atomic<bool> waiting{false};
  std::thread sender;
  run_task([&, rx = std::move(rx), tx = std::move(tx)]() mutable -> Task<void> {
    sender = std::thread([&waiting, tx = std::move(tx)] {
      while (!waiting) std::this_thread::yield();
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
      EXPECT_TRUE(tx.try_send(99));
    });
    waiting = true;
    got = co_await rx.recv();
  });
  sender.join();
  EXPECT_EQ(got, 99);
}

TEST(AsyncQueue, EndsOwnedByAWaitingTaskGoWithTheLoop) {
  auto loop = EventLoop::create().value();
  auto [tx, rx] = unbounded_channel<int>(loop->handle());
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  spawn(loop->handle(), [rx = std::move(rx), probe]() mutable -> Task<void> {
    (void)co_await rx.recv();
  });
  probe.reset();
  loop->remote().post([&] { loop->stop(); });
  loop->run();
  EXPECT_FALSE(watch.expired());  // the task waits, holding its receiver
  loop.reset();
  EXPECT_TRUE(watch.expired());
  EXPECT_TRUE(tx.send(1).error().is_closed());
}

}  // namespace
}  // namespace runtime
