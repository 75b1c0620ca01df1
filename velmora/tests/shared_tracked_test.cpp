#include "velmora/shared_tracked.hpp"

#include <memory>
#include <mutex>
#include <thread>
#include <vector>

#include <gtest/gtest.h>

#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "shared_types/store_type.hpp"

namespace velmora {
namespace {

using shared_types::StoreType;

// The store as the program shares it: a change on the loop thread and one
// from another thread, each under the store's mutex, reach the listener as
// (old, new) pairs in the order they were made.
TEST(SharedTracked, ChangesUnderTheMutexReachTheListener) {
  auto loop = runtime::EventLoop::create().value();
  StoreType initial;
  initial.gain = {"gain", "dB", 2.0, 0.0, 1023.0};
  auto store = std::make_shared<SharedTracked<StoreType>>(initial);
  store->value.set_remote(loop->remote());
  auto rx = [&] {
    std::lock_guard lock(store->mutex);
    return store->value.add_listener(loop->handle());
  }();

  {
    std::lock_guard lock(store->mutex);
    store->value.modify([](StoreType& s) { s.gain.current = 3.5; });
  }
  std::thread frames([store] {
    std::lock_guard lock(store->mutex);
    store->value.modify_remote([](StoreType& s) { s.measured_fps = 30.0f; });
  });
  frames.join();

  std::vector<Change<StoreType>> got;
  runtime::spawn(loop->handle(), [&]() -> runtime::Task<void> {
    while (got.size() < 2) got.push_back(*co_await rx.recv());
    loop->stop();
  });
  loop->run();

  ASSERT_EQ(got.size(), 2u);
  EXPECT_EQ(got[0].first.gain.current, 2.0);
  EXPECT_EQ(got[0].second.gain.current, 3.5);
  EXPECT_EQ(got[1].first.measured_fps, 0.0f);
  EXPECT_EQ(got[1].second.measured_fps, 30.0f);
  EXPECT_EQ(got[1].first.gain.current, 3.5);
  std::lock_guard lock(store->mutex);
  EXPECT_EQ(store->value.as_ref().measured_fps, 30.0f);
}

}  // namespace
}  // namespace velmora
