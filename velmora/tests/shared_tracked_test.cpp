#include "velmora/shared_tracked.hpp"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace velmora {
namespace {

struct Camera {
  double gain = 2.0;
  float fps = 0.0f;
  static bool ne(const Camera& a, const Camera& b) { return a.gain != b.gain || !(a.fps == b.fps); }
};

// The store as the program shares it: a change on the loop thread and one
// from another thread, each under the store's mutex, reach the listener as
// (old, new) pairs in the order they were made.
TEST(SharedTracked, ChangesUnderTheMutexReachTheListener) {
  auto loop = runtime::EventLoop::create().value();
  auto store = std::make_shared<SharedTracked<Camera>>(Camera{});
  store->value.set_remote(loop->remote());
  auto rx = [&] {
    std::lock_guard lock(store->mutex);
    return store->value.add_listener(loop->handle());
  }();

  {
    std::lock_guard lock(store->mutex);
    store->value.modify([](Camera& c) { c.gain = 3.5; });
  }
  std::thread frames([store] {
    std::lock_guard lock(store->mutex);
    store->value.modify_remote([](Camera& c) { c.fps = 30.0f; });
  });
  frames.join();

  std::vector<Change<Camera>> got;
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    while (got.size() < 2) {
      auto pair = co_await rx.recv();
      if (!pair) break;
      got.push_back(*pair);
    }
    loop->stop();
  });
  loop->run();

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.gain, 2.0);
  EXPECT_EQ(got[0].second.gain, 3.5);
  EXPECT_EQ(got[1].first.gain, 3.5);
  EXPECT_EQ(got[1].first.fps, 0.0f);
  EXPECT_EQ(got[1].second.fps, 30.0f);
  std::lock_guard lock(store->mutex);
  EXPECT_EQ(store->value.as_ref().fps, 30.0f);
}

}  // namespace
}  // namespace velmora
