// The version check against a local TLS server.

#include <chrono>
#include <functional>
#include <memory>
#include <optional>
#include <sstream>
#include <string>
#include <vector>

#include <boost/asio/executor_work_guard.hpp>
#include <boost/asio/io_context.hpp>
#include <boost/asio/ssl/error.hpp>
#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <boost/beast/http/error.hpp>
#include <gtest/gtest.h>
#include <openssl/x509_vfy.h>

#include "errors/log.hpp"
#include "runtime/spawn.hpp"
#include "https.hpp"
#include "tasks.hpp"
#include "testkit/log_capture.hpp"
#include "tls_server.hpp"
#include "version_check/version_check.hpp"

namespace {

namespace asio = boost::asio;
using namespace version_check_test;
using version_check::HttpsClient;
using version_check::HttpsError;
using version_check::HttpsReply;
using version_check::HttpsRequest;
using Then = ScriptedReply::Then;
using Stage = HttpsError::Stage;
using Duration = std::chrono::steady_clock::duration;

// The running version is 0.1.16 with build metadata. newer_reply announces 0.1.17 with a message,
// which the check turns into newer_notice.
const std::string app = "orlund-dc1394";
const std::string running = "0.1.16+0123456789abcdef0123456789abcdef01234567";
const std::string newer_reply = R"({"available":"0.1.17","message":"Fixes."})";
const std::string newer_notice = "New version of orlund-dc1394 is available: 0.1.17. Fixes.";

// This is the exact head the scripted server should record: the request line, Host with the port,
// the user agent and nothing more, so any extra header sent by the client fails the comparison.
std::string expected_head(std::uint16_t port, const std::string& user_agent) {
  return "GET /orlund-dc1394 HTTP/1.1\r\nHost: localhost:" + std::to_string(port) +
         "\r\nUser-Agent: " + user_agent + "\r\n\r\n";
}

// Runs handlers until `done` holds. The limit only keeps a broken test from
// hanging; nothing here is timed.
void run_until(asio::io_context& loop, const std::function<bool()>& done) {
  while (!done()) {
    // run_one_for returns 0 only when no handler ran within the limit. With the work guard held,
    // that means a minute passed with nothing to do.
    if (loop.run_one_for(std::chrono::seconds(60)) == 0) {
      ADD_FAILURE() << "the loop went idle";
      return;
    }
  }
}

// Each test gets its own event loop, driven by hand on the test thread. The authority and the
// localhost certificate are made once in SetUpTestSuite and shared by every test in the suite.
class VersionCheckTls : public testing::Test {
 protected:
  static void SetUpTestSuite() {
    authority_ = new TestAuthority("orlund test authority");
    localhost_ = new Certificate(authority_->issue("localhost"));
  }
  static void TearDownTestSuite() {
    delete localhost_;
    delete authority_;
  }

  // The client trusts only the suite's authority, so a certificate from any other authority fails
  // verification. If create fails, a test failure is recorded and null is returned.
  std::shared_ptr<HttpsClient> client(Duration step_timeout = version_check::version_check_step_timeout) {
    auto c = HttpsClient::create(event_loop->remote(), authority_->cert_pem(), step_timeout);
    EXPECT_TRUE(c.has_value());
    return c ? *c : nullptr;
  }

  // One GET through the client, run to completion on `loop`.
  errors::Result<HttpsReply> get(std::uint16_t port, std::string user_agent = "agent/1") {
    // Spawns the GET as a coroutine that writes into `result`, then drives the loop until it is
    // set. The coroutine holds its own reference to the client for the whole request. If the loop
    // went idle first, a "never completed" error is returned.
    std::optional<errors::Result<HttpsReply>> result;
    auto c = client();
    runtime::spawn(event_loop->handle(), [](std::shared_ptr<HttpsClient> c, HttpsRequest r,
                   std::optional<errors::Result<HttpsReply>>& out) -> asio::awaitable<void> {
      out.emplace(co_await c->get(std::move(r)));
    }(c, HttpsRequest{"localhost", port, "/orlund-dc1394", std::move(user_agent)}, result));
    run_until(loop, [&] { return result.has_value(); });
    EXPECT_TRUE(result.has_value());
    return std::move(result).value_or(errors::fail(errors::MessageError("never completed")));
  }

  // Bundles what the check functions share: a client with the given step limit, the server at
  // localhost:port, the app name, the running version as the latest known version, and a print
  // hook that collects lines into printed.
  std::shared_ptr<const version_check::CheckContext> check_context(
      std::uint16_t port, Duration step_timeout = version_check::version_check_step_timeout) {
    return std::make_shared<const version_check::CheckContext>(
        version_check::CheckContext{
            client(step_timeout), version_check::VersionServer{"localhost", port}, app,
            std::make_shared<version_check::LatestVersion>(*version_check::Semver::parse(running)),
            [this](std::string_view line) { printed.emplace_back(line); }});
  }

  // Runs the loop until `task` has ended.
  void run_to_end(asio::awaitable<void> task) {
    // The wrapper coroutine sets `ended` after the task returns, and the loop is driven until
    // then, so the task runs entirely on the test thread.
    bool ended = false;
    runtime::spawn(event_loop->handle(),
                   [](asio::awaitable<void> task, bool& ended) -> asio::awaitable<void> {
                     co_await std::move(task);
                     ended = true;
                   }(std::move(task), ended));
    run_until(loop, [&] { return ended; });
  }

  version_check::VersionCheckConfig config_for(std::uint16_t port) {
    version_check::VersionCheckConfig config;
    config.app_name = app;
    config.version = *version_check::Semver::parse(running);
    config.server = {"localhost", port};
    config.trusted_ca_pem = authority_->cert_pem();
    config.print = [this](std::string_view line) { printed.emplace_back(line); };
    return config;
  }

  static TestAuthority* authority_;
  static Certificate* localhost_;
  std::unique_ptr<runtime::EventLoop> event_loop = runtime::EventLoop::create().value();
  // Driven directly, a handler at a time; kept from stopping when idle, as
  // the event loop's own run() does.
  asio::io_context& loop = event_loop->context();
  // Without the guard, a loop waiting only on another thread could report having no work and end
  // run_until early.
  asio::executor_work_guard<asio::io_context::executor_type> keep_running{loop.get_executor()};
  std::vector<std::string> printed;
};

TestAuthority* VersionCheckTls::authority_ = nullptr;
Certificate* VersionCheckTls::localhost_ = nullptr;

TEST_F(VersionCheckTls, ReadsEveryReplyForm) {
  // The reply body limit is max_reply_body bytes. A body of exactly that size is read whole, while
  // one byte more leaves body as nullopt even though the reply itself succeeds with its status.
  const std::string big(version_check::max_reply_body, 'x');
  struct Case {
    std::string name;
    ScriptedReply reply;
    unsigned status;
    std::optional<std::string> body;  // nullopt: refused as too large
  };
  // The Stall cases keep the connection open, so they pass only if the client stops at the
  // message's own end, by Content-Length or the final chunk, rather than waiting for the server to
  // close.
  const Case cases[] = {
      {"length-delimited, connection left open",
       {length_delimited(200, newer_reply), Then::Stall}, 200, newer_reply},
      {"chunked, connection left open", {chunked(newer_reply, 7), Then::Stall}, 200, newer_reply},
      {"closed by the server",
       {"HTTP/1.1 200 OK\r\n\r\n" + newer_reply, Then::CloseNotify}, 200, newer_reply},
      {"404 with a page",
       {length_delimited(404, "<html>Not Found</html>"), Then::CloseNotify}, 404,
       "<html>Not Found</html>"},
      {"empty body", {length_delimited(200, ""), Then::Stall}, 200, ""},
      {"body of exactly the limit", {length_delimited(200, big), Then::Stall}, 200, big},
      {"body over the limit", {length_delimited(200, big + "x"), Then::Stall}, 200, std::nullopt},
      {"chunked body over the limit", {chunked(big + "x", 65536), Then::Stall}, 200, std::nullopt},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(localhost_, {c.reply});
    auto reply = get(server.port(), "orlund-dc1394/0.1.16");
    ASSERT_TRUE(reply.has_value()) << reply.error().display();
    EXPECT_EQ(reply->status, c.status);
    EXPECT_EQ(reply->body, c.body);
    // Exactly one head per server shows that one request was sent and none was repeated.
    EXPECT_EQ(server.requests(),
              std::vector<std::string>{expected_head(server.port(), "orlund-dc1394/0.1.16")});
  }
}

// All four cases fail in the Receive stage. A Content-Length body cut short and then closed
// cleanly is a partial message, a close without close_notify is a truncated stream, and a reply
// not starting with an HTTP version is bad_version.
TEST_F(VersionCheckTls, IncompleteRepliesAreErrors) {
  struct Case {
    std::string name;
    ScriptedReply reply;
    boost::system::error_code code;
  };
  const Case cases[] = {
      {"shorter than its length",
       {"HTTP/1.1 200 OK\r\nContent-Length: 100\r\n\r\n{\"available\"", Then::CloseNotify},
       boost::beast::http::error::partial_message},
      {"chunked, cut short", {"HTTP/1.1 200 OK\r\nTransfer-Encoding: chunked\r\n\r\n5\r\nab", Then::Drop},
       boost::asio::ssl::error::stream_truncated},
      {"until close, without close_notify",
       {"HTTP/1.1 200 OK\r\n\r\n" + newer_reply, Then::Drop},
       boost::asio::ssl::error::stream_truncated},
      {"not HTTP", {"SSH-2.0-x\r\n\r\n", Then::CloseNotify}, boost::beast::http::error::bad_version},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(localhost_, {c.reply});
    auto reply = get(server.port());
    ASSERT_FALSE(reply.has_value());
    const auto* e = reply.error().downcast<HttpsError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stage(), Stage::Receive);
    EXPECT_EQ(e->code(), c.code) << e->display();
  }
}

// These servers must be refused during the handshake: one with an unknown issuer, one with a name
// other than localhost, and one without TLS at all. In the plain TCP case verification never runs,
// so the verify result stays X509_V_OK. None of them may receive a request head.
TEST_F(VersionCheckTls, RefusesServersThatFailVerification) {
  TestAuthority stranger("another authority");
  const Certificate foreign = stranger.issue("localhost");
  const Certificate other_name = authority_->issue("elsewhere.test");
  struct Case {
    std::string name;
    const Certificate* certificate;
    long verify_result;
  };
  const Case cases[] = {
      {"certificate from another authority", &foreign, X509_V_ERR_UNABLE_TO_GET_ISSUER_CERT_LOCALLY},
      {"certificate for another host name", &other_name, X509_V_ERR_HOSTNAME_MISMATCH},
      {"plain TCP", nullptr, X509_V_OK},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    ScriptedServer server(c.certificate, {{length_delimited(200, newer_reply), Then::CloseNotify}});
    auto reply = get(server.port());
    ASSERT_FALSE(reply.has_value());
    const auto* e = reply.error().downcast<HttpsError>();
    ASSERT_NE(e, nullptr);
    EXPECT_EQ(e->stage(), Stage::Handshake) << e->display();
    EXPECT_EQ(e->verify_result(), c.verify_result) << e->display();
    EXPECT_EQ(server.requests(), std::vector<std::string>{});
  }
}

// The port was freed just before the call, so the connection is refused; the message names the
// step and host:port.
TEST_F(VersionCheckTls, UnreachableServerIsAConnectError) {
  const auto port = closed_port();
  auto reply = get(port);
  ASSERT_FALSE(reply.has_value());
  EXPECT_EQ(reply.error().display(),
            "connecting to localhost:" + std::to_string(port) + ": Connection refused");
}

// A server that takes the connection and then says nothing fails the check
// at the step's time limit, like any other error, and the loop goes on
// meanwhile.
TEST_F(VersionCheckTls, StalledServersFailTheCheckAtTheStepLimit) {
  // A short limit keeps the test quick. The other timer, at a sixth of the limit (50 ms), must
  // fire before the check ends, which shows the loop keeps running other handlers while the check
  // waits.
  const auto limit = std::chrono::milliseconds(300);
  SilentListener silent;
  // no_reply reads the head and answers nothing. half_reply promises 50 body bytes and sends only
  // one. silent never reads, so the TLS handshake itself stalls.
  ScriptedServer no_reply(localhost_, {{"", Then::Stall}});
  ScriptedServer half_reply(localhost_, {{"HTTP/1.1 200 OK\r\nContent-Length: 50\r\n\r\n{", Then::Stall}});
  struct Case {
    std::string name;
    std::uint16_t port;
    std::string step;
  };
  const Case cases[] = {
      {"connection taken, no TLS", silent.port(), "TLS handshake with"},
      {"request read, no reply", no_reply.port(), "reading the reply from"},
      {"reply cut short, then silence", half_reply.port(), "reading the reply from"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    testkit::LogCapture log("orlund", spdlog::level::debug);
    auto context = check_context(c.port, limit);
    bool check_ended = false;
    bool timer_fired_first = false;
    asio::steady_timer other(loop, limit / 6);
    // timer_fired_first is set only if the timer completed without error while the check had not
    // yet ended.
    other.async_wait([&](boost::system::error_code ec) { timer_fired_first = !ec && !check_ended; });
    run_to_end([](auto context, bool& ended) -> asio::awaitable<void> {
      co_await version_check::immediate_check(context, version_request(*context));
      ended = true;
    }(context, check_ended));
    // Each timeout yields exactly one log line in the form "immediate version check error <step>
    // localhost:<port>: timed out", and no notice is printed.
    EXPECT_EQ(log.lines(), std::vector<std::string>{"immediate version check error " + c.step +
                                                    " localhost:" + std::to_string(c.port) +
                                                    ": timed out"});
    EXPECT_TRUE(timer_fired_first);
    EXPECT_EQ(printed, std::vector<std::string>{});
  }
  // Each TLS server recorded its single request, which confirms that their timeouts came while
  // reading the reply, not earlier.
  EXPECT_EQ(no_reply.requests().size(), 1u);
  EXPECT_EQ(half_reply.requests().size(), 1u);
}

// The first reply prints the notice. The second stalls until the 300 ms step limit, and that
// timeout ends the periodic checks, so the third reply is never requested.
TEST_F(VersionCheckTls, PeriodicChecksEndAtAStalledServer) {
  testkit::LogCapture log("orlund", spdlog::level::debug);
  ScriptedServer server(localhost_, {{length_delimited(200, newer_reply), Then::Stall},
                                     {"", Then::Stall},
                                     {length_delimited(200, newer_reply), Then::Stall}});
  auto context = check_context(server.port(), std::chrono::milliseconds(300));
  const auto interval = std::chrono::milliseconds(1);
  // The 1 ms interval makes the checks follow each other almost at once.
  run_to_end(version_check::periodic_checks(context, asio::steady_timer(loop, interval), interval));
  EXPECT_EQ(server.requests().size(), 2u);
  EXPECT_EQ(printed, std::vector<std::string>{newer_notice});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"interval error reading the reply from localhost:" +
                                                  std::to_string(server.port()) + ": timed out"});
}

TEST_F(VersionCheckTls, ImmediateCheckLogsItsFailure) {
  testkit::LogCapture log("orlund", spdlog::level::debug);
  const auto port = closed_port();
  auto context = check_context(port);
  run_to_end(version_check::immediate_check(context, version_request(*context)));
  EXPECT_EQ(log.lines(), std::vector<std::string>{"immediate version check error connecting to "
                                                  "localhost:" + std::to_string(port) +
                                                  ": Connection refused"});
  EXPECT_EQ(printed, std::vector<std::string>{});
}

// The user agent carries the latest known version. It stays at the running version through the
// fifth request and becomes 0.1.17 after the fifth reply is announced. Replies 1–4 and 7 (a 404,
// the same version, an empty body, a reply without a message, a JSON array) neither print nor log.
// The sixth repeats 0.1.17 and is not announced again. The eighth connection is refused; that
// first failure is the one line logged and ends the checks.
TEST_F(VersionCheckTls, PeriodicChecksAnnounceOnceAndEndAtTheFirstFailure) {
  testkit::LogCapture log("orlund", spdlog::level::debug);
  // After the scripted replies the server refuses connections.
  ScriptedServer server(localhost_, {
                                        {length_delimited(404, "<html>Not Found</html>"), Then::Stall},
                                        {length_delimited(200, R"({"available":"0.1.16","message":"x"})"), Then::Stall},
                                        {length_delimited(200, ""), Then::Stall},
                                        {length_delimited(200, R"({"available":"0.1.17","x":"y"})"), Then::Stall},
                                        {length_delimited(200, newer_reply), Then::Stall},
                                        {length_delimited(200, newer_reply), Then::CloseNotify},
                                        {length_delimited(200, R"(["0.1.16-rc.1","old"])"), Then::Stall},
                                    });
  auto context = check_context(server.port());
  const auto interval = std::chrono::milliseconds(1);
  run_to_end(version_check::periodic_checks(context, asio::steady_timer(loop, interval),
                                                    interval));

  const std::string first = "orlund-dc1394/" + running, raised = "orlund-dc1394/0.1.17";
  std::vector<std::string> heads;
  for (const auto& agent : {first, first, first, first, first, raised, raised})
    heads.push_back(expected_head(server.port(), agent));
  EXPECT_EQ(server.requests(), heads);
  EXPECT_EQ(printed, std::vector<std::string>{newer_notice});
  EXPECT_EQ(log.lines(), std::vector<std::string>{"interval error connecting to localhost:" +
                                                  std::to_string(server.port()) +
                                                  ": Connection refused"});
}

// The banner is printed synchronously inside start, before the loop has run. The check then runs
// on the loop, and the one-hour interval keeps a second check out of the test.
TEST_F(VersionCheckTls, StartPrintsTheBannerThenChecksAtOnce) {
  ScriptedServer server(localhost_, {{length_delimited(200, newer_reply), Then::Stall}});
  auto config = config_for(server.port());
  config.interval = std::chrono::hours(1);
  auto started = version_check::start_version_check(event_loop->handle(), std::move(config));
  ASSERT_TRUE(started.has_value()) << started.error().display();
  ASSERT_EQ(printed.size(), 1u);
  EXPECT_EQ(printed[0], version_check::version_check_banner(app, *version_check::Semver::parse(running)));
  run_until(loop, [&] { return printed.size() == 2; });
  EXPECT_EQ(printed, (std::vector<std::string>{printed[0], newer_notice}));
  EXPECT_EQ(server.requests(),
            std::vector<std::string>{expected_head(server.port(), "orlund-dc1394/" + running)});
}

// An unreadable trusted PEM makes client creation fail inside start. Nothing is printed, and the
// error chain gives the outer step followed by OpenSSL's reason.
TEST_F(VersionCheckTls, StartFailsWithoutAUsableClient) {
  auto config = config_for(closed_port());
  config.trusted_ca_pem = "not a certificate";
  auto started = version_check::start_version_check(event_loop->handle(), std::move(config));
  ASSERT_FALSE(started.has_value());
  std::vector<std::string> chain;
  for (const auto* cause : started.error().chain()) chain.push_back(cause->display());
  EXPECT_EQ(chain, (std::vector<std::string>{
                       "creating the HTTPS client",
                       "loading the trusted certificate authorities: no start line (PEM routines)"}));
  EXPECT_EQ(printed, std::vector<std::string>{});
  // poll returning 0 shows that the failed start left no handler queued on the loop.
  EXPECT_EQ(loop.poll(), 0u);
}

}  // namespace
