#pragma once
// The HTTP/1.1 server: a listening socket, its accept task and one task per
// connection, all on the event loop. Each connection reads a request, hands
// it to KivService::call and writes the answer, in order, keeping the
// connection alive between requests; every wait has a deadline
// (ServerLimits). Beast stays behind this header.

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "errors/os_error.hpp"
#include "errors/result.hpp"
#include "kiv_backend/service.hpp"
#include "runtime/event_loop.hpp"

namespace kiv_backend {

class HttpServer {
 public:
  // Binds and listens on `address` ("IPv4:port" or "[IPv6]:port"), with
  // SO_REUSEADDR. An address of another form fails with EINVAL.
  static errors::Result<std::unique_ptr<HttpServer>, errors::OsError> bind(
      runtime::LoopHandle loop, std::string_view address);
  ~HttpServer();

  std::uint16_t port() const;

  // On a loopback address, the Host header values under which a browser on
  // this machine reaches the server ("127.0.0.1:<port>", "localhost:<port>",
  // "[::1]:<port>", the bound address itself); empty otherwise.
  std::vector<std::string> loopback_hosts() const;

  // Starts the accept task, which owns the server from then on. Refused
  // connections and failed connections are reported on standard output as
  // "serve error: <why>"; a close or idle timeout between requests is not.
  static void start(std::unique_ptr<HttpServer> server, std::shared_ptr<KivService> service,
                    ServerLimits limits);

  struct Impl;

 private:
  explicit HttpServer(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// The line a failed connection leaves on standard output.
void print_serve_error(std::string_view why);

}  // namespace kiv_backend
