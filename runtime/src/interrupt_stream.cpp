/*
 * Turns deliveries of one system signal into awaitable events on the event loop. create registers
 * the signal number with a signal_set bound to the loop's context. Each next() waits for one
 * delivery and gives its number, or nullopt when the wait completes with an error. The set sits
 * behind Impl, whose pointer the moves carry.
 */
#include "runtime/interrupt_stream.hpp"

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/signal_set.hpp>
#include <boost/asio/use_awaitable.hpp>

#include "errors/os_error.hpp"

namespace runtime {

struct InterruptStream::Impl {
  explicit Impl(boost::asio::io_context& context) : signals(context) {}
  boost::asio::signal_set signals;
};

InterruptStream::InterruptStream(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
InterruptStream::InterruptStream(InterruptStream&&) noexcept = default;
InterruptStream& InterruptStream::operator=(InterruptStream&&) noexcept = default;
InterruptStream::~InterruptStream() = default;

errors::Result<InterruptStream> InterruptStream::create(const LoopHandle& loop, int signal) {
  auto impl = std::make_unique<Impl>(loop.context());
  boost::system::error_code ec;
  impl->signals.add(signal, ec);
  // When the signal cannot be registered, the platform's error code is returned and no stream is
  // made.
  if (ec) return errors::fail(errors::OsError(ec.value()));
  return InterruptStream(std::move(impl));
}

Task<std::optional<int>> InterruptStream::next() {
  auto [ec, number] = co_await impl_->signals.async_wait(boost::asio::as_tuple(boost::asio::use_awaitable));
  if (ec) co_return std::nullopt;
  co_return number;
}

}  // namespace runtime
