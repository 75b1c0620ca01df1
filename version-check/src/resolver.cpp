/*
 * Starts the detached threads that run the pool's io_context until its work guard is released and
 * no lookup remains. If a thread cannot be started, the guard is released so that the threads
 * already running can end.
 */
#include "resolver.hpp"

#include <fmt/format.h>

#include "runtime/thread.hpp"

namespace version_check {

errors::Result<std::shared_ptr<ResolverPool>> start_resolver_pool(int threads) {
  auto pool = std::make_shared<ResolverPool>();
  for (int i = 1; i <= threads; ++i) {
    auto thread = runtime::spawn_thread(fmt::format("dns-resolver-{}", i),
                                        [pool] { pool->context.run(); });
    if (!thread) {
      pool->keep_running.reset();  // lets the threads already started end
      return errors::fail(
          std::move(thread).error().context("starting the name-resolution threads"));
    }
    thread->detach();
  }
  return pool;
}

}  // namespace version_check
