// next_outcome with a LoopWaker, over a stream that any backend could be: a
// producer thread feeds it and wakes the polling task, as a capture thread
// would.

#include <gtest/gtest.h>

#include <chrono>
#include <deque>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <variant>
#include <vector>

#include <boost/asio/io_context.hpp>

#include "dax/loop_waker.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace {

// Yields what the producer queued, in order; keeps the waker of its first
// NotReady and wakes it after each push, from the producer's thread.
class QueuedStream final : public dax::FrameStream {
 public:
  dax::Poll poll(const dax::WakerPtr& waker) override {
    std::lock_guard lock(mutex_);
    ++polls;
    if (items_.empty()) {
      if (!waker_) waker_ = waker;
      return dax::NotReady{};
    }
    dax::Poll p = std::move(items_.front());
    items_.pop_front();
    return p;
  }

  void push(dax::Poll item) {
    dax::WakerPtr w;
    {
      std::lock_guard lock(mutex_);
      items_.push_back(std::move(item));
      w = waker_;
    }
    if (w) w->wake();
  }

  int polls = 0;  // read after the loop has stopped

 private:
  std::mutex mutex_;
  std::deque<dax::Poll> items_;
  dax::WakerPtr waker_;
};

dax::Frame frame(std::uint64_t number) {
  dax::Frame f;
  f.host_frame_number = number;
  return f;
}

std::string text_of(const dax::Poll& p) {
  if (auto* f = std::get_if<dax::Frame>(&p)) return "frame " + std::to_string(f->host_frame_number);
  if (auto* e = std::get_if<dax::DaxError>(&p)) return "error " + e->display();
  if (std::holds_alternative<dax::StreamEnd>(p)) return "end";
  return "not ready";
}

TEST(NextOutcome, SkipsNotReadyAndLosesNoWakeFromAnotherThread) {
  auto loop = runtime::EventLoop::create().value();
  QueuedStream stream;
  std::vector<std::string> seen;
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    auto waker = std::make_shared<dax::LoopWaker>(loop->remote());
    for (;;) {
      dax::Poll p = co_await dax::next_outcome(stream, waker);
      seen.push_back(text_of(p));
      if (std::holds_alternative<dax::StreamEnd>(p)) break;
    }
    loop->stop();
  });
  // Pushes race the task's polls and waits: every wake may land between a
  // poll and the wait that follows it.
  std::thread producer([&] {
    for (std::uint64_t i = 0; i < 2000; ++i) {
      if (i == 1000) stream.push(dax::DaxError::timeout());
      stream.push(frame(i));
      if (i % 100 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(1));
    }
    stream.push(dax::StreamEnd{});
  });
  loop->run();
  producer.join();

  std::vector<std::string> expected;
  for (std::uint64_t i = 0; i < 2000; ++i) {
    if (i == 1000) expected.push_back("error Timeout");
    expected.push_back("frame " + std::to_string(i));
  }
  expected.push_back("end");
  EXPECT_EQ(seen, expected);
  // No spinning: one poll per item, plus at most one that finds nothing per
  // wake (one per push) and the first.
  EXPECT_LE(stream.polls, 2 * static_cast<int>(expected.size()) + 1);
}

// A stream that always has a frame (a camera faster than its reader) still
// leaves the loop's other work its turn: the page and the interrupt are
// served on the same loop.
TEST(NextOutcome, AStreamThatIsAlwaysReadyLeavesTheLoopItsOtherWork) {
  constexpr std::uint64_t kFrames = 10000;
  class AlwaysReady final : public dax::FrameStream {
   public:
    dax::Poll poll(const dax::WakerPtr&) override {
      if (delivered == kFrames) return dax::StreamEnd{};
      return frame(delivered++);
    }
    std::uint64_t delivered = 0;
  } stream;
  auto loop = runtime::EventLoop::create().value();
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    auto waker = std::make_shared<dax::LoopWaker>(loop->remote());
    while (!std::holds_alternative<dax::StreamEnd>(co_await dax::next_outcome(stream, waker))) {
    }
    loop->stop();
  });
  // Queued behind the task's start: it runs at the task's first turn.
  std::vector<std::uint64_t> delivered_at_turns;
  std::function<void()> other_work = [&] {
    delivered_at_turns.push_back(stream.delivered);
    if (delivered_at_turns.size() < 3) loop->remote().post(other_work);
  };
  loop->remote().post(other_work);
  loop->run();
  EXPECT_EQ(stream.delivered, kFrames);
  EXPECT_EQ(delivered_at_turns, (std::vector<std::uint64_t>{0, 1, 2}));
}

// Right after an outcome that ended a wait, the next call polls before the
// loop's turn (the stream is then usually empty, and the wait is the turn),
// but an outcome found at once still waits for the turn before it is
// returned; after an outcome found without a wait, the turn comes first
// again.
TEST(NextOutcome, AfterAWaitedOutcomeItPollsFirstAndTheLoopStillHasItsTurnBeforeEachOutcome) {
  auto loop = runtime::EventLoop::create().value();
  std::vector<std::string> log;
  class Scripted final : public dax::FrameStream {
   public:
    Scripted(runtime::EventLoop& loop, std::vector<std::string>& log) : loop_(loop), log_(log) {}
    dax::Poll poll(const dax::WakerPtr& waker) override {
      dax::Poll p = std::move(script_.front());
      script_.pop_front();
      log_.push_back("poll " + text_of(p));
      if (std::holds_alternative<dax::NotReady>(p)) {
        // The device becomes ready on a later turn of the loop.
        loop_.remote().post([this, waker] {
          log_.push_back("wake");
          waker->wake();
        });
      } else if (script_.size() == 2) {
        // Other work, queued while the task holds the loop.
        loop_.remote().post([this] { log_.push_back("other"); });
      }
      return p;
    }

   private:
    runtime::EventLoop& loop_;
    std::vector<std::string>& log_;
    std::deque<dax::Poll> script_ = [] {
      std::deque<dax::Poll> s;
      s.emplace_back(dax::NotReady{});
      s.emplace_back(frame(0));
      s.emplace_back(frame(1));
      s.emplace_back(dax::StreamEnd{});
      return s;
    }();
  } stream(*loop, log);
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    auto waker = std::make_shared<dax::LoopWaker>(loop->remote());
    for (;;) {
      dax::Poll p = co_await dax::next_outcome(stream, waker);
      log.push_back("got " + text_of(p));
      if (std::holds_alternative<dax::StreamEnd>(p)) break;
    }
    loop->stop();
  });
  loop->run();
  EXPECT_EQ(log, (std::vector<std::string>{"poll not ready", "wake", "poll frame 0", "got frame 0", "poll frame 1",
                                           "other", "got frame 1", "poll end", "got end"}));
}

TEST(LoopWaker, WakingAfterTheLoopIsGoneDoesNothing) {
  auto loop = runtime::EventLoop::create().value();
  auto waker = std::make_shared<dax::LoopWaker>(loop->remote());
  const std::uint64_t ticket = waker->ticket();
  loop.reset();
  std::thread late([&] { waker->wake(); });
  late.join();
  // The generation still moves, so a ticket taken before is spent.
  EXPECT_NE(waker->ticket(), ticket);
}

// A stream may wait for its device on the polling task's own loop: the waker
// names that loop during next_outcome's polls, and no loop at any other time.
TEST(LoopWaker, NamesThePollingLoopOnlyDuringThePolls) {
  auto loop = runtime::EventLoop::create().value();
  QueuedStream stream;
  auto waker = std::make_shared<dax::LoopWaker>(loop->remote());
  std::vector<boost::asio::io_context*> named;
  class Recording final : public dax::FrameStream {
   public:
    Recording(QueuedStream& inner, std::vector<boost::asio::io_context*>& named) : inner_(inner), named_(named) {}
    dax::Poll poll(const dax::WakerPtr& waker) override {
      named_.push_back(waker->polling_loop());
      return inner_.poll(waker);
    }

   private:
    QueuedStream& inner_;
    std::vector<boost::asio::io_context*>& named_;
  } recording(stream, named);
  boost::asio::io_context* between = &loop->context();
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    (void)co_await dax::next_outcome(recording, waker);
    between = waker->polling_loop();
    (void)co_await dax::next_outcome(recording, waker);
    loop->stop();
  });
  std::thread producer([&] {
    stream.push(frame(0));
    stream.push(frame(1));
  });
  loop->run();
  producer.join();
  ASSERT_FALSE(named.empty());
  for (boost::asio::io_context* n : named) EXPECT_EQ(n, &loop->context());
  EXPECT_EQ(between, nullptr);
  EXPECT_EQ(waker->polling_loop(), nullptr);
  // A poll of its own, outside next_outcome, names no loop either.
  named.clear();
  EXPECT_TRUE(std::holds_alternative<dax::NotReady>(recording.poll(waker)));
  EXPECT_EQ(named, std::vector<boost::asio::io_context*>{nullptr});
}

}  // namespace
