#include "dax/loop_waker.hpp"

#include <variant>

namespace dax {

runtime::Task<Poll> next_outcome(FrameStream& stream, std::shared_ptr<LoopWaker> waker) {
  const WakerPtr as_waker = waker;
  for (;;) {
    const std::uint64_t ticket = waker->ticket();
    Poll p = stream.poll(as_waker);
    if (!std::holds_alternative<NotReady>(p)) co_return p;
    co_await waker->wait(ticket);
  }
}

}  // namespace dax
