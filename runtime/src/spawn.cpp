/*
 * Starts a task on the loop's context after the thread check; an exception escaping the task goes
 * to loop_work_failed.
 */
#include "runtime/spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

void spawn(const LoopHandle& loop, Task<void> task, std::source_location where) {
  loop.check_thread("runtime::spawn", where);
  boost::asio::co_spawn(loop.context(where), std::move(task), [](std::exception_ptr error) {
    if (error) detail::loop_work_failed(error);
  });
}

}  // namespace runtime
