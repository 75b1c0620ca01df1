#pragma once
// Host-name lookups of the HTTPS client: blocking getaddrinfo on a small pool
// of threads of its own, each lookup completed on the event loop within its
// time limit. Private to the component; a header so that tests can hold up
// the pool.

#include <chrono>
#include <memory>
#include <optional>
#include <string>
#include <utility>

#include <boost/asio/associated_executor.hpp>
#include <boost/asio/async_result.hpp>
#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/post.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/beast/core/error.hpp>

#include "errors/error.hpp"
#include "runtime/event_loop.hpp"

namespace version_check {

using ResolveResults = boost::asio::ip::tcp::resolver::results_type;

// Blocking name resolution runs here. The threads hold the pool themselves
// and are detached: nothing ever joins them, so a resolver stuck in
// getaddrinfo cannot hold up the end of the process. They end by themselves
// once the client is gone and no lookup is left.
struct ResolverPool {
  boost::asio::io_context context;
  // Reset when the client goes away.
  std::optional<boost::asio::executor_work_guard<boost::asio::io_context::executor_type>>
      keep_running{context.get_executor()};
};

// Starts `threads` named threads ("dns-resolver-1", ...) that run the pool.
errors::Result<std::shared_ptr<ResolverPool>> start_resolver_pool(int threads);

// One lookup racing its time limit on the event loop: whichever ends first
// completes the waiting coroutine. Lives on the loop only (the pool's thread
// holds no more than a weak reference), so its timer and the coroutine are
// never touched or destroyed anywhere else, not even when the loop goes away
// while the lookup still runs.
template <class Handler>
class Lookup : public std::enable_shared_from_this<Lookup<Handler>> {
 public:
  Lookup(Handler handler, const boost::asio::any_io_executor& executor)
      : handler_(std::move(handler)), deadline_(executor) {}

  void start(std::chrono::steady_clock::duration limit) {
    deadline_.expires_after(limit);
    deadline_.async_wait([self = this->shared_from_this()](boost::system::error_code ec) {
      if (ec != boost::asio::error::operation_aborted)
        self->finish(boost::beast::error::timeout, ResolveResults{});
    });
  }

  void finish(boost::system::error_code ec, ResolveResults results) {
    if (!handler_) return;  // the other side came first
    auto handler = std::move(*handler_);
    handler_.reset();
    deadline_.cancel();
    std::move(handler)(ec, std::move(results));
  }

 private:
  std::optional<Handler> handler_;
  boost::asio::steady_timer deadline_;
};

// Resolves on the pool and completes on the event loop (the coroutine's
// executor), or fails with a timeout after `limit`. Posting through the
// loop's remote handle keeps the loop from being destroyed mid-post.
template <class Token>
auto async_resolve_on(std::shared_ptr<ResolverPool> pool, runtime::RemoteHandle loop,
                      std::string host, std::string service,
                      std::chrono::steady_clock::duration limit, Token&& token) {
  using Signature = void(boost::system::error_code, ResolveResults);
  return boost::asio::async_initiate<Token, Signature>(
      [](auto handler, std::shared_ptr<ResolverPool> pool, runtime::RemoteHandle loop,
         std::string host, std::string service, std::chrono::steady_clock::duration limit) {
        auto executor = boost::asio::get_associated_executor(handler);
        auto lookup = std::make_shared<Lookup<decltype(handler)>>(std::move(handler), executor);
        lookup->start(limit);
        std::weak_ptr<Lookup<decltype(handler)>> weak = lookup;
        auto& context = pool->context;
        boost::asio::post(context, [weak = std::move(weak), pool = std::move(pool),
                                    loop = std::move(loop), host = std::move(host),
                                    service = std::move(service)]() mutable {
          boost::asio::ip::tcp::resolver resolver(pool->context);
          boost::system::error_code ec;
          auto results = resolver.resolve(host, service, ec);
          loop.post([weak = std::move(weak), ec, results = std::move(results)]() mutable {
            if (auto lookup = weak.lock()) lookup->finish(ec, std::move(results));
          });
        });
      },
      token, std::move(pool), std::move(loop), std::move(host), std::move(service), limit);
}

}  // namespace version_check
