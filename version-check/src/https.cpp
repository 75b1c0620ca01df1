// The HTTPS client of the version check, on Boost.Beast over OpenSSL. Kept
// alone in this file because Beast is slow to compile.

#include "https.hpp"
#include "resolver.hpp"

#include <memory>
#include <utility>

#include <boost/asio/as_tuple.hpp>
#include <boost/asio/buffer.hpp>
#include <boost/asio/ip/tcp.hpp>
#include <boost/asio/ssl.hpp>
#include <boost/asio/this_coro.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/core/error.hpp>
#include <boost/beast/core/flat_buffer.hpp>
#include <boost/beast/core/tcp_stream.hpp>
#include <boost/beast/http/empty_body.hpp>
#include <boost/beast/http/error.hpp>
#include <boost/beast/http/message.hpp>
#include <boost/beast/http/parser.hpp>
#include <boost/beast/http/read.hpp>
#include <boost/beast/http/string_body.hpp>
#include <boost/beast/http/write.hpp>
#include <fmt/format.h>
#include <openssl/ssl.h>
#include <openssl/x509_vfy.h>
#include <openssl/x509v3.h>


namespace version_check {

namespace asio = boost::asio;
namespace ssl = boost::asio::ssl;
namespace http = boost::beast::http;
using tcp = asio::ip::tcp;
using boost::system::error_code;

namespace {

// The default HTTPS port is left out of the Host header: port 443 gives just the host name, while
// port 8443 gives "host:8443".
std::string host_header(const HttpsRequest& r) {
  return r.port == 443 ? r.host : fmt::format("{}:{}", r.host, r.port);
}

}  // namespace

// The TLS context is shared by every request this client makes. `loop` is the handle that lookup
// results are posted through. `resolvers` is held here and by each detached resolver thread.
struct HttpsClient::Impl {
  runtime::RemoteHandle loop;
  ssl::context tls{ssl::context::tls_client};
  std::shared_ptr<ResolverPool> resolvers;
  std::chrono::steady_clock::duration step_timeout{};
};

HttpsError::HttpsError(Stage stage, std::string host, std::uint16_t port, error_code ec,
                       long verify_result)
    : stage_(stage), host_(std::move(host)), port_(port), ec_(ec), verify_result_(verify_result) {}

bool HttpsError::timed_out() const { return ec_ == boost::beast::error::timeout; }

// Builds text such as "connecting to host:443: Connection refused". When the certificate check
// failed, OpenSSL's reason is added in parentheses.
std::string HttpsError::display() const {
  const char* what = "";
  switch (stage_) {
    case Stage::Resolve: what = "resolving"; break;
    case Stage::Connect: what = "connecting to"; break;
    case Stage::Handshake: what = "TLS handshake with"; break;
    case Stage::Send: what = "sending the request to"; break;
    case Stage::Receive: what = "reading the reply from"; break;
  }
  std::string text =
      fmt::format("{} {}:{}: {}", what, host_, port_, timed_out() ? "timed out" : ec_.message());
  if (verify_result_ != X509_V_OK)
    text += fmt::format(" ({})", X509_verify_cert_error_string(verify_result_));
  return text;
}

HttpsClient::HttpsClient(std::unique_ptr<Impl> impl) : impl_(std::move(impl)) {}

// Releasing the work guard lets the pool's io_context run out once the queued lookups end, so the
// detached threads return on their own.
HttpsClient::~HttpsClient() {
  if (impl_->resolvers) impl_->resolvers->keep_running.reset();
}

// TLS is set up first and the resolver threads are started last, so any failure in the TLS setup
// returns before a thread exists.
errors::Result<std::shared_ptr<HttpsClient>> HttpsClient::create(
    runtime::RemoteHandle loop, const std::optional<std::string>& trusted_ca_pem,
    std::chrono::steady_clock::duration step_timeout) {
  auto impl = std::make_unique<Impl>();
  impl->loop = std::move(loop);
  impl->step_timeout = step_timeout;
  error_code ec;
  auto fail = [](std::string what, const error_code& ec) {
    return errors::fail(errors::MessageError(what + ": " + ec.message()));
  };
  // OpenSSL returns 1 on success. Any other value leaves the context unusable for this client.
  if (SSL_CTX_set_min_proto_version(impl->tls.native_handle(), TLS1_2_VERSION) != 1)
    return errors::fail(errors::MessageError("requiring TLS 1.2 or later failed"));
  impl->tls.set_verify_mode(ssl::verify_peer, ec);
  if (ec) return fail("enabling certificate verification", ec);
  // A given PEM replaces the system store instead of adding to it.
  if (trusted_ca_pem) {
    impl->tls.add_certificate_authority(asio::buffer(*trusted_ca_pem), ec);
    if (ec) return fail("loading the trusted certificate authorities", ec);
  } else {
    impl->tls.set_default_verify_paths(ec);
    if (ec) return fail("loading the system's trusted certificate authorities", ec);
  }
  auto pool = start_resolver_pool(resolver_threads);
  if (!pool) return errors::fail(std::move(pool).error());
  impl->resolvers = std::move(*pool);
  // Plain `new` is used because the constructor is private and make_shared cannot reach it.
  return std::shared_ptr<HttpsClient>(new HttpsClient(std::move(impl)));
}

asio::awaitable<errors::Result<HttpsReply>> HttpsClient::get(HttpsRequest request) {
  using Stage = HttpsError::Stage;
  // Errors come back as values instead of exceptions, so each step can turn its error code into an
  // HttpsError that carries its own Stage.
  constexpr auto tuple = asio::as_tuple(asio::use_awaitable);
  const auto limit = impl_->step_timeout;
  auto failed = [&](Stage stage, error_code ec, long verify = X509_V_OK) {
    return errors::fail(HttpsError(stage, request.host, request.port, ec, verify));
  };

  // The lookup runs on a pool thread and completes on this coroutine's executor. When it outlives
  // `limit`, it ends with beast's timeout error.
  auto [resolve_ec, endpoints] = co_await async_resolve_on(
      impl_->resolvers, impl_->loop, request.host, std::to_string(request.port), limit, tuple);
  if (resolve_ec) co_return failed(Stage::Resolve, resolve_ec);

  // The TCP layer closes the socket when a step outlives its limit, which
  // ends that step with beast's timeout error.
  auto executor = co_await asio::this_coro::executor;
  ssl::stream<boost::beast::tcp_stream> stream(executor, impl_->tls);
  auto& tcp_layer = stream.next_layer();
  SSL* ssl_handle = stream.native_handle();
  // SNI, and the name the certificate must carry.
  if (SSL_set_tlsext_host_name(ssl_handle, request.host.c_str()) != 1 ||
      SSL_set1_host(ssl_handle, request.host.c_str()) != 1)
    co_return failed(Stage::Handshake, asio::error::invalid_argument);
  // A wildcard is then accepted only as a whole left-most label.
  SSL_set_hostflags(ssl_handle, X509_CHECK_FLAG_NO_PARTIAL_WILDCARDS);

  // Each step re-arms the expiry, so `limit` bounds every step on its own. A request can therefore
  // take up to five limits in all.
  tcp_layer.expires_after(limit);
  auto [connect_ec, endpoint] = co_await tcp_layer.async_connect(endpoints, tuple);
  (void)endpoint;
  if (connect_ec) co_return failed(Stage::Connect, connect_ec);

  tcp_layer.expires_after(limit);
  auto [handshake_ec] = co_await stream.async_handshake(ssl::stream_base::client, tuple);
  // The verify result says why a rejected certificate failed. It is X509_V_OK when no certificate
  // was judged.
  if (handshake_ec)
    co_return failed(Stage::Handshake, handshake_ec, SSL_get_verify_result(ssl_handle));

  // Version 11 means HTTP/1.1.
  http::request<http::empty_body> head{http::verb::get, request.target, 11};
  head.set(http::field::host, host_header(request));
  head.set(http::field::user_agent, request.user_agent);
  tcp_layer.expires_after(limit);
  auto [write_ec, written] = co_await http::async_write(stream, head, tuple);
  (void)written;
  if (write_ec) co_return failed(Stage::Send, write_ec);

  boost::beast::flat_buffer buffer;
  http::response_parser<http::string_body> parser;
  // Once the body passes max_reply_body, the read stops with http::error::body_limit.
  parser.body_limit(max_reply_body);
  tcp_layer.expires_after(limit);
  auto [read_ec, read] = co_await http::async_read(stream, buffer, parser, tuple);
  (void)read;

  // The body is complete (or refused): drop the connection without waiting
  // for the server's close_notify, which some servers never send.
  error_code ignored;
  // The connection is dropped either way, so a failed shutdown changes nothing.
  tcp_layer.socket().shutdown(tcp::socket::shutdown_both, ignored);
  tcp_layer.close();

  // A body that is too large is not a failure. The status is still returned, and check_once
  // ignores a reply without a body.
  if (read_ec == http::error::body_limit)
    co_return HttpsReply{parser.get().result_int(), std::nullopt};
  if (read_ec) co_return failed(Stage::Receive, read_ec);
  // Any status is passed on, so an error page gets here too and is left to the reply reader to
  // reject.
  co_return HttpsReply{parser.get().result_int(), std::move(parser.get().body())};
}

}  // namespace version_check
