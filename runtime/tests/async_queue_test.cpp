/*
 * Exercises the channels from async_queue on the fixture's event loop: order, refusals that hand
 * the value back, closing from either end, how many values a bounded queue takes per sender,
 * waking of waiting sends and receives, and producers on other threads. Most tests run their
 * coroutines through run_task and check the results after it returns; yield_to_loop gives other
 * ready work a turn.
 */
#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "runtime/async_queue.hpp"
#include "testkit/loop_test.hpp"

namespace runtime {
namespace {

using testkit::LoopTest;
using AsyncQueueTest = LoopTest;

// Lets other tasks and posted work run.
Task<void> yield_to_loop(LoopHandle loop) {
  // Suspending on a one-millisecond timer lets ready tasks and posted work run before this task
  // resumes.
  boost::asio::steady_timer timer(loop.context(), std::chrono::milliseconds(1));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(AsyncQueueTest, UnboundedKeepsOrderAndNeverRefusesWhileTheReceiverLives) {
  auto [tx, rx] = unbounded_channel<std::string>(handle());
  // Ten thousand sends with no receive in between: none is refused while rx exists.
  for (int i = 0; i < 10000; ++i) ASSERT_TRUE(tx.send(std::to_string(i)));
  for (int i = 0; i < 10000; ++i) {
    auto got = rx.try_recv();
    ASSERT_TRUE(got);
    EXPECT_EQ(*got, std::to_string(i));
  }
  // Drained while tx still exists, the queue reports Empty, not Closed.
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
  // The refused unique_ptr comes back inside the error, so the 5 is still readable.
  EXPECT_EQ(*sent.error().value(), 5);
}

TEST_F(AsyncQueueTest, ReceiveEndsOnlyWhenEverySenderIsGone) {
  auto [tx, rx] = unbounded_channel<int>(handle());
  std::vector<int> got;
  bool ended = false;
  // A copy of tx held outside the task: recv must keep waiting after the task's sender goes, until
  // this copy is reset too.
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
    // Once this block ends, the only senders are the threads' copies, so recv ends when the last
    // thread finishes.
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
      // Only each producer's own order is checked: next[p] is the index expected next from
      // producer p.
      EXPECT_EQ(v->second, next[v->first]) << "producer " << v->first;
      next[v->first] = v->second + 1;
      ++total;
    }
  });
  for (auto& t : threads) t.join();
  EXPECT_EQ(total, producers * per_producer);
}

// Offers values until the queue refuses one; returns how many it took.
int fill(const AsyncSender<int>& tx, int first) {
  // Counts accepted values. A refusal must be Full and return exactly i; for example, first 100
  // with three values taken returns 3 after 103 is refused.
  for (int i = first;; ++i) {
    auto sent = tx.try_send(i);
    if (!sent) {
      EXPECT_TRUE(sent.error().is_full());
      EXPECT_EQ(sent.error().value(), i);
      return i - first;
    }
  }
}

TEST_F(AsyncQueueTest, BoundedHoldsItsBufferPlusOnePlaceOfEachSendersOwn) {
  struct Case {
    std::size_t buffer;
    std::size_t senders;
  };
  // The expected capacity is buffer + 1 for the first sender plus one for each other sender; for
  // example, buffer 10 with 3 senders holds 13 values.
  for (Case c : {Case{0, 1}, Case{1, 1}, Case{10, 1}, Case{0, 3}, Case{10, 3}}) {
    SCOPED_TRACE(::testing::Message() << "buffer " << c.buffer << ", senders " << c.senders);
    auto [tx, rx] = async_channel<int>(handle(), c.buffer);
    std::vector<AsyncSender<int>> senders(c.senders, tx);
    { auto only_copies_left = std::move(tx); }
    // The first sender fills the buffer and its own place; however full it
    // leaves the queue, every other sender still places one value.
    EXPECT_EQ(fill(senders[0], 0), static_cast<int>(c.buffer) + 1);
    // Offsets of 100 * s keep each sender's values apart from the first sender's.
    for (std::size_t s = 1; s < c.senders; ++s) EXPECT_EQ(fill(senders[s], 100 * s), 1);
    // A moved sender is the same sender, its place already used.
    AsyncSender<int> moved = std::move(senders[0]);
    EXPECT_TRUE(moved.try_send(-1).error().is_full());
    senders[0] = std::move(moved);

    // Receiving the oldest value frees the place it sat in: the shared buffer
    // when there is one (any sender may take it), else the first sender's own.
    ASSERT_EQ(rx.try_recv().value(), 0);
    const AsyncSender<int>& last = senders.back();
    if (c.buffer > 0) {
      // The freed buffer slot is shared, so the last sender gets it even though its own place is
      // used.
      EXPECT_TRUE(last.try_send(-2));
    } else {
      if (c.senders > 1) {
        // With no buffer, the freed place was the first sender's own, so any other sender is still
        // refused.
        EXPECT_TRUE(last.try_send(-2).error().is_full());
      }
      EXPECT_TRUE(senders[0].try_send(-2));
    }
    for (const auto& s : senders) EXPECT_TRUE(s.try_send(-3).error().is_full());
    rx.close();
    // Closing the receiver turns every refusal into Closed, even with values still queued.
    for (const auto& s : senders) EXPECT_TRUE(s.try_send(-4).error().is_closed());
  }
}

TEST_F(AsyncQueueTest, SendOfASenderWithItsOwnPlaceFreeNeverWaits) {
  auto [tx, rx] = async_channel<int>(handle(), 2);
  AsyncSender<int> other = tx;
  // tx takes the buffer of 2 plus its own place. other's own place is still free, so its awaited
  // send returns without any receive.
  ASSERT_EQ(fill(tx, 0), 3);
  std::optional<errors::Result<void, SendError<int>>> sent;
  run_task([&]() -> Task<void> { sent = co_await other.send(7); });
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
  std::vector<int> got;
  while (auto v = rx.try_recv()) got.push_back(*v);
  EXPECT_EQ(got, (std::vector<int>{0, 1, 2, 7}));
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
      // On every seventh value the receiver yields, so the sender fills the single slot and must
      // wait in send to be woken.
      if (got.size() % 7 == 0) co_await yield_to_loop(handle());
    }
  });
  ASSERT_EQ(got.size(), 50u);
  for (int i = 0; i < 50; ++i) EXPECT_EQ(got[i], i);
}

TEST_F(AsyncQueueTest, WaitingSendersAreWokenWithClosedWhenTheReceiverGoes) {
  auto [tx, rx] = async_channel<int>(handle(), 0);
  ASSERT_TRUE(tx.try_send(0));  // the one place of the only sender
  // Held by pointer so that the task can destroy the receiver while the three sends wait.
  auto rx_owner = std::make_unique<AsyncReceiver<int>>(std::move(rx));
  int closed = 0;
  // (clang before 16 cannot capture a structured binding)
  run_task([&, &tx = tx]() -> Task<void> {
    auto done = std::make_shared<int>(0);
    for (int s = 0; s < 3; ++s)
      spawn(handle(), [&, done, s]() -> Task<void> {
        auto sent = co_await tx.send(s + 10);
        // Counted only when the send ends as Closed and hands back its own value s + 10.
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

// Closing the receiver, by close() or by dropping it, while a task waits in
// its recv and a sender still lives; the queue bounded or not.
enum class CloseBy { Close, Drop };
struct CloseCase {
  CloseBy how;
  bool bounded;
};

std::string name_of(const CloseCase& c) {
  return std::string(c.how == CloseBy::Close ? "Close" : "Drop") +
         (c.bounded ? "Bounded" : "Unbounded");
}
void PrintTo(const CloseCase& c, std::ostream* out) { *out << name_of(c); }

class ReceiverClosingTest : public AsyncQueueTest,
                            public ::testing::WithParamInterface<CloseCase> {
 protected:
  template <class Sender, class Receiver>
  void check(Sender tx, Receiver receiver) {
    // Held by pointer so that the Drop case can destroy the receiver mid-wait. got stays empty
    // until recv returns, then holds recv's result.
    auto rx = std::make_unique<Receiver>(std::move(receiver));
    std::optional<std::optional<int>> got;
    run_task([&]() -> Task<void> {
      spawn(handle(), [&]() -> Task<void> { got = co_await rx->recv(); });
      co_await yield_to_loop(handle());
      EXPECT_FALSE(got);  // waiting
      if (GetParam().how == CloseBy::Close) {
        rx->close();
      } else {
        rx.reset();
      }
      // At most 1000 turns, so a recv that is never woken fails the assertion below instead of
      // hanging.
      for (int turns = 0; !got && turns < 1000; ++turns) co_await yield_to_loop(handle());
    });
    ASSERT_TRUE(got) << "the waiting recv was not woken";
    EXPECT_EQ(*got, std::nullopt);
    // Only after close() is the receiver still there to ask.
    if (rx) {
      EXPECT_EQ(rx->try_recv().error(), RecvFailure::Closed);
    }
    // The bounded sender has try_send; the unbounded sender's send returns at once without being
    // awaited.
    if constexpr (requires { tx.try_send(1); }) {
      EXPECT_TRUE(tx.try_send(1).error().is_closed());
    } else {
      EXPECT_TRUE(tx.send(1).error().is_closed());
    }
  }
};

TEST_P(ReceiverClosingTest, EndsAWaitingRecvWhileSendersLive) {
  if (GetParam().bounded) {
    auto [tx, rx] = async_channel<int>(handle(), 4);
    check(std::move(tx), std::move(rx));
  } else {
    auto [tx, rx] = unbounded_channel<int>(handle());
    check(std::move(tx), std::move(rx));
  }
}

// Runs each pairing of close method and queue kind, with names such as DropBounded.
INSTANTIATE_TEST_SUITE_P(
    AsyncQueue, ReceiverClosingTest,
    ::testing::Values(CloseCase{CloseBy::Close, false}, CloseCase{CloseBy::Close, true},
                      CloseCase{CloseBy::Drop, false}, CloseCase{CloseBy::Drop, true}),
    [](const ::testing::TestParamInfo<CloseCase>& info) { return name_of(info.param); });

TEST_F(AsyncQueueTest, SenderDroppedWhileItsSendWaitsStaysASenderUntilTheSendEnds) {
  auto [tx, rx] = async_channel<std::string>(handle(), 0);
  auto owner = std::make_unique<AsyncSender<std::string>>(std::move(tx));
  ASSERT_TRUE(owner->try_send("first"));  // its own place
  std::optional<errors::Result<void, SendError<std::string>>> sent;
  std::vector<std::string> got;
  // (clang before 16 cannot capture a structured binding)
  run_task([&, &rx = rx]() -> Task<void> {
    spawn(handle(), [&]() -> Task<void> { sent = co_await owner->send("second"); });
    co_await yield_to_loop(handle());
    EXPECT_FALSE(sent);  // waiting for its place
    // The sender object goes while its send waits. The queue must still count it as a sender, so
    // "second" is accepted and recv does not end before it.
    owner.reset();
    // Taking the first value wakes the send, which then runs on its own.
    got.push_back(*co_await rx.recv());
    for (int turns = 0; !sent && turns < 1000; ++turns) co_await yield_to_loop(handle());
    while (auto v = co_await rx.recv()) got.push_back(std::move(*v));
  });
  EXPECT_EQ(got, (std::vector<std::string>{"first", "second"}));
  ASSERT_TRUE(sent);
  EXPECT_TRUE(*sent);
  // With the send ended, no sender remains, so the queue reports Closed.
  EXPECT_EQ(rx.try_recv().error(), RecvFailure::Closed);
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
        // Each thread retries a refused value after yielding, so it sends 0 to 2999 in order
        // however often the 8-place queue is full.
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
      // Waits until the task is about to call recv, then sleeps so that the recv is most likely
      // suspended when this thread's value arrives.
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
  // Uses its own loop, not the fixture's, so the test can destroy the loop while the task still
  // waits.
  auto loop = EventLoop::create().value();
  auto [tx, rx] = unbounded_channel<int>(loop->handle());
  auto probe = std::make_shared<int>(0);
  std::weak_ptr<int> watch = probe;
  spawn(loop->handle(), [rx = std::move(rx), probe]() mutable -> Task<void> {
    (void)co_await rx.recv();
  });
  probe.reset();
  // Posted after the spawn, so the stop runs once the task has started and is waiting in recv.
  loop->remote().post([&] { loop->stop(); });
  loop->run();
  EXPECT_FALSE(watch.expired());  // the task waits, holding its receiver
  // Destroying the loop destroys the waiting task, its receiver and its share of probe.
  loop.reset();
  EXPECT_TRUE(watch.expired());
  // The receiver went with the loop, so send is refused as Closed.
  EXPECT_TRUE(tx.send(1).error().is_closed());
}

}  // namespace
}  // namespace runtime
