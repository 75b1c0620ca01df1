// The HTTP server on Boost.Beast. Kept alone in this file because Beast is
// slow to compile. Every socket call completes with an error code (as_tuple):
// an exception escaping a task would end the program.

#include "http_server.hpp"

#include <cerrno>
#include <cstdio>
#include <optional>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/asio/write.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/string.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/chunk_encode.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/serializer.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>

#include "errors/log.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/spawn.hpp"

namespace kiv_backend {

namespace {

namespace asio = boost::asio;
namespace beast = boost::beast;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

// Completion token that makes each awaited operation return a tuple starting with its error_code
// instead of throwing.
constexpr auto tuple = asio::as_tuple(asio::use_awaitable);

const std::shared_ptr<spdlog::logger>& log() {
  // Function-local static: the logger is fetched once, on first use.
  static const auto logger = errors::log::get("kiv_backend::lowlevel");
  return logger;
}

std::optional<std::uint16_t> parse_port(std::string_view text) {
  // Digits only, so signs, spaces and empty text are refused. Example: "08080" is five characters
  // and gives 8080; "65536" passes the length test but fails the range test.
  if (text.empty() || text.size() > 5) return std::nullopt;
  unsigned port = 0;
  for (char c : text) {
    if (c < '0' || c > '9') return std::nullopt;
    port = port * 10 + static_cast<unsigned>(c - '0');
  }
  if (port > 65535) return std::nullopt;
  return static_cast<std::uint16_t>(port);
}

// "IPv4:port" or "[IPv6]:port"; host names are not addresses.
std::optional<tcp::endpoint> parse_endpoint(std::string_view text) {
  error_code ec;
  if (text.starts_with('[')) {
    auto close = text.find(']');
    // Example: in "[::1]:8080" the ']' is at index 4 and index 5 is ':', giving address "::1" and
    // port text "8080". "[::1]:" gets past this test and fails in parse_port on the empty text.
    if (close == std::string_view::npos || close + 1 >= text.size() || text[close + 1] != ':')
      return std::nullopt;
    auto ip = asio::ip::make_address_v6(std::string(text.substr(1, close - 1)), ec);
    auto port = parse_port(text.substr(close + 2));
    if (ec || !port) return std::nullopt;
    return tcp::endpoint(ip, *port);
  }
  // rfind takes the last colon. Unbracketed IPv6 text leaves a prefix that make_address_v4
  // refuses.
  auto colon = text.rfind(':');
  if (colon == std::string_view::npos) return std::nullopt;
  auto ip = asio::ip::make_address_v4(std::string(text.substr(0, colon)), ec);
  auto port = parse_port(text.substr(colon + 1));
  if (ec || !port) return std::nullopt;
  return tcp::endpoint(ip, *port);
}

errors::OsError os_error(const error_code& ec) {
  // Codes from other categories, such as Beast's parser errors, carry no errno and become EIO.
  return errors::OsError(ec.category() == boost::system::system_category() ? ec.value() : EIO);
}

// Out of descriptors or memory: the listening socket is fine, try again soon.
bool accept_may_recover(const error_code& ec) {
  // Only system-category errno values are recognised. accept_connections treats any other error as
  // a failure of the listening socket and stops accepting.
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case EMFILE: case ENFILE: case ENOBUFS: case ENOMEM: return true;
    default: return false;
  }
}

// A connection that failed before it was handed over: take the next one.
bool accept_skips_connection(const error_code& ec) {
  if (ec.category() != boost::system::system_category()) return false;
  switch (ec.value()) {
    case ECONNABORTED: case EPROTO: case EPERM: case ENETDOWN: case ENOPROTOOPT:
    case EHOSTDOWN: case ENONET: case EHOSTUNREACH: case EOPNOTSUPP: case ENETUNREACH:
      return true;
    default: return false;
  }
}

// Why a connection ended; `quiet` for the ordinary ends (the browser closed
// or went idle between requests, or left an event stream).
struct ConnectionEnd {
  bool quiet = true;
  std::string why;
};

// quiet is false here, so serve_connection prints the reason with print_serve_error.
ConnectionEnd failed(std::string why) { return {false, std::move(why)}; }
ConnectionEnd failed(const error_code& ec) { return failed(ec.message()); }

HttpRequest to_request(http::request<http::string_body>&& message) {
  HttpRequest request;
  request.method = std::string(message.method_string());
  request.target = std::string(message.target());
  for (const auto& field : message)
    request.headers.emplace_back(std::string(field.name_string()), std::string(field.value()));
  request.body = std::move(message.body());
  return request;
}

template <class Body>
void put_headers(http::response<Body>& message, const HeaderList& headers) {
  // insert, not set, so repeated names such as several Set-Cookie lines all reach the wire.
  for (const auto& [name, value] : headers) message.insert(name, value);
}

// Watches an event stream's socket while the stream waits for messages, so
// that a browser leaving is seen at once: its queue is then closed, and every
// sender learns it at its next send. Bytes the browser sends meanwhile are
// kept for after the stream.
struct StreamWatch {
  std::shared_ptr<runtime::AsyncReceiver<std::string>> messages;
  bool finished = false;   // set by the writer; the watcher then touches nothing
  // peer_gone tells the writer to stop. overflow is set alongside it only when the socket still
  // had bytes that would push early past max_early.
  bool peer_gone = false;
  bool overflow = false;
  std::string early;
};

runtime::Task<void> watch_peer(std::shared_ptr<StreamWatch> watch, tcp::socket& socket,
                               std::size_t max_early, runtime::AsyncSender<bool> done) {
  (void)done;  // dropped when this task ends: the writer waits for that
  for (;;) {
    auto [ec] = co_await socket.async_wait(tcp::socket::wait_read, tuple);
    // Aborted: the writer cancelled the wait, or a deadline closed the
    // socket; the writer sees which.
    if (watch->finished || ec == asio::error::operation_aborted) co_return;
    // A socket that reports readable with zero bytes available has been closed by the peer.
    std::size_t available = ec ? 0 : socket.available(ec);
    if (ec || available == 0 || watch->early.size() + available > max_early) {
      // Closed, reset, or more than a request's header: the browser is gone
      // or misbehaving either way.
      watch->peer_gone = true;
      watch->overflow = !ec && available != 0;
      watch->messages->close();
      co_return;
    }
    // Reads exactly the count available() reported, so the read takes only bytes already there.
    std::string chunk(available, '\0');
    auto [read_ec, n] = co_await socket.async_read_some(asio::buffer(chunk), tuple);
    // finished is checked again after every await, because the writer may have finished during the
    // wait and then expects the watcher to touch nothing.
    if (watch->finished) co_return;
    if (read_ec) {
      watch->peer_gone = true;
      watch->messages->close();
      co_return;
    }
    // Only the n bytes actually read are kept.
    watch->early.append(chunk, 0, n);
  }
}

class Connection {
 public:
  Connection(runtime::LoopHandle loop, tcp::socket socket, std::shared_ptr<KivService> service,
             const ServerLimits& limits)
      : loop_(std::move(loop)),
        stream_(std::move(socket)),
        service_(std::move(service)),
        limits_(limits) {}

  // Serves requests one after another on this connection and returns why it ended: a read or write
  // error, a refusal, the end of an event stream, or a request without keep-alive.
  runtime::Task<ConnectionEnd> serve() {
    for (;;) {
      // Bytes left in buffer_ from an earlier read, or kept by the stream watcher, skip the idle
      // wait and go straight to parsing.
      if (buffer_.size() == 0) {
        // Between requests: wait for the first byte of the next one.
        stream_.expires_after(limits_.idle_timeout);
        auto [ec, n] = co_await stream_.async_read_some(buffer_.prepare(4096), tuple);
        if (ec) co_return ConnectionEnd{};
        buffer_.commit(n);
      }
      // One deadline covers header and body. expires_never below lifts it while the service works,
      // so a slow handler is not cut off.
      stream_.expires_after(limits_.request_timeout);
      http::request_parser<http::string_body> parser;
      // Going over either limit makes the read fail, which ends the connection as a failure.
      parser.header_limit(static_cast<std::uint32_t>(limits_.max_header_bytes));
      parser.body_limit(limits_.max_body_bytes);
      if (auto [ec, n] = co_await http::async_read_header(stream_, buffer_, parser, tuple); ec)
        co_return failed(ec);
      // When the header alone completes the message, no interim reply is sent.
      if (!parser.is_done()) {
        // A client sending Expect: 100-continue waits for this interim reply before it sends the
        // body.
        if (beast::iequals(parser.get()[http::field::expect], "100-continue")) {
          static constexpr std::string_view go_on = "HTTP/1.1 100 Continue\r\n\r\n";
          auto [ec, n] = co_await asio::async_write(stream_, asio::buffer(go_on), tuple);
          if (ec) co_return failed(ec);
        }
        if (auto [ec, n] = co_await http::async_read(stream_, buffer_, parser, tuple); ec)
          co_return failed(ec);
      }
      stream_.expires_never();

      auto message = parser.release();
      const unsigned version = message.version();
      const bool keep_alive = message.keep_alive();
      HttpResponse response = co_await service_->call(to_request(std::move(message)));
      // A refusal ends the connection without writing any response, and the refusal is reported as
      // the reason.
      if (response.refusal) co_return failed(*response.refusal);

      if (response.stream) {
        auto end = co_await write_stream(response, version, keep_alive);
        // nullopt means the stream ended cleanly and the connection may carry another request.
        if (end) co_return *end;
      } else {
        http::response<http::string_body> reply{static_cast<http::status>(response.status),
                                                version};
        put_headers(reply, response.headers);
        reply.body() = std::move(response.body);
        reply.keep_alive(keep_alive);
        reply.prepare_payload();  // Content-Length, 0 when empty
        stream_.expires_after(limits_.request_timeout);
        if (auto [ec, n] = co_await http::async_write(stream_, reply, tuple); ec)
          co_return failed(ec);
        stream_.expires_never();
      }
      // The request did not ask to keep the connection, so it ends quietly after the answer.
      if (!keep_alive) co_return ConnectionEnd{};
    }
  }

  void close() {
    // Errors are ignored: the peer may already have closed the socket.
    error_code ignored;
    stream_.socket().shutdown(tcp::socket::shutdown_both, ignored);
    stream_.socket().close(ignored);
  }

 private:
  // Writes the stream's messages as chunks until every sender is gone. An
  // end of the connection comes back; nothing when it may serve on.
  runtime::Task<std::optional<ConnectionEnd>> write_stream(HttpResponse& response,
                                                           unsigned version, bool keep_alive) {
    // Shared with watch_peer, which outlives neither this frame nor its wait below.
    auto watch = std::make_shared<StreamWatch>();
    watch->messages =
        std::make_shared<runtime::AsyncReceiver<std::string>>(std::move(*response.stream));
    auto slot = std::move(response.stream_slot);  // the stream counts as open until we return

    http::response<http::empty_body> head{static_cast<http::status>(response.status), version};
    put_headers(head, response.headers);
    head.keep_alive(keep_alive);
    // Each message goes out as one chunk, and the body ends with the last chunk.
    head.chunked(true);
    http::response_serializer<http::empty_body> serializer{head};
    // Each write in the loop gets this deadline; the waits for messages have none, and the watcher
    // covers a browser leaving.
    stream_.expires_after(limits_.stream_write_timeout);
    if (auto [ec, n] = co_await http::async_write_header(stream_, serializer, tuple); ec)
      co_return failed(ec);
    stream_.expires_never();

    // Nothing is ever sent on this channel: done_rx only learns when watch_peer has dropped
    // done_tx.
    auto [done_tx, done_rx] = runtime::async_channel<bool>(loop_, 0);
    runtime::spawn(loop_, watch_peer(watch, stream_.socket(),
                                              limits_.max_header_bytes, std::move(done_tx)));

    std::optional<ConnectionEnd> end;
    for (;;) {
      // An empty result means the queue ended, either because every sender is gone or because the
      // watcher closed it.
      auto text = co_await watch->messages->recv();
      // An empty chunk would end the body.
      if (text && text->empty()) continue;
      // Checked before writing, so a departed browser gets no final chunk.
      if (watch->peer_gone) {
        end = watch->overflow ? failed("request sent during an event stream is too large")
                              : ConnectionEnd{};
        break;
      }
      stream_.expires_after(limits_.stream_write_timeout);
      error_code ec;
      if (text) {
        std::tie(ec, std::ignore) = co_await asio::async_write(
            stream_, http::make_chunk(asio::buffer(*text)), tuple);
      } else {
        std::tie(ec, std::ignore) =
            co_await asio::async_write(stream_, http::make_chunk_last(), tuple);
      }
      stream_.expires_never();
      if (ec) {
        // A write failing after the watcher saw the browser leave is an ordinary end, not a
        // failure.
        end = watch->peer_gone ? ConnectionEnd{} : failed(ec);
        break;
      }
      if (!text) break;
    }

    // Stop the watcher and wait until it has let go of the socket.
    watch->finished = true;
    error_code ignored;
    // cancel aborts the watcher's pending async_wait with operation_aborted, on which watch_peer
    // returns.
    stream_.socket().cancel(ignored);
    (void)co_await done_rx.recv();
    // Bytes the browser sent during the stream go into buffer_, where serve parses them as the
    // next request. They are not kept when the connection is ending.
    if (!end && !watch->early.empty()) {
      auto space = buffer_.prepare(watch->early.size());
      asio::buffer_copy(space, asio::buffer(watch->early));
      buffer_.commit(watch->early.size());
    }
    co_return end;
  }

  runtime::LoopHandle loop_;
  beast::tcp_stream stream_;
  beast::flat_buffer buffer_;
  std::shared_ptr<KivService> service_;
  ServerLimits limits_;
};

}  // namespace

// port and address are read from local_endpoint after binding, so binding to port 0 reports the
// port the system chose.
struct HttpServer::Impl {
  runtime::LoopHandle loop;
  tcp::acceptor acceptor;
  std::uint16_t port = 0;
  asio::ip::address address;
};

namespace {

// Counts a connection as open for as long as it lives.
struct OpenConnection {
  // The counter goes up on construction and down on destruction, so it tracks how many
  // serve_connection tasks are alive.
  explicit OpenConnection(std::shared_ptr<std::size_t> open) : open(std::move(open)) { ++*this->open; }
  ~OpenConnection() { --*open; }
  OpenConnection(const OpenConnection&) = delete;
  OpenConnection& operator=(const OpenConnection&) = delete;
  std::shared_ptr<std::size_t> open;
};

runtime::Task<void> serve_connection(runtime::LoopHandle loop, tcp::socket socket,
                                     std::shared_ptr<KivService> service, ServerLimits limits,
                                     std::shared_ptr<std::size_t> open) {
  // Declared before connection, so it is destroyed after it: the count drops only once the
  // Connection is gone.
  OpenConnection counted(std::move(open));
  Connection connection(std::move(loop), std::move(socket), std::move(service), limits);
  ConnectionEnd end = co_await connection.serve();
  // Logs "connection ended" alone for a quiet end, and "connection ended: why" otherwise.
  log()->debug("connection ended{}{}", end.quiet ? "" : ": ", end.why);
  if (!end.quiet) print_serve_error(end.why);
  connection.close();
}

runtime::Task<void> accept_connections(std::unique_ptr<HttpServer::Impl> server,
                                       std::shared_ptr<KivService> service, ServerLimits limits) {
  // One counter is shared by this task and every connection task it spawns.
  auto open = std::make_shared<std::size_t>(0);
  for (;;) {
    auto [ec, socket] = co_await server->acceptor.async_accept(tuple);
    if (ec) {
      // Retries at once: only that connection failed.
      if (accept_skips_connection(ec)) continue;
      if (!accept_may_recover(ec)) co_return;  // the listening socket itself failed
      log()->error("accepting a connection failed: {}; trying again in {} ms",
                   os_error(ec).display(), limits.accept_retry_delay.count());
      // Pauses before retrying so a lack of descriptors or memory does not spin the loop.
      asio::steady_timer pause(server->loop.context(), limits.accept_retry_delay);
      (void)co_await pause.async_wait(tuple);
      continue;
    }
    // Checked after accepting, so an extra client is closed at once without a response instead of
    // waiting in the backlog.
    if (*open >= limits.max_connections) {
      print_serve_error(fmt::format("too many connections (at most {})", limits.max_connections));
      error_code ignored;
      socket.close(ignored);
      continue;
    }
    runtime::spawn(server->loop,
                   serve_connection(server->loop, std::move(socket), service, limits, open));
  }
}

}  // namespace

void print_serve_error(std::string_view why) {
  std::string line = fmt::format("serve error: {}\n", why);
  // Flushed at once so the line appears even when stdout is redirected and buffered.
  std::fwrite(line.data(), 1, line.size(), stdout);
  std::fflush(stdout);
}

HttpServer::HttpServer(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}
HttpServer::~HttpServer() = default;

errors::Result<std::unique_ptr<HttpServer>, errors::OsError> HttpServer::bind(
    runtime::LoopHandle loop, std::string_view address) {
  auto endpoint = parse_endpoint(address);
  if (!endpoint) return errors::fail(errors::OsError(EINVAL));
  // port and address are placeholders until local_endpoint is read below.
  auto impl = std::unique_ptr<Impl>(new Impl{loop, tcp::acceptor(loop.context()), 0, {}});
  auto& acceptor = impl->acceptor;
  error_code ec;
  acceptor.open(endpoint->protocol(), ec);
  // Each step runs only if the previous ones succeeded; the first error is returned as an OsError.
  if (!ec) acceptor.set_option(tcp::acceptor::reuse_address(true), ec);
  if (!ec) acceptor.bind(*endpoint, ec);
  if (!ec) acceptor.listen(asio::socket_base::max_listen_connections, ec);
  if (ec) return errors::fail(os_error(ec));
  auto local = acceptor.local_endpoint(ec);
  if (ec) return errors::fail(os_error(ec));
  impl->port = local.port();
  impl->address = local.address();
  return std::unique_ptr<HttpServer>(new HttpServer(std::move(impl)));
}

std::uint16_t HttpServer::port() const { return impl_->port; }

std::vector<std::string> HttpServer::loopback_hosts() const {
  if (!impl_->address.is_loopback()) return {};
  // An IPv6 address is bracketed, as it appears in a Host header.
  std::string own = impl_->address.is_v6() ? "[" + impl_->address.to_string() + "]"
                                           : impl_->address.to_string();
  std::vector<std::string> names{"127.0.0.1", "localhost", "[::1]"};
  if (own != "127.0.0.1" && own != "[::1]") names.push_back(own);
  std::vector<std::string> hosts;
  for (const auto& name : names) {
    hosts.push_back(fmt::format("{}:{}", name, impl_->port));
    // Browsers leave out the default port.
    if (impl_->port == 80) hosts.push_back(name);
  }
  return hosts;
}

void HttpServer::start(std::unique_ptr<HttpServer> server, std::shared_ptr<KivService> service,
                       ServerLimits limits) {
  // The loop handle is copied before impl_ moves into the accept task. The HttpServer shell is
  // then destroyed when start returns.
  auto loop = server->impl_->loop;
  runtime::spawn(loop,
                 accept_connections(std::move(server->impl_), std::move(service), limits));
}

}  // namespace kiv_backend
