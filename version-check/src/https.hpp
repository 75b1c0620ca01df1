#pragma once
// A minimal HTTPS GET client for the version check. Certificates are always
// verified (chain and host name); only the set of trusted authorities can be
// chosen. Host names are resolved on a small pool of threads of its own, so
// that a slow resolver never blocks the event loop. Every step of a request
// has a time limit: a server that accepts and then stays silent, or a lookup
// that never returns, fails the request with a timeout.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>

#include <boost/asio/awaitable.hpp>
#include <boost/system/error_code.hpp>

#include "errors/error.hpp"
#include "runtime/event_loop.hpp"

namespace version_check {

// A reply body larger than this makes the reply unusable.
inline constexpr std::size_t max_reply_body = 1024 * 1024;

inline constexpr int resolver_threads = 4;

struct HttpsRequest {
  std::string host;
  std::uint16_t port = 443;
  std::string target;  // e.g. "/orlund-dc1394"
  std::string user_agent;
};

struct HttpsReply {
  unsigned status = 0;
  std::optional<std::string> body;  // nullopt when it exceeded max_reply_body
};

class HttpsError : public errors::ErrorBase {
 public:
  enum class Stage { Resolve, Connect, Handshake, Send, Receive };

  // `ec` is boost::beast::error::timeout when the step ran out of time.
  HttpsError(Stage stage, std::string host, std::uint16_t port, boost::system::error_code ec,
             long verify_result);
  std::string display() const override;

  Stage stage() const { return stage_; }
  const boost::system::error_code& code() const { return ec_; }
  // Whether the step ran out of time.
  bool timed_out() const;
  // OpenSSL's verdict on the server's certificate (X509_V_OK when it passed
  // or was never seen).
  long verify_result() const { return verify_result_; }

 private:
  Stage stage_;
  std::string host_;
  std::uint16_t port_;
  boost::system::error_code ec_;
  long verify_result_;
};

class HttpsClient {
 public:
  // Starts the resolver threads; requests are made from tasks on `loop`.
  // `trusted_ca_pem` replaces the system's trusted authorities when given.
  // Each step of a request (resolve, connect, handshake, send, receive) must
  // end within `step_timeout`.
  static errors::Result<std::shared_ptr<HttpsClient>> create(
      runtime::RemoteHandle loop, const std::optional<std::string>& trusted_ca_pem,
      std::chrono::steady_clock::duration step_timeout);
  ~HttpsClient();

  // One request on a fresh connection, on the calling coroutine's executor.
  // The connection is dropped as soon as the body is complete, or at the
  // first error. A lookup that outlives its time limit goes on on its
  // thread; its late result is dropped.
  boost::asio::awaitable<errors::Result<HttpsReply>> get(HttpsRequest request);

  struct Impl;

 private:
  explicit HttpsClient(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

}  // namespace version_check
