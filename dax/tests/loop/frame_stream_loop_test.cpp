// The frame-stream contract on a single-threaded Boost.Asio loop: a task
// polls, and on NotReady sleeps until a Waker, called from another thread,
// wakes it. Kept out of dax_tests because Asio is slow to compile.

#include <gtest/gtest.h>

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/redirect_error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>

#include <atomic>
#include <chrono>
#include <deque>
#include <memory>
#include <mutex>
#include <thread>
#include <variant>
#include <vector>

#include "dax/frame_stream.hpp"

namespace asio = boost::asio;

namespace {

// A stream fed by a producer thread. Like the camera's stream it keeps the
// waker of its first NotReady and wakes it whenever a frame arrives.
class ProducedStream : public dax::FrameStream {
 public:
  dax::Poll poll(const dax::WakerPtr& waker) override {
    std::lock_guard lock(mu_);
    if (!frames_.empty()) {
      dax::Frame f = std::move(frames_.front());
      frames_.pop_front();
      return f;
    }
    if (ended_) return dax::StreamEnd{};
    if (!waker_) waker_ = waker;
    return dax::NotReady{};
  }

  void push(std::uint64_t number) {
    dax::WakerPtr w;
    {
      std::lock_guard lock(mu_);
      dax::Frame f;
      f.host_frame_number = number;
      frames_.push_back(std::move(f));
      w = waker_;
    }
    if (w) w->wake();
  }

  void end() {
    dax::WakerPtr w;
    {
      std::lock_guard lock(mu_);
      ended_ = true;
      w = waker_;
    }
    if (w) w->wake();
  }

 private:
  std::mutex mu_;
  std::deque<dax::Frame> frames_;
  bool ended_ = false;
  dax::WakerPtr waker_;
};

// The polling task's side: a timer it sleeps on, and a flag so that a wake
// that comes before the sleep is not lost.
struct Signal {
  explicit Signal(asio::io_context& io) : timer(io, std::chrono::steady_clock::time_point::max()) {}
  asio::steady_timer timer;
  bool woken = false;
};

// Posts the wake-up to the loop; once the task (and its Signal) is gone the
// posted work finds nothing to wake.
class LoopWaker : public dax::Waker {
 public:
  LoopWaker(asio::io_context& io, std::weak_ptr<Signal> signal) : io_(io), signal_(std::move(signal)) {}
  void wake() override {
    asio::post(io_, [s = signal_, this] {
      ++handled;
      if (auto sig = s.lock()) {
        sig->woken = true;
        sig->timer.cancel();
      }
    });
  }
  std::atomic<int> handled{0};

 private:
  asio::io_context& io_;
  std::weak_ptr<Signal> signal_;
};

TEST(FrameStreamOnLoop, TaskSleepsUntilWokenAndSeesEveryFrame) {
  asio::io_context io(1);
  ProducedStream stream;
  std::vector<std::uint64_t> seen;
  int not_ready = 0;
  std::shared_ptr<LoopWaker> waker;

  auto task = [&]() -> asio::awaitable<void> {
    auto signal = std::make_shared<Signal>(io);
    waker = std::make_shared<LoopWaker>(io, signal);
    const dax::WakerPtr as_waker = waker;
    for (;;) {
      dax::Poll p = stream.poll(as_waker);
      if (auto* f = std::get_if<dax::Frame>(&p)) {
        seen.push_back(f->host_frame_number);
      } else if (std::holds_alternative<dax::StreamEnd>(p)) {
        co_return;
      } else if (std::holds_alternative<dax::NotReady>(p)) {
        ++not_ready;
        if (!signal->woken) {
          boost::system::error_code ec;
          signal->timer.expires_at(std::chrono::steady_clock::time_point::max());
          co_await signal->timer.async_wait(asio::redirect_error(asio::use_awaitable, ec));
        }
        signal->woken = false;
      } else {
        ADD_FAILURE() << std::get<dax::DaxError>(p).debug();
        co_return;
      }
    }
  };
  asio::co_spawn(io, task(), [](std::exception_ptr e) {
    if (e) std::rethrow_exception(e);
  });

  std::thread producer([&] {
    for (std::uint64_t i = 0; i < 100; ++i) {
      stream.push(i);
      if (i % 10 == 0) std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    stream.end();
  });
  io.run();
  producer.join();

  std::vector<std::uint64_t> expected(100);
  for (std::uint64_t i = 0; i < 100; ++i) expected[i] = i;
  EXPECT_EQ(seen, expected);
  EXPECT_GE(not_ready, 1);

  // Waking a task that has ended is harmless: the posted work finds no task.
  int before = waker->handled.load();
  std::thread late([&] { waker->wake(); });
  late.join();
  io.restart();
  io.run();
  EXPECT_EQ(waker->handled.load(), before + 1);
}

}  // namespace
