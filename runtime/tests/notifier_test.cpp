// The notifier's waits: ended by a notification from another thread or from
// the loop itself, never lost between the look and the wait, and safe when
// the loop goes while tasks still wait.

#include <atomic>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/notifier.hpp"
#include "testkit/loop_test.hpp"

namespace runtime {
namespace {

using NotifierTest = testkit::LoopTest;

// Lets the work queued on the loop so far run first.
Task<void> let_queued_work_run(LoopHandle loop) {
  Notifier go(loop.remote());
  const std::uint64_t ticket = go.ticket();
  loop.post([&go] { go.notify_all_here(); });
  co_await go.wait(ticket);
}

// A wait that returns at once says so: the loop's other work had no turn.
TEST_F(NotifierTest, ANotificationAfterTheTicketEndsTheWaitAtOnce) {
  Notifier notifier(loop_->remote());
  bool done = false;
  bool left_loop = true;
  run_task([&]() -> Task<void> {
    const std::uint64_t ticket = notifier.ticket();
    notifier.notify_all();  // between the look and the wait
    left_loop = co_await notifier.wait(ticket);
    done = true;
  });
  EXPECT_TRUE(done);
  EXPECT_FALSE(left_loop);
}

// From the loop itself: the waiters run before notify_all_here() returns;
// notify_all() only queues them.
TEST_F(NotifierTest, NotifyingHereRunsTheWaitersBeforeItReturns) {
  Notifier notifier(loop_->remote());
  std::vector<std::string> events;
  run_task([&]() -> Task<void> {
    for (const char* name : {"a", "b"}) {
      spawn(handle(), [&, name]() -> Task<void> {
        const std::uint64_t ticket = notifier.ticket();
        co_await notifier.wait(ticket);
        events.push_back(std::string("woken ") + name);
      });
    }
    Notifier go(loop_->remote());
    handle().post([&] {
      events.push_back("notify_all_here");
      notifier.notify_all_here();
      events.push_back("returned");
      go.notify_all_here();
    });
    co_await go.wait(go.ticket());
    events.push_back("posted notify_all");
    spawn(handle(), [&]() -> Task<void> {
      const bool left_loop = co_await notifier.wait(notifier.ticket());
      events.push_back(left_loop ? "woken c" : "c never left the loop");
      go.notify_all();
    });
    handle().post([&] {
      notifier.notify_all();
      events.push_back("returned");
    });
    co_await go.wait(go.ticket());
  });
  EXPECT_EQ(events, (std::vector<std::string>{"notify_all_here", "woken a", "woken b", "returned",
                                              "posted notify_all", "returned", "woken c"}));
}

TEST_F(NotifierTest, NotificationsFromAnotherThreadAreNeverLost) {
  Notifier notifier(loop_->remote());
  std::atomic<int> published{0};
  constexpr int rounds = 2000;
  int seen = 0;
  run_task([&]() -> Task<void> {
    std::thread other([&] {
      for (int i = 1; i <= rounds; ++i) {
        published.store(i);
        notifier.notify_all();
      }
    });
    while (seen < rounds) {
      const std::uint64_t ticket = notifier.ticket();
      const int now = published.load();
      if (now > seen) {
        seen = now;
        continue;
      }
      co_await notifier.wait(ticket);
    }
    other.join();
  });
  EXPECT_EQ(seen, rounds);
}

// Tasks still waiting when the loop goes are destroyed with it (the
// sanitizer builds see any leak or use after free), and a later
// notification reaches nobody.
TEST_F(NotifierTest, TheLoopGoesWhileTasksWait) {
  auto notifier = std::make_shared<Notifier>(loop_->remote());
  auto alive = std::make_shared<int>(0);
  run_task([&]() -> Task<void> {
    for (int i = 0; i < 3; ++i) {
      spawn(handle(), [notifier, alive]() -> Task<void> {
        co_await notifier->wait(notifier->ticket());
        ADD_FAILURE() << "woken after its loop went";
      });
    }
    co_await let_queued_work_run(handle());
  });
  EXPECT_EQ(alive.use_count(), 4);
  loop_.reset();
  EXPECT_EQ(alive.use_count(), 1);
  notifier->notify_all();
}

}  // namespace
}  // namespace runtime
