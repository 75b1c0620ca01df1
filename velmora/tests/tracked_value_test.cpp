/*
 * Exercises TrackedValue from the event-loop thread and from other threads. Equal changes notify
 * nobody, a scoped change notifies at release, NaN fields always count as changes, and every
 * listener queue keeps every pair even while unread. Pairs from modify, modify_scoped and
 * modify_remote arrive in the order the changes were made. A fixture owns one event loop: receive
 * runs it until a listener has given the wanted pairs or a 20-second timer stops it, while drain
 * takes only what is already queued. A value whose copies fail on demand shows that a failed
 * notification holds back no later change, and misuse ends in fatal errors with fixed messages.
 */
#include <chrono>
#include <cmath>
#include <functional>
#include <stdexcept>
#include <limits>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <gtest/gtest.h>

#include "errors/fatal.hpp"
#include "shared_types/store_type.hpp"
#include "velmora/tracked_value.hpp"

namespace velmora {
namespace {

// ne compares all three fields, so a change to any one of them produces a pair.
struct State {
  int count = 0;
  float rate = 0.0f;
  std::string name;
  static bool ne(const State& a, const State& b) {
    // IEEE comparison: a NaN always differs.
    return a.count != b.count || !(a.rate == b.rate) || a.name != b.name;
  }
};

using Pair = Change<State>;

class TrackedValueTest : public ::testing::Test {
 protected:
  TrackedValueTest() : loop_(runtime::EventLoop::create().value()) {}

  // Reads without running the loop. Pairs from modify and modify_scoped are pushed on the calling
  // thread before it returns, so they are already here; remote pairs need the loop to run before
  // they show up.
  std::vector<Pair> drain(runtime::AsyncReceiver<Pair>& rx) {
    std::vector<Pair> got;
    while (auto p = rx.try_recv()) got.push_back(std::move(p).value());
    return got;
  }

  // Runs the loop until `rx` has given `n` pairs, or fails the test when
  // they have not all come before a generous deadline.
  template <class T = State>
  std::vector<Change<T>> receive(runtime::AsyncReceiver<Change<T>>& rx, std::size_t n) {
    std::vector<Change<T>> got;
    // A cancelled wait reports an error code, so when the timer is destroyed with its wait still
    // pending, the handler returns without failing the test or stopping the loop.
    boost::asio::steady_timer deadline(loop_->context(), std::chrono::seconds(20));
    deadline.async_wait([&](boost::system::error_code ec) {
      if (ec) return;
      ADD_FAILURE() << "only " << got.size() << " of " << n << " pairs came";
      loop_->stop();
    });
    runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
      while (got.size() < n) {
        auto p = co_await rx.recv();
        // An empty result means the channel closed; the loop then stops early, and the caller's
        // size check reports the shortfall.
        if (!p) break;
        got.push_back(std::move(*p));
      }
      loop_->stop();
    });
    loop_->run();
    return got;
  }

  std::unique_ptr<runtime::EventLoop> loop_;
};

// Compares only the count fields, one (old.count, new.count) per pair index; a size mismatch stops
// the check before any indexing.
void expect_counts(const std::vector<Pair>& got, std::vector<std::pair<int, int>> want) {
  ASSERT_EQ(got.size(), want.size());
  for (std::size_t i = 0; i < got.size(); ++i) {
    EXPECT_EQ(got[i].first.count, want[i].first) << "pair " << i;
    EXPECT_EQ(got[i].second.count, want[i].second) << "pair " << i;
  }
}

TEST_F(TrackedValueTest, ChangesThatLeaveTheValueEqualNotifyNobody) {
  TrackedValue<State> tracked(State{3, 1.5f, "cam"});
  tracked.set_remote(loop_->remote());
  auto rx = tracked.add_listener(loop_->handle());
  // count is already 3, the guard puts name back to cam, and the remote write sets rate to the 1.5
  // it already holds: none of these three changes differs, so none yields a pair.
  tracked.modify([](State& s) { s.count = 3; });
  {
    auto guard = tracked.modify_scoped();
    guard->name = "other";
    guard->name = "cam";
  }
  tracked.modify_remote([](State& s) { s.rate = 1.5f; });
  tracked.modify([](State& s) { s.count = 4; });  // the one real change
  expect_counts(receive(rx, 1), {{3, 4}});
  EXPECT_TRUE(drain(rx).empty());
}

TEST_F(TrackedValueTest, ScopedChangeIsDeliveredAtRelease) {
  TrackedValue<State> tracked(State{});
  auto rx = tracked.add_listener(loop_->handle());
  auto guard = tracked.modify_scoped();
  guard->count = 1;
  guard->name = "x";
  // Empty, not a closed channel: an open guard sends nothing.
  EXPECT_EQ(rx.try_recv().error(), runtime::RecvFailure::Empty);
  guard.release();
  auto got = drain(rx);
  ASSERT_EQ(got.size(), 1u);
  // The old side is the copy taken when the guard opened, before both writes.
  EXPECT_EQ(got[0].first.name, "");
  EXPECT_EQ(got[0].second.name, "x");
  EXPECT_EQ(tracked.as_ref().count, 1);
}

TEST_F(TrackedValueTest, RemoteNaNNotifiesEveryTime) {
  TrackedValue<State> tracked(State{});
  auto rx = tracked.add_listener(loop_->handle());
  tracked.set_remote(loop_->remote());
  for (int i = 0; i < 3; ++i)
    tracked.modify_remote([](State& s) { s.rate = std::numeric_limits<float>::quiet_NaN(); });
  auto got = receive(rx, 3);
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0].first.rate, 0.0f);
  for (const auto& p : got) EXPECT_TRUE(std::isnan(p.second.rate));
}

TEST_F(TrackedValueTest, UiStateNaNRateNotifiesEveryTimeAndEqualGainNobody) {
  using shared_types::StoreType;
  StoreType initial;
  initial.gain = {"gain", "dB", 2.0, 0.0, 1023.0};
  TrackedValue<StoreType> tracked(initial);
  tracked.set_remote(loop_->remote());
  auto rx = tracked.add_listener(loop_->handle());
  // The test expects this write to leave the StoreType equal, so only the two NaN writes below
  // produce pairs.
  tracked.modify([](StoreType& s) { s.gain.current = 2.0; });
  for (int i = 0; i < 2; ++i)
    tracked.modify_remote(
        [](StoreType& s) { s.measured_fps = std::numeric_limits<float>::quiet_NaN(); });
  std::vector<Change<StoreType>> got;
  runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
    while (got.size() < 2) got.push_back(*co_await rx.recv());
    loop_->stop();
  });
  loop_->run();
  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.measured_fps, 0.0f);
  // The second pair starts from the first NaN: the old side is always the state the previous
  // change left.
  EXPECT_TRUE(std::isnan(got[1].first.measured_fps));
  EXPECT_TRUE(std::isnan(got[1].second.measured_fps));
  EXPECT_EQ(rx.try_recv().error(), runtime::RecvFailure::Empty);
}

TEST_F(TrackedValueTest, EveryListenerGetsEveryPairInOrderEvenUnread) {
  TrackedValue<State> tracked(State{});
  tracked.set_remote(loop_->remote());
  auto first = tracked.add_listener(loop_->handle());
  auto second = tracked.add_listener(loop_->handle());
  // 3000 changes, split evenly among the three paths, so each listener queue must hold 3000 pairs
  // before either is read.
  constexpr int changes = 3000;
  for (int i = 0; i < changes; ++i) {
    auto inc = [](State& s) { ++s.count; };
    switch (i % 3) {
      case 0: tracked.modify(inc); break;
      // The temporary guard is destroyed at the end of this statement, which releases it and sends
      // the pair.
      case 1: tracked.modify_scoped()->count++; break;
      case 2: tracked.modify_remote(inc); break;
    }
  }
  std::vector<std::pair<int, int>> want;
  for (int i = 0; i < changes; ++i) want.emplace_back(i, i + 1);
  // Nobody read while the changes were made; the queues kept them all.
  expect_counts(receive(first, changes), want);
  // Each pair goes to all listeners in one delivery, so once first has all 3000, second already
  // holds them and needs no loop run.
  expect_counts(drain(second), want);
}

TEST_F(TrackedValueTest, PairsFromAllPathsKeepTheOrderOfTheChanges) {
  // One thread changes the value remotely while a task on the loop changes it
  // directly, both under the state mutex as the program does; each change
  // adds one, so the k-th pair must be (k, k+1).
  std::mutex state_mutex;
  TrackedValue<State> tracked(State{});
  tracked.set_remote(loop_->remote());
  auto rx = tracked.add_listener(loop_->handle());
  constexpr int remote_changes = 2000, loop_changes = 2000;
  // The thread takes the state mutex for each change, so its read of the value and its sequence
  // number never interleave with the loop task's changes.
  std::thread remote([&] {
    for (int i = 0; i < remote_changes; ++i) {
      std::lock_guard lock(state_mutex);
      tracked.modify_remote([](State& s) { ++s.count; });
    }
  });
  runtime::spawn(loop_->handle(), [&]() -> runtime::Task<void> {
    for (int i = 0; i < loop_changes; ++i) {
      {
        std::lock_guard lock(state_mutex);
        // The loop side alternates between the function form and the scoped form.
        if (i % 2 == 0) {
          tracked.modify([](State& s) { ++s.count; });
        } else {
          auto guard = tracked.modify_scoped();
          ++guard->count;
        }
      }
      // Every 16th change a 50 µs timer yields the loop, so that pairs posted by the converter are
      // delivered between direct changes instead of only after all of them.
      if (i % 16 == 0) {
        boost::asio::steady_timer pause(loop_->context(), std::chrono::microseconds(50));
        co_await pause.async_wait(boost::asio::use_awaitable);
      }
    }
  });
  // Running the loop here both drives the task above and delivers the pairs; the thread is joined
  // afterwards, as it never waits on the loop.
  auto got = receive(rx, remote_changes + loop_changes);
  remote.join();
  std::vector<std::pair<int, int>> want;
  for (int i = 0; i < remote_changes + loop_changes; ++i) want.emplace_back(i, i + 1);
  expect_counts(got, want);
}

// A value whose copies and moves fail on demand, on the thread that asks.
struct Fragile {
  int count = 0;

  // The number of copies and moves that still succeed before one throws;
  // negative: none throws.
  static thread_local int copies_before_failure;

  explicit Fragile(int count) : count(count) {}
  Fragile(const Fragile& other) : count(other.count) { tick(); }
  Fragile(Fragile&& other) : count(other.count) { tick(); }
  Fragile& operator=(const Fragile& other) {
    tick();
    count = other.count;
    return *this;
  }
  Fragile& operator=(Fragile&& other) {
    tick();
    count = other.count;
    return *this;
  }
  static bool ne(const Fragile& a, const Fragile& b) { return a.count != b.count; }

 private:
  // Counts down on each copy or move; at zero it resets to -1 before throwing, so each arming
  // fails exactly one operation. With 2, two operations succeed and the third throws.
  static void tick() {
    if (copies_before_failure == 0) {
      copies_before_failure = -1;
      throw std::runtime_error("copy failed");
    }
    if (copies_before_failure > 0) --copies_before_failure;
  }
};

// thread_local, so a count armed on the test thread does not fire in the converter thread's moves
// of the pair.
thread_local int Fragile::copies_before_failure = -1;

TEST_F(TrackedValueTest, AChangeWhoseNotificationFailsHoldsNoLaterChangeBack) {
  // Each change adds one, through one of the three paths, with the k-th copy
  // or move of the value failing, for every k that fails: a change that
  // throws is not notified (it may or may not have been applied), every
  // change that returns is, in order.
  TrackedValue<Fragile> tracked(Fragile(0));
  tracked.set_remote(loop_->remote());
  auto rx = tracked.add_listener(loop_->handle());
  auto inc = [](Fragile& f) { ++f.count; };
  const std::vector<std::pair<const char*, std::function<void()>>> paths = {
      {"modify", [&] { tracked.modify(inc); }},
      {"modify_scoped", [&] { ++tracked.modify_scoped()->count; }},
      {"modify_remote", [&] { tracked.modify_remote(inc); }},
  };
  std::vector<std::pair<int, int>> want;
  int failures = 0;
  // For each path, k = 0, 1, 2, ... makes the k-th copy or move fail, until k passes the last one
  // the change makes; that first change that returns is the one expected to be notified.
  for (const auto& [name, change] : paths) {
    for (int k = 0;; ++k) {
      // Bounds the search in case a path never stops copying.
      ASSERT_LT(k, 100) << name << ": a change copies its value without end";
      // Read afresh after each failed attempt, which may have left the count increased.
      int before = tracked.as_ref().count;
      Fragile::copies_before_failure = k;
      bool threw = false;
      try {
        change();
      } catch (const std::runtime_error&) {
        threw = true;
      }
      // When the change made fewer than k copies, the counter is still positive here; resetting it
      // keeps it from firing in a later change.
      Fragile::copies_before_failure = -1;
      if (!threw) {  // k is past the change's last copy
        want.emplace_back(before, tracked.as_ref().count);
        break;
      }
      ++failures;
    }
  }
  // Requires the failures to add up to at least nine across the three paths, so the loop above
  // truly made notifications fail.
  EXPECT_GE(failures, 9);
  // A last change from each path, all failures behind it.
  for (const auto& [name, change] : paths) {
    int before = tracked.as_ref().count;
    change();
    want.emplace_back(before, tracked.as_ref().count);
  }
  // A gap left in the order by a failed change would hold these pairs back, and the 20-second
  // deadline would then fail the test.
  auto got = receive<Fragile>(rx, want.size());
  std::vector<std::pair<int, int>> got_counts;
  for (const auto& p : got) got_counts.emplace_back(p.first.count, p.second.count);
  EXPECT_EQ(got_counts, want);
}

// Returns the message of the FatalError that f throws, or a marker string when f returns normally;
// any other exception passes through.
std::string fatal_message(const std::function<void()>& f) {
  try {
    f();
  } catch (const errors::FatalError& e) {
    return e.message();
  }
  return "(no fatal error)";
}

TEST_F(TrackedValueTest, MisuseIsFatalWithItsMessage) {
  TrackedValue<State> without_remote(State{});
  EXPECT_EQ(fatal_message([&] { without_remote.modify_remote([](State& s) { ++s.count; }); }),
            "modify_remote() called, but no remote_info set");

  TrackedValue<State> twice(State{});
  twice.set_remote(loop_->remote());
  EXPECT_EQ(fatal_message([&] { twice.set_remote(loop_->remote()); }),
            "assertion failed: set_remote() called twice");

  TrackedValue<State> gone_listener(State{});
  { auto rx = gone_listener.add_listener(loop_->handle()); }
  // The function form lets a gone listener pass; a scoped change does not.
  gone_listener.modify([](State& s) { ++s.count; });
  // release clears the guard's owner before notifying, so after it throws, the destructor at the
  // end of the lambda finds nothing to release and does not throw again.
  EXPECT_TRUE(fatal_message([&] {
                auto guard = gone_listener.modify_scoped();
                ++guard->count;
                guard.release();
              }).starts_with("notify listeners"));
}

TEST(TrackedValueDeathTest, ConverterWithoutSendersEndsWithRecvError) {
  // Leaving the inner scope destroys the tracker and the converter's sending end with it, so the
  // detached thread's recv fails. The half-second sleep lets it report its fatal error before
  // _Exit(0) ends the child, and the death test checks both the zero exit and the printed text.
  EXPECT_EXIT(
      {
        {
          TrackedValue<State> tracked(State{});
          tracked.set_remote(runtime::RemoteHandle());
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(500));
        std::_Exit(0);
      },
      ::testing::ExitedWithCode(0),
      "thread 'velmora-converter' fatal error at .*: error in velmora RecvError");
}

}  // namespace
}  // namespace velmora
