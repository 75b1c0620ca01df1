/*
 * Polls the stream until it returns something other than NotReady, awaiting the waker between
 * polls with the ticket read just before each poll.
 */
#include "dax_dc1394/loop_waker.hpp"

#include <variant>

namespace dax_dc1394 {

runtime::Task<dax::Poll> next_outcome(dax::FrameStream& stream, std::shared_ptr<LoopWaker> waker) {
  const dax::WakerPtr as_waker = waker;
  for (;;) {
    const std::uint64_t ticket = waker->ticket();
    dax::Poll p = stream.poll(as_waker);
    if (!std::holds_alternative<dax::NotReady>(p)) co_return p;
    co_await waker->wait(ticket);
  }
}

}  // namespace dax_dc1394
