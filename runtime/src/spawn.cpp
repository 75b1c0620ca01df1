#include "runtime/spawn.hpp"

#include <boost/asio/co_spawn.hpp>
#include <boost/asio/io_context.hpp>

namespace runtime {

void spawn(const LoopHandle& loop, Task<void> task) {
  boost::asio::co_spawn(loop.context(), std::move(task), [](std::exception_ptr error) {
    if (error) detail::loop_work_failed(error);
  });
}

}  // namespace runtime
