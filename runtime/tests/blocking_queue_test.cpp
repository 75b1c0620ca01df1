/*
 * Exercises the bounded channel made by `blocking_channel<T>(capacity)`, which returns a sender
 * and a receiver. Sender copies count as separate senders. A receive fails only once the queue is
 * empty and either every sender is destroyed or the receiver is closed. A failed send hands the
 * value back together with the reason it failed. Several tests sleep briefly so that another
 * thread is likely already blocked when the wake-up event happens, and the stress tests check
 * per-producer order and that no sender stays blocked.
 */
#include <atomic>
#include <chrono>
#include <future>
#include <memory>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/blocking_queue.hpp"

namespace runtime {
namespace {

TEST(BlockingQueue, TrySendTellsFullFromClosed) {
  // Capacity 2, so two sends fill the queue and the third is refused as Full. The unique_ptr
  // holding 3 comes back inside the error, so it is not lost.
  auto [tx, rx] = blocking_channel<std::unique_ptr<int>>(2);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(1)));
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(2)));
  auto full = tx.try_send(std::make_unique<int>(3));
  ASSERT_FALSE(full);
  EXPECT_EQ(full.error().kind(), SendFailure::Full);
  EXPECT_EQ(*full.error().value(), 3);
  // Receiving 1 frees one slot, so 4 fits and the queue is full again with 2 and 4.
  EXPECT_EQ(**rx.try_recv(), 1);
  EXPECT_TRUE(tx.try_send(std::make_unique<int>(4)));
  rx.close();
  // The queue is also full at this point, yet the failure is Closed: once the receiver is closed,
  // that reason is reported ahead of Full.
  auto closed = tx.try_send(std::make_unique<int>(5));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error().kind(), SendFailure::Closed);
  EXPECT_EQ(*closed.error().value(), 5);
  // A blocking send on a closed queue fails at once instead of waiting for room.
  EXPECT_TRUE(tx.send(std::make_unique<int>(6)).error().is_closed());
}

TEST(BlockingQueue, ReceiveFailsOnlyWhenEverySenderIsGone) {
  auto [tx, rx] = blocking_channel<int>(4);
  // `tx2` is a copy, so the channel now has two live senders.
  auto tx2 = tx;
  ASSERT_TRUE(tx.send(1));
  { auto gone = std::move(tx); }
  EXPECT_EQ(rx.recv(), 1);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Empty);  // tx2 still lives
  ASSERT_TRUE(tx2.send(2));
  { auto gone = std::move(tx2); }
  EXPECT_EQ(rx.recv(), 2);  // queued values outlive their senders
  // Empty and with no sender left, `recv` returns nullopt instead of blocking.
  EXPECT_EQ(rx.recv(), std::nullopt);
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Closed);
}

TEST(BlockingQueue, BlockedReceiverWakesWhenTheLastSenderGoes) {
  auto [tx, rx] = blocking_channel<int>(1);
  std::optional<int> got{-1};
  // The receiver is moved into the thread, which then blocks on the empty queue.
  std::thread receiver([&, rx = std::move(rx)]() mutable { got = rx.recv(); });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  { auto gone = std::move(tx); }
  receiver.join();
  // `got` started at -1, so nullopt here shows that `recv` returned because the last sender was
  // destroyed.
  EXPECT_EQ(got, std::nullopt);
}

TEST(BlockingQueue, BlockedReceiverWakesWhenTheReceiverIsClosedWhileSendersLive) {
  auto [tx, rx] = blocking_channel<int>(1);
  std::promise<std::optional<int>> received;
  auto got = received.get_future();
  // The receiver is captured by reference, so this thread can call close on it while the other
  // thread is blocked in `recv`.
  std::thread receiver([&, &rx = rx] { received.set_value(rx.recv()); });
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  rx.close();
  // The bounded wait turns a missed wake-up into a test failure instead of a hang. Dropping `tx`
  // inside the branch lets `recv` return, so the join below can finish.
  if (got.wait_for(std::chrono::seconds(20)) != std::future_status::ready) {
    ADD_FAILURE() << "the blocked recv was not woken by close";
    { auto gone = std::move(tx); }  // lets the receiver end
  }
  receiver.join();
  EXPECT_EQ(got.get(), std::nullopt);
  // `tx` is still alive here unless the failure branch ran, so Closed comes from the receiver's
  // own close.
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Closed);
}

TEST(BlockingQueue, TimedReceiveTellsTimeoutFromClosed) {
  using Clock = std::chrono::steady_clock;
  auto [tx, rx] = blocking_channel<int>(2);
  // Nothing queued: the deadline passes, the queue is still open.
  const auto before = Clock::now();
  // With nothing queued, the wait runs out and reports Empty, because the queue is still open.
  auto timed_out = rx.recv_until(before + std::chrono::milliseconds(20));
  ASSERT_FALSE(timed_out);
  EXPECT_EQ(timed_out.error(), RecvFailure::Empty);
  EXPECT_GE(Clock::now() - before, std::chrono::milliseconds(20));
  // A value already queued comes at once, even past the deadline.
  ASSERT_TRUE(tx.send(7));
  // `before` is already in the past, yet the queued 7 is returned without looking at the deadline.
  EXPECT_EQ(*rx.recv_until(before), 7);
  // A value sent while waiting ends the wait long before the deadline.
  std::thread sender([&] {
    // The sleep lets the main thread start its hour-long wait first, so the value arrives during
    // the wait.
    std::this_thread::sleep_for(std::chrono::milliseconds(10));
    EXPECT_TRUE(tx.send(8));
  });
  EXPECT_EQ(*rx.recv_until(Clock::now() + std::chrono::hours(1)), 8);
  sender.join();
  // The last sender going ends the wait with Closed, once the queue is empty.
  ASSERT_TRUE(tx.send(9));
  { auto gone = std::move(tx); }
  // The queued 9 is still delivered after its only sender is gone. Only the next wait reports
  // Closed.
  EXPECT_EQ(*rx.recv_until(Clock::now() + std::chrono::hours(1)), 9);
  auto closed = rx.recv_until(Clock::now() + std::chrono::hours(1));
  ASSERT_FALSE(closed);
  EXPECT_EQ(closed.error(), RecvFailure::Closed);
}

TEST(BlockingQueue, BlockedSenderWakesWhenRoomIsMade) {
  auto [tx, rx] = blocking_channel<int>(1);
  ASSERT_TRUE(tx.send(1));
  std::atomic<bool> sent{false};
  // (clang before 16 cannot capture a structured binding)
  std::thread sender([&, &tx = tx] {
    EXPECT_TRUE(tx.send(2));
    sent = true;
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(10));
  EXPECT_FALSE(sent);
  // Taking 1 out makes room, which is what lets the blocked send of 2 finish.
  EXPECT_EQ(rx.recv(), 1);
  sender.join();
  EXPECT_TRUE(sent);
  EXPECT_EQ(rx.recv(), 2);
}

TEST(BlockingQueue, BlockedSendersAreWokenWithClosedWhenTheReceiverGoes) {
  auto [tx, rx] = blocking_channel<int>(1);
  ASSERT_TRUE(tx.send(0));
  std::atomic<int> closed{0};
  std::vector<std::thread> senders;
  for (int i = 0; i < 4; ++i)
    senders.emplace_back([&, s = tx, i] {
      auto sent = s.send(i + 1);
      // A thread counts only if its send fails as Closed and returns the value it sent.
      if (!sent && sent.error().is_closed() && sent.error().value() == i + 1) ++closed;
    });
  // The sleep lets all four block first. Dropping the receiver while `tx` still lives must then
  // wake each of them with Closed.
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  { auto gone = std::move(rx); }
  for (auto& t : senders) t.join();
  EXPECT_EQ(closed, 4);
}

TEST(BlockingQueue, ManyProducersAgainstASmallQueueLoseNothing) {
  // Four producers push 20000 items each, 80000 in total, through an 8-slot queue.
  constexpr int producers = 4, per_producer = 20000;
  auto [tx, rx] = blocking_channel<std::pair<int, int>>(8);
  std::vector<std::thread> threads;
  std::atomic<int> fulls{0};
  for (int p = 0; p < producers; ++p)
    threads.emplace_back([&, p, s = tx] {
      for (int i = 0; i < per_producer; ++i) {
        // Half the producers offer first, as the frame forwarder does.
        if (p % 2 == 0) {
          // Even-numbered producers try first and, on Full, fall back to a blocking send of the
          // same pair. The Full count is kept but not asserted.
          auto offered = s.try_send({p, i});
          if (offered) continue;
          ASSERT_TRUE(offered.error().is_full());
          ++fulls;
        }
        ASSERT_TRUE(s.send({p, i}));
      }
    });
  { auto gone = std::move(tx); }
  // With `tx` dropped, only the threads' copies keep the channel open, so the receive loop ends
  // once every producer has finished.
  std::vector<int> next(producers, 0);
  int total = 0;
  while (auto v = rx.recv()) {
    // Per-producer FIFO: producer p's i values must arrive as 0, 1, 2 and so on, whatever the
    // interleaving across producers.
    ASSERT_EQ(v->second, next[v->first]);
    next[v->first] = v->second + 1;
    ++total;
  }
  // The join comes after draining, because producers can be blocked on a full queue until the
  // receiver takes values.
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
}

TEST(BlockingQueue, ReceiverClosingUnderContentionLeavesNoSenderStuck) {
  // Twenty rounds vary the timing of the close against the senders.
  for (int round = 0; round < 20; ++round) {
    auto [tx, rx] = blocking_channel<int>(2);
    std::atomic<int> closed{0};
    std::vector<std::thread> threads;
    for (int p = 0; p < 4; ++p)
      threads.emplace_back([&, s = tx] {
        // Each sender loops until a send fails, which happens only when the channel is closed.
        for (int i = 0;; ++i)
          if (!s.send(i)) {
            ++closed;
            return;
          }
      });
    // After 100 receives the receiver is dropped, and all four senders, blocked or mid-send, must
    // see the failure and return.
    for (int i = 0; i < 100; ++i) ASSERT_TRUE(rx.recv());
    { auto gone = std::move(rx); }
    for (auto& t : threads) t.join();
    EXPECT_EQ(closed, 4);
  }
}

}  // namespace
}  // namespace runtime
