// The backend over real sockets: create_kiv_app_inner on 127.0.0.1 port 0,
// its loop on a thread of its own, a blocking client on the test's thread,
// and state changes posted to the loop as the program makes them.

#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <functional>
#include <future>
#include <memory>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>

#include "errors/os_error.hpp"
#include "kiv_backend/app.hpp"
#include "kiv_backend_test_pages.hpp"
#include "runtime/loop_thread.hpp"
#include "runtime/thread.hpp"
#include "testkit/log_capture.hpp"
#include "velmora/shared_tracked.hpp"
#include "wire_client.hpp"

namespace kiv_backend {
namespace {

using namespace std::chrono_literals;
using shared_types::StoreType;
using testing::WireClient;
using testing::WireResponse;
using ::testing::Contains;
using ::testing::HasSubstr;

// The single deadline every wait in these tests uses, WireClient::kDeadline read as milliseconds.
constexpr auto kLongWait = std::chrono::milliseconds(WireClient::kDeadline);

// Polls `done` until it holds or the deadline passes.
bool eventually(const std::function<bool()>& done, std::chrono::milliseconds deadline = kLongWait) {
  // The end is fixed once on the monotonic steady clock, so a wall-clock change cannot stretch or
  // cut the wait.
  auto until = std::chrono::steady_clock::now() + deadline;
  // `done` is checked before the clock, so a condition that already holds returns true even with a
  // zero deadline; otherwise it is polled every 5 ms.
  while (!done()) {
    if (std::chrono::steady_clock::now() > until) return false;
    std::this_thread::sleep_for(5ms);
  }
  return true;
}

// Each test calls start once (LimitTest does so in SetUp); everything the server does then runs on
// thread_, and the test's thread reaches it only through posts or the shared, locked store and
// connection map.
class WireTest : public ::testing::Test {
 protected:
  // Stopping here, before any member is destroyed, joins the loop thread while loop_, listener_
  // and service_ still exist.
  ~WireTest() override { stop(); }

  // Port 0 lets the system pick a free port, read back through local_port; listener_buffer goes to
  // add_callback_listener, and 0 leaves the listener room for one callback.
  void start(ServerLimits limits = {}, std::size_t listener_buffer = 10) {
    loop_ = runtime::EventLoop::create().value();
    StoreType initial;
    initial.camera_name = "test camera";
    store_ = std::make_shared<velmora::SharedTracked<StoreType>>(initial);
    KivConfig config;
    config.cookie_name = "orlund-client";
    config.embedded_files = &embedded::kiv_backend_test_pages();
    config.limits = limits;
    auto app = create_kiv_app_inner(loop_->handle(), "wire secret", store_, "127.0.0.1:0", config,
                                    10, "/orlund-events");
    // On failure this returns from start before thread_ exists, so stop later finds nothing
    // joinable and does nothing.
    ASSERT_TRUE(app) << app.error().display();
    port_ = app->local_port();
    ASSERT_NE(port_, 0);
    service_ = app->service;
    // A task on the loop fills this map from the app's connection events; open_streams and the
    // tests read it under its mutex.
    connections_ = make_connection_map();
    runtime::spawn(loop_->handle(),
                   track_stream_connections(std::move(app->connection_events), connections_));
    // Added here on the test's thread, before the loop thread starts; once the loop runs, calling
    // add_callback_listener off its thread is fatal, as
    // LoopOnlyCallsFromAnotherThreadAreFatalToThatThreadAlone shows.
    listener_.emplace(service_->add_callback_listener(listener_buffer));
    thread_ = std::thread([this] { loop_->run(); });
  }

  // Calling stop a second time does nothing, so a test may stop and start again and the destructor
  // still runs it. The loop is stopped and joined before the listener, service and loop are
  // released.
  void stop() {
    if (!thread_.joinable()) return;
    loop_->stop();
    thread_.join();
    listener_.reset();
    service_.reset();
    loop_.reset();
  }

  // The Host and Origin value every request carries; a request naming another host is refused.
  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }

  // Runs `work` on the loop and waits for it.
  template <class F>
  auto on_loop(F work) {
    using R = decltype(work());
    std::promise<R> done;
    auto result = done.get_future();
    // The posted work refers to `done` and `work` in this frame; the call waits for the result
    // before returning.
    loop_->remote().post([&] {
      if constexpr (std::is_void_v<R>) {
        work();
        done.set_value();
      } else {
        done.set_value(work());
      }
    });
    // EXPECT rather than ASSERT: a slow loop is reported, and get() then blocks until the value
    // arrives.
    EXPECT_EQ(result.wait_for(kLongWait), std::future_status::ready);
    return result.get();
  }

  // A change as the command handler makes it: on the loop, under the lock.
  void change(std::function<void(StoreType&)> edit) {
    // Returns without waiting for the edit; the store pointer is copied in so the store lives
    // until the edit runs, and the lock is held as the command handler holds it.
    loop_->remote().post([store = store_, edit = std::move(edit)] {
      std::lock_guard lock(store->mutex);
      store->value.modify(edit);
    });
  }
  // A copy taken under the lock from the test's thread; edits posted by change but not yet run are
  // not in it.
  StoreType state() {
    std::lock_guard lock(store_->mutex);
    return store_->value.as_ref();
  }

  // The next `n` callbacks the listener receives, in order.
  std::vector<SessionCallback> take_callbacks(std::size_t n) {
    // The promise is shared by this call and the coroutine, so it lives as long as whichever of
    // them ends last.
    auto got = std::make_shared<std::promise<std::vector<SessionCallback>>>();
    auto future = got->get_future();
    // Posted, so the spawn and every recv on listener_ happen on the loop thread.
    loop_->remote().post([this, n, got] {
      runtime::spawn(loop_->handle(), [this, n, got]() -> runtime::Task<void> {
        std::vector<SessionCallback> callbacks;
        while (callbacks.size() < n) {
          auto next = co_await listener_->recv();
          // An empty result from recv ends the wait early, so the vector can hold fewer than n;
          // tests check its size.
          if (!next) break;
          callbacks.push_back(std::move(*next));
        }
        got->set_value(std::move(callbacks));
      });
    });
    EXPECT_EQ(future.wait_for(kLongWait), std::future_status::ready);
    return future.get();
  }

  // "orlund-client=<token>", as the server hands it to a new browser.
  std::string new_cookie() {
    // A fresh connection with no cookie; the server's Set-Cookie is cut at its first ';', dropping
    // attributes, and becomes empty when the header is absent.
    WireClient client(port_);
    client.send(request("GET", "/", ""));
    auto response = client.read_response();
    EXPECT_TRUE(response && response->status == 200);
    auto set_cookie = response->header("Set-Cookie").value_or("");
    return set_cookie.substr(0, set_cookie.find(';'));
  }

  // Raw HTTP/1.1 text, e.g. request("GET", "/", c) gives "GET / HTTP/1.1", a Host line, "Cookie:
  // c" and a blank line; each extra header must end in CRLF. Content-Length is added for any body
  // and for every POST, so an empty POST says 0.
  std::string request(std::string_view method, std::string_view target, std::string_view cookie,
                      std::string_view extra_headers = "", std::string_view body = "") {
    std::string text = fmt::format("{} {} HTTP/1.1\r\nHost: {}\r\n", method, target, host());
    if (!cookie.empty()) text += fmt::format("Cookie: {}\r\n", cookie);
    text += extra_headers;
    if (!body.empty() || method == "POST") text += fmt::format("Content-Length: {}\r\n", body.size());
    return text + "\r\n" + std::string(body);
  }

  // The doubled braces are fmt escapes; `name` goes into the JSON unescaped, so callers pass plain
  // names.
  std::string callback(std::string_view cookie, std::string_view name) {
    return request("POST", "/callback", cookie, fmt::format("Origin: http://{}\r\n", host()),
                   fmt::format(R"({{"name":"{}","args":[1]}})", name));
  }

  // Opens an event stream and reads its head.
  std::unique_ptr<WireClient> open_stream(std::string_view cookie) {
    // Only the head is read here; the chunks that follow, the first being the whole state, are
    // left for read_chunk.
    auto client = std::make_unique<WireClient>(port_);
    client->send(request("GET", "/orlund-events", cookie, "Accept: text/event-stream\r\n"));
    auto head = client->read_response();
    EXPECT_TRUE(head);
    if (head) {
      EXPECT_EQ(head->status, 200u);
      EXPECT_TRUE(head->chunked);
      EXPECT_EQ(head->header("Content-Type"), "text/event-stream");
    }
    return client;
  }

  std::size_t open_streams() {
    std::lock_guard lock(connections_->mutex);
    return connections_->entries.size();
  }

  // Declared first, so it is built before the server and destroyed after the destructor has
  // stopped it; lines read as "level message".
  testkit::LogCapture log_{{"kiv_backend::lowlevel", "kiv_backend::highlevel"},
                          spdlog::level::debug, testkit::kLevelAndMessage};
  std::unique_ptr<runtime::EventLoop> loop_;
  std::shared_ptr<velmora::SharedTracked<StoreType>> store_;
  std::shared_ptr<KivService> service_;
  ConnectionMap connections_;
  // Optional so start can emplace it and stop can release it before the service.
  std::optional<runtime::AsyncReceiver<SessionCallback>> listener_;
  std::thread thread_;
  // Zero until start has read the bound port.
  std::uint16_t port_ = 0;
};

TEST_F(WireTest, PipelinedRequestsAreAnsweredInOrderOnOneConnection) {
  start();
  const std::string cookie = new_cookie();
  WireClient client(port_);
  // Five requests in one write; the answers must come back in the same order on this one
  // connection.
  ASSERT_TRUE(client.send(request("GET", "/index.html", cookie) +
                          request("GET", "/missing.css", cookie) +
                          request("POST", "/callback", "", "", "{}") +
                          callback(cookie, "first") +
                          request("HEAD", "/", cookie)));
  struct Expected {
    unsigned status;
    std::vector<std::pair<std::string, std::string>> headers;
  };
  const std::string text = "text/plain; charset=utf-8";
  const std::string index = "<!DOCTYPE html>\n<title>test page</title>\n";
  // The third request has no cookie, no Origin and a body without a name; the last is a HEAD of /,
  // which the expected answer shows is a 404.
  const Expected expected[] = {
      {200, {{"Content-Length", std::to_string(index.size())}}},
      {404, {{"Content-Length", "0"}}},
      {400, {{"Content-Type", text}, {"Content-Length", "0"}}},
      {200, {{"Content-Type", text}, {"Content-Length", "0"}}},
      {404, {{"Content-Length", "0"}}},
  };
  for (const auto& e : expected) {
    auto response = client.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, e.status);
    EXPECT_EQ(response->headers, e.headers);
    // Only the index answer is 200 with a single header; the callback's 200 has two headers and an
    // empty body.
    EXPECT_EQ(response->body, e.status == 200 && e.headers.size() == 1 ? index : "");
  }
  // Only the fourth request reaches the listener; the refused one delivers nothing.
  auto callbacks = take_callbacks(1);
  ASSERT_EQ(callbacks.size(), 1u);
  EXPECT_EQ(callbacks[0].name, "first");
  EXPECT_EQ(callbacks[0].args, nlohmann::json::array({1}));
  EXPECT_TRUE(client.quiet_for(100ms));  // kept alive, nothing more
}

TEST_F(WireTest, ExpectContinueIsAnsweredBeforeTheBodyIsRead) {
  start();
  const std::string cookie = new_cookie();
  WireClient client(port_);
  const std::string body = R"({"name":"after continue","args":null})";
  std::string head = request("POST", "/callback", cookie, "Expect: 100-continue\r\n", body);
  // Drops the body, leaving the head ending in its blank line, so the server must answer before
  // any body byte exists.
  head.resize(head.size() - body.size());
  ASSERT_TRUE(client.send(head));
  // The interim answer is read exactly, up to its blank line, before the body is sent.
  EXPECT_EQ(client.read_through("\r\n\r\n"), "HTTP/1.1 100 Continue\r\n\r\n");
  ASSERT_TRUE(client.send(body));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200u);
  EXPECT_EQ(take_callbacks(1).at(0).name, "after continue");
}

TEST_F(WireTest, ForeignHostsAreRefusedOnALoopbackAddress) {
  start();
  WireClient client(port_);
  // Both requests go on one connection: the refusal answers the first with 400 and leaves the
  // connection open for the second, whose localhost Host is served.
  ASSERT_TRUE(client.send(fmt::format("GET / HTTP/1.1\r\nHost: rebound.example:{}\r\n\r\n", port_) +
                          fmt::format("GET / HTTP/1.1\r\nHost: localhost:{}\r\n\r\n", port_)));
  auto refused = client.read_response();
  ASSERT_TRUE(refused);
  EXPECT_EQ(refused->status, 400u);
  auto served = client.read_response();
  ASSERT_TRUE(served);
  EXPECT_EQ(served->status, 200u);
  EXPECT_THAT(log_.lines(), Contains(fmt::format("error refused Host: rebound.example:{}", port_)));
}

// What a connection that broke a limit leaves on standard output, once the
// server has closed it.
class LimitTest : public WireTest {
 protected:
  // 1000-byte body and header limits, 300 ms timeouts, three connections and two event streams at
  // most.
  static ServerLimits small() {
    ServerLimits limits;
    limits.max_body_bytes = 1000;
    limits.max_header_bytes = 1000;
    limits.request_timeout = 300ms;
    limits.idle_timeout = 300ms;
    limits.stream_write_timeout = 300ms;
    limits.max_connections = 3;
    limits.max_streams = 2;
    return limits;
  }
  void SetUp() override {
    // Stdout is captured only after start, so what follows holds just the serve errors these tests
    // make.
    start(small());
    ::testing::internal::CaptureStdout();
    capturing_ = true;
  }
  void TearDown() override {
    // A test that ended early, e.g. on a failed ASSERT, left capture running; it is ended here so
    // the next capture starts clean.
    if (capturing_) (void)printed();
  }
  // What was printed so far; capturing ends. Failures reported meanwhile
  // went there too, so they are shown again.
  std::string printed() {
    capturing_ = false;
    std::string out = ::testing::internal::GetCapturedStdout();
    // Failure messages printed during capture went into `out`; repeating them on stderr keeps them
    // visible.
    if (HasFailure()) std::fputs(out.c_str(), stderr);
    return out;
  }
  bool capturing_ = false;
};

TEST_F(LimitTest, OverlongRequestsCloseTheConnectionWithAServeError) {
  const std::string cookie = new_cookie();
  struct Case {
    const char* what;
    std::string bytes;
    const char* error;
  };
  // Each case has a connection of its own; the chunk size 3e9 is hex for 1001, one byte over the
  // limit; the unfinished cases run into the 300 ms request timeout.
  const std::vector<Case> cases = {
      {"declared body", request("POST", "/callback", cookie, "", std::string(1001, ' ')),
       "body limit exceeded"},
      {"chunked body",
       "POST /callback HTTP/1.1\r\nTransfer-Encoding: chunked\r\n\r\n3e9\r\n" +
           std::string(1001, ' ') + "\r\n0\r\n\r\n",
       "body limit exceeded"},
      {"header", request("GET", "/", cookie, "X-Filler: " + std::string(1000, 'x') + "\r\n"),
       "header limit exceeded"},
      {"request line", "GET /" + std::string(1100, 'a') + " HTTP/1.1\r\n\r\n", "header limit exceeded"},
      {"unfinished request", "GET / HTTP/1.1\r\nHost: x", "The socket was closed due to a timeout"},
      {"unfinished body", "POST /callback HTTP/1.1\r\nContent-Length: 10\r\n\r\n{}",
       "The socket was closed due to a timeout"},
      {"not HTTP", "HELLO\r\n\r\n", "bad method"},
  };
  // One "serve error" line per case, in case order, is the whole expected output.
  std::string expected;
  for (const auto& c : cases) {
    SCOPED_TRACE(c.what);
    WireClient client(port_);
    client.send(c.bytes);
    EXPECT_TRUE(client.closed_by_server());
    expected += fmt::format("serve error: {}\n", c.error);
  }
  // Closing, or idling, between requests is no error.
  {
    // Closed by the idle timeout, after serving nothing, and then after one answer; the last is
    // closed by the client at the block's end. None of these prints anything.
    WireClient idle(port_);
    EXPECT_TRUE(idle.closed_by_server());
    WireClient after_one(port_);
    after_one.send(request("GET", "/", cookie));
    ASSERT_TRUE(after_one.read_response());
    EXPECT_TRUE(after_one.closed_by_server());
    WireClient leaving(port_);
    leaving.send(request("GET", "/", cookie));
    ASSERT_TRUE(leaving.read_response());
  }
  // Gives the server time to print anything for the last close before the capture is read.
  std::this_thread::sleep_for(100ms);
  EXPECT_EQ(printed(), expected);
}

TEST_F(LimitTest, ConnectionsAndStreamsAreCounted) {
  const std::string cookie = new_cookie();
  std::vector<std::unique_ptr<WireClient>> held;
  // Two streams, the most allowed; each holds one of the three connections.
  for (int i = 0; i < 2; ++i) {
    held.push_back(open_stream(cookie));
    // Reading the first chunk, the state, confirms the stream is counted before the next opens.
    ASSERT_TRUE(held.back()->read_chunk());
  }
  WireClient third_stream(port_);
  third_stream.send(request("GET", "/orlund-events", cookie, "Accept: text/event-stream\r\n"));
  // The third stream is refused though only two connections are in use: "too many event streams".
  EXPECT_TRUE(third_stream.closed_by_server());

  // A plain connection, the third; it idles out after 300 ms, so keep it busy
  // only while the fourth is refused.
  WireClient plain(port_);
  plain.send(request("GET", "/", cookie));
  ASSERT_TRUE(plain.read_response());
  WireClient fourth(port_);
  // Two streams and plain make three connections, so this one is refused: "too many connections
  // (at most 3)".
  EXPECT_TRUE(fourth.closed_by_server());
  plain.close();

  // Once a stream's browser leaves, its place is free again.
  held.front()->close();
  // The server frees the place only once it notices the close, so this retries, each try on a new
  // connection.
  EXPECT_TRUE(eventually([&] {
    WireClient again(port_);
    again.send(request("GET", "/orlund-events", cookie, "Accept: text/event-stream\r\n"));
    auto head = again.read_response();
    return head && head->status == 200;
  }));
  std::this_thread::sleep_for(100ms);
  std::string out = printed();
  EXPECT_THAT(out, HasSubstr("serve error: too many event streams\n"));
  EXPECT_THAT(out, HasSubstr("serve error: too many connections (at most 3)\n"));
}

TEST_F(WireTest, EachStreamGetsTheStateFirstThenOneMessagePerChange) {
  start();
  const std::string cookie = new_cookie();
  auto first = open_stream(cookie);
  EXPECT_EQ(first->read_chunk(), encode_store_event(state()));
  auto second = open_stream(cookie);
  EXPECT_EQ(second->read_chunk(), encode_store_event(state()));
  // The map is filled by a task on the loop, so it may lag behind the stream heads already read.
  ASSERT_TRUE(eventually([&] { return open_streams() == 2; }));
  {
    std::lock_guard lock(connections_->mutex);
    // Both streams carry the same cookie, so both entries get one client key.
    EXPECT_EQ(connections_->entries.at(0).client_key, connections_->entries.at(1).client_key);
    EXPECT_EQ(connections_->entries.at(1).path, "/orlund-events");
  }

  // Each message is built from a copy of the state with gain set, matching what the edit posted
  // next produces.
  std::vector<std::string> expected;
  for (int i = 1; i <= 5; ++i) {
    StoreType next = state();
    next.gain.current = i;
    expected.push_back(encode_store_event(next));
    change([i](StoreType& s) { s.gain.current = i; });
  }
  // Five is already the value, so the tracked store sends nothing, which quiet_for checks below.
  change([](StoreType& s) { s.gain.current = 5; });  // no change: no message
  for (auto* stream : {first.get(), second.get()})
    for (const auto& message : expected) EXPECT_EQ(stream->read_chunk(), message);
  EXPECT_TRUE(first->quiet_for(100ms));

  // A message sent on a map entry reaches its browser between state messages.
  {
    std::lock_guard lock(connections_->mutex);
    // Writing into the entry's sender puts the text straight onto that browser's stream as one
    // chunk.
    ASSERT_TRUE(connections_->entries.at(1).event_sender.try_send("event: framewire\ndata: {}\n\n"));
  }
  EXPECT_EQ(second->read_chunk(), "event: framewire\ndata: {}\n\n");
}

TEST_F(WireTest, AStreamWhoseBrowserLeftIsDroppedAtTheNextChange) {
  start();
  const std::string cookie = new_cookie();
  auto staying = open_stream(cookie);
  auto leaving = open_stream(cookie);
  ASSERT_TRUE(staying->read_chunk());
  ASSERT_TRUE(leaving->read_chunk());
  ASSERT_TRUE(eventually([&] { return open_streams() == 2; }));
  leaving->close();
  int gain = 0;
  // A gone browser is only noticed on sending, so each try posts a change with a new gain, 1, 2,
  // ..., and gives it 20 ms to go out.
  EXPECT_TRUE(eventually([&] {
    change([g = ++gain](StoreType& s) { s.gain.current = g; });
    std::this_thread::sleep_for(20ms);
    return open_streams() == 1;
  }));
  {
    std::lock_guard lock(connections_->mutex);
    // Entry 0, the stream opened first, is the one left.
    EXPECT_EQ(connections_->entries.count(0), 1u);
  }
  EXPECT_THAT(log_.lines(), Contains("info Failed to send data to event stream, client probably "
                                     "disconnected. SendError { kind: Disconnected }"));
  // The one that stayed saw every change.
  for (int g = 1; g <= gain; ++g) {
    auto message = staying->read_chunk();
    ASSERT_TRUE(message);
    // Each change shows up as "current":g.0, the gain written as a floating-point number.
    EXPECT_THAT(*message, HasSubstr(fmt::format(R"("current":{}.0)", g)));
  }
}

TEST_F(LimitTest, AStalledReaderIsDroppedWithoutHoldingUpTheOthers) {
  // Its queue must fill before its blocked write runs out of time, however
  // slow the build: the changes below come one per answer of the reader.
  stop();
  // The 5 s write timeout keeps the stalled stream's blocked write alive until its queue has
  // filled.
  ServerLimits limits = small();
  limits.stream_write_timeout = 5s;
  start(limits);
  const std::string cookie = new_cookie();
  auto stalled = std::make_unique<WireClient>(port_);
  // A tiny receive window makes the server's writes to this socket block soon; its head is never
  // read.
  stalled->shrink_receive_buffer();
  stalled->send(request("GET", "/orlund-events", cookie, "Accept: text/event-stream\r\n"));
  auto reader = open_stream(cookie);
  ASSERT_TRUE(reader->read_chunk());
  ASSERT_TRUE(eventually([&] { return open_streams() == 2; }));

  // Large states fill the stalled socket and then its queue. The reader
  // keeps up: each change is made once it has the one before.
  const std::string big(100'000, 'x');
  // 100 states of about 100 kB each; the next change is only made once the reader has the one
  // before, so the pace is the reader's.
  for (int i = 0; i < 100; ++i) {
    StoreType next = state();
    next.camera_name = big + std::to_string(i);
    change([name = next.camera_name](StoreType& s) { s.camera_name = name; });
    auto message = reader->read_chunk();
    ASSERT_TRUE(message);
    ASSERT_TRUE(*message == encode_store_event(next)) << "message " << i;
  }
  // The stalled stream is dropped once its queue is full, the "Full" send error logged below.
  EXPECT_TRUE(eventually([&] { return open_streams() == 1; }));
  EXPECT_THAT(log_.lines(), Contains("info Failed to send data to event stream, client probably "
                                     "disconnected. SendError { kind: Full }"));
  // Its blocked write runs out of time. (Reading the stalled socket to its
  // end would take long: its window is tiny.)
  const std::string timed_out = "serve error: The socket was closed due to a timeout";
  // Its connection ends only when the blocked write times out, the single serve error printed.
  EXPECT_TRUE(eventually([&] {
    auto lines = log_.lines();
    return std::find(lines.begin(), lines.end(),
                     "debug connection ended: The socket was closed due to a timeout") != lines.end();
  }));
  EXPECT_EQ(printed(), timed_out + "\n");
}

TEST_F(WireTest, CallbacksWaitTheirTurnBehindAFullListener) {
  // With room for one callback, the second must wait until the first is taken.
  start({}, 0);  // the listener holds one callback
  const std::string cookie = new_cookie();
  std::vector<std::unique_ptr<WireClient>> clients;
  for (int i = 0; i < 5; ++i) {
    clients.push_back(std::make_unique<WireClient>(port_));
    clients.back()->send(callback(cookie, std::to_string(i)));
    // Sent one after another, decoded one after another.
    ASSERT_TRUE(eventually([&] {
      auto lines = log_.lines();
      return std::any_of(lines.begin(), lines.end(), [&](const std::string& l) {
        return l.starts_with(fmt::format("debug callback {} from ", i));
      });
    }));
  }
  auto first = clients[0]->read_response();
  ASSERT_TRUE(first);
  EXPECT_EQ(first->status, 200u);
  // A callback's request is answered once it is queued, so the second waits while the listener is
  // full.
  EXPECT_TRUE(clients[1]->quiet_for(200ms));  // not answered before it is queued

  std::vector<std::string> names;
  // Taking the callbacks makes room, letting the waiting ones in, in order, and their answers
  // follow.
  for (const auto& c : take_callbacks(5)) names.push_back(c.name);
  EXPECT_EQ(names, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  for (int i = 1; i < 5; ++i) {
    auto response = clients[i]->read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
  }
}

// Takes away every further file descriptor of the process while it lives.
class NoMoreDescriptors {
 public:
  // dup gives the lowest free descriptor; a soft limit equal to it allows only the descriptors
  // below, all in use. E.g. with 0 to 6 open, dup gives 7, the limit becomes 7, and the next dup
  // fails.
  NoMoreDescriptors() {
    ::getrlimit(RLIMIT_NOFILE, &saved_);
    const int lowest_free = ::dup(0);
    ::close(lowest_free);
    rlimit limit = saved_;
    limit.rlim_cur = static_cast<rlim_t>(lowest_free);
    EXPECT_EQ(::setrlimit(RLIMIT_NOFILE, &limit), 0);
    EXPECT_EQ(::dup(0), -1);
  }
  // The saved limits are put back, freeing descriptors again.
  ~NoMoreDescriptors() { ::setrlimit(RLIMIT_NOFILE, &saved_); }
  NoMoreDescriptors(const NoMoreDescriptors&) = delete;
  NoMoreDescriptors& operator=(const NoMoreDescriptors&) = delete;

 private:
  rlimit saved_{};
};

TEST_F(WireTest, AFailedAcceptIsLoggedAndTriedAgainUntilItSucceeds) {
  start();
  const std::string failed_accept =
      "error accepting a connection failed: Too many open files (os error 24); trying again in "
      "100 ms";
  // UndefinedBehaviorSanitizer's check of an object's dynamic type needs a
  // pipe the first time it meets the type: let it meet the server's types
  // before none is left. One connection served to its logged end also lets
  // the server's own tasks start; the error the server makes is met here.
  {
    WireClient first(port_);
    ASSERT_TRUE(first.send(request("GET", "/index.html", "")));
    auto response = first.read_response();
    ASSERT_TRUE(response);
    EXPECT_EQ(response->status, 200u);
  }
  // Waiting for this line means the first connection has been handled to its end before
  // descriptors run out.
  ASSERT_TRUE(eventually([&] {
    auto lines = log_.lines();
    return std::find(lines.begin(), lines.end(), "debug connection ended") != lines.end();
  }));
  EXPECT_EQ(errors::OsError(EMFILE).display(), "Too many open files (os error 24)");
  std::optional<NoMoreDescriptors> none_left;
  // The client's socket exists; the server's accept then finds no descriptor.
  WireClient client(port_, [&] { none_left.emplace(); });
  auto failures = [&] {
    auto lines = log_.lines();
    return std::count(lines.begin(), lines.end(), failed_accept);
  };
  // Logged at each try, one every 100 ms.
  EXPECT_TRUE(eventually([&] { return failures() >= 2; }));
  // With the limit lifted, the next try accepts the waiting connection and serves it.
  none_left.reset();
  ASSERT_TRUE(client.send(request("GET", "/index.html", "")));
  auto response = client.read_response();
  ASSERT_TRUE(response);
  EXPECT_EQ(response->status, 200u);
  EXPECT_EQ(response->body, "<!DOCTYPE html>\n<title>test page</title>\n");
}

TEST_F(WireTest, LoopOnlyCallsFromAnotherThreadAreFatalToThatThreadAlone) {
  if (!runtime::thread_checks) GTEST_SKIP() << "built without thread checks";
  start();
  // Served once: the loop runs on its thread.
  const std::string cookie = new_cookie();
  ::testing::internal::CaptureStderr();
  // The call is fatal to the intruder thread alone; the failure below is reached only if it
  // returns.
  auto intruder = runtime::spawn_thread("intruder", [this] {
    (void)service_->add_callback_listener(1);
    ADD_FAILURE() << "the call returned";
  });
  ASSERT_TRUE(intruder);
  // Returns once the intruder has ended, so its stderr message is complete before the capture is
  // read.
  intruder->join();
  EXPECT_THAT(::testing::internal::GetCapturedStderr(),
              HasSubstr("KivService::add_callback_listener called off the event-loop thread\n"));
  // The server serves on.
  WireClient client(port_);
  ASSERT_TRUE(client.send(callback(cookie, "after")));
  EXPECT_EQ(take_callbacks(1).at(0).name, "after");
}

TEST_F(WireTest, ASecondServerOnTheSameAddressFailsToBind) {
  start();
  // Run on the loop, where the server is made, with the address the first server holds.
  auto second = on_loop([&] {
    auto store = std::make_shared<velmora::SharedTracked<StoreType>>(StoreType{});
    auto app = create_kiv_app_inner(loop_->handle(), "s", store, host(), KivConfig{}, 10, "/e");
    return app ? std::string("bound") : app.error().display();
  });
  EXPECT_EQ(second, "error creating server listener: Address already in use (os error 98)");
}

TEST(CreateKivApp, RefusesAddressesThatAreNotAnIpAndPort) {
  auto loop = runtime::EventLoop::create().value();
  // Host names, missing or out-of-range ports, IPv6 forms and bracketed IPv4 are all refused with
  // the same error.
  for (const char* address : {"localhost:3440", "127.0.0.1", "127.0.0.1:", "127.0.0.1:65536",
                              "127.0.0.1:-1", "::1:3440", "[::1]", "[127.0.0.1]:80", "", ":80"}) {
    auto store = std::make_shared<velmora::SharedTracked<StoreType>>(StoreType{});
    auto app = create_kiv_app_inner(loop->handle(), "s", store, address, KivConfig{}, 10, "/e");
    ASSERT_FALSE(app) << address;
    EXPECT_EQ(app.error().display(), "error creating server listener: Invalid argument (os error 22)")
        << address;
  }
}

}  // namespace
}  // namespace kiv_backend
