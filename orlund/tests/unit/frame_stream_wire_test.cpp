// Frames to browsers over real sockets, as the program wires them: the
// backend on 127.0.0.1 port 0 with the callback dispatcher on a loop thread,
// the streaming thread on its own, and browsers played by blocking clients on
// the test's thread that read their event stream and post
// "firehose_callback" as the page does.

#include <arpa/inet.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <optional>
#include <stdexcept>
#include <string>
#include <string_view>
#include <thread>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "frame_jpeg/frame_jpeg.hpp"
#include "framewire/firehose.hpp"
#include "framewire/to_client.hpp"
#include "kiv_backend/app.hpp"
#include "orlund/callback_dispatch.hpp"
#include "runtime/blocking_queue.hpp"
#include "runtime/event_loop.hpp"
#include "velmora/shared_tracked.hpp"

namespace orlund {
namespace {

using namespace std::chrono_literals;
using nlohmann::json;
using Clock = std::chrono::steady_clock;

constexpr auto kDeadline = 30s;

// One browser's connection: writes what it is given, reads back through a
// marker or one chunk of a chunked body, each read with a deadline.
class Browser {
 public:
  explicit Browser(std::uint16_t port) : port_(port), fd_(::socket(AF_INET, SOCK_STREAM, 0)) {
    if (fd_ < 0) throw std::runtime_error("socket");
    sockaddr_in addr{};
    addr.sin_family = AF_INET;
    addr.sin_port = htons(port);
    addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    if (::connect(fd_, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0)
      throw std::runtime_error("connect");
  }
  ~Browser() { ::close(fd_); }
  Browser(const Browser&) = delete;
  Browser& operator=(const Browser&) = delete;

  std::string host() const { return fmt::format("127.0.0.1:{}", port_); }

  void send(std::string_view bytes) {
    while (!bytes.empty()) {
      ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
      if (n <= 0) throw std::runtime_error("send");
      bytes.remove_prefix(static_cast<std::size_t>(n));
    }
  }

  std::optional<std::string> read_through(std::string_view marker, Clock::duration wait = kDeadline) {
    const auto until = Clock::now() + wait;
    for (;;) {
      if (auto at = buffer_.find(marker); at != std::string::npos) {
        std::string out = buffer_.substr(0, at + marker.size());
        buffer_.erase(0, at + marker.size());
        return out;
      }
      if (!fill(until)) return std::nullopt;
    }
  }

  // The next chunk of a chunked body, or nothing within `wait`.
  std::optional<std::string> read_chunk(Clock::duration wait = kDeadline) {
    const auto until = Clock::now() + wait;
    auto size_line = read_through("\r\n", wait);
    if (!size_line) return std::nullopt;
    const std::size_t size = std::stoul(*size_line, nullptr, 16);
    while (buffer_.size() < size + 2)
      if (!fill(until)) return std::nullopt;
    std::string out = buffer_.substr(0, size);
    buffer_.erase(0, size + 2);
    return out;
  }

 private:
  bool fill(Clock::time_point until) {
    const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now());
    if (left <= 0ms) return false;
    pollfd p{fd_, POLLIN, 0};
    if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
    char chunk[65536];
    const ssize_t n = ::recv(fd_, chunk, sizeof chunk, 0);
    if (n <= 0) return false;
    buffer_.append(chunk, static_cast<std::size_t>(n));
    return true;
  }

  std::uint16_t port_;
  int fd_;
  std::string buffer_;
};

// Opens "/orlund-events" without a cookie; the answer's head hands out the
// browser's token, returned as "orlund-client=<token>".
std::string open_events(Browser& b) {
  b.send(fmt::format("GET /orlund-events HTTP/1.1\r\nHost: {}\r\nAccept: text/event-stream\r\n\r\n",
                     b.host()));
  auto head = b.read_through("\r\n\r\n");
  if (!head) throw std::runtime_error("no stream head");
  EXPECT_TRUE(head->starts_with("HTTP/1.1 200 ")) << *head;
  EXPECT_NE(head->find("Content-Type: text/event-stream\r\n"), std::string::npos) << *head;
  const std::string_view tag = "Set-Cookie: ";
  const auto at = head->find(tag);
  if (at == std::string::npos) throw std::runtime_error("no cookie: " + *head);
  const auto start = at + tag.size();
  return head->substr(start, head->find(';', start) - start);
}

// Posts a callback as the page does; its status line.
std::string post_callback(std::uint16_t port, const std::string& cookie, const json& body) {
  Browser b(port);
  const std::string text = body.dump();
  b.send(fmt::format(
      "POST /callback HTTP/1.1\r\nHost: {0}\r\nOrigin: http://{0}\r\nCookie: {1}\r\n"
      "Content-Type: application/json\r\nContent-Length: {2}\r\nConnection: close\r\n\r\n{3}",
      b.host(), cookie, text.size(), text));
  auto status = b.read_through("\r\n");
  return status ? status->substr(0, status->size() - 2) : "no answer";
}

// The record a "framewire" event carries, as the page reads it.
json frame_record(const std::string& event) {
  const std::string_view prefix = "event: framewire\ndata: ";
  if (!event.starts_with(prefix) || !event.ends_with("\n\n"))
    throw std::runtime_error("not a frame event: " + event.substr(0, 80));
  return json::parse(event.substr(prefix.size(), event.size() - prefix.size() - 2));
}

dax::Frame small_frame(std::uint64_t fno) {
  dax::Frame f;
  f.roi = {0, 0, 32, 16};
  f.stride = 32;
  f.image_data.resize(32 * 16);
  for (std::size_t i = 0; i < f.image_data.size(); ++i) f.image_data[i] = static_cast<std::uint8_t>(i * 7);
  f.host_frame_number = fno;
  return f;
}

framewire::AnnotatedFrame annotated(std::uint64_t fno) {
  return {small_frame(fno), {{12.9f, 40.2f, std::nullopt}}, shared_types::Shape::everything(),
          std::nullopt};
}

// The whole event that frame `fno` makes for stream `ck`, stamped `ts`.
std::string expected_event(std::uint64_t fno, kiv_backend::ConnectionKey ck, const std::string& ts) {
  const std::string url = framewire::jpeg_data_url(frame_jpeg::frame_to_jpeg(small_frame(fno), 80).value());
  return fmt::format(
      "event: framewire\ndata: {{\"firehose_frame_data_url\":\"{}\",\"found_points\":[[12,40]],"
      "\"valid_display\":\"Everything\",\"fno\":{},\"ts_rfc3339\":\"{}\",\"ck\":{},\"name\":null}}"
      "\n\n",
      url, fno, ts, ck);
}

// The program's wiring of the backend, the dispatcher and the streaming
// thread, with the frame-processing thread's end of the frames played by the
// test.
class Program {
 public:
  Program() : loop_(runtime::EventLoop::create().value()) {
    shared_types::StoreType initial;
    initial.camera_name = "wire camera";
    store_ = std::make_shared<velmora::SharedTracked<shared_types::StoreType>>(initial);
    state_event_ = kiv_backend::encode_store_event(initial);
    kiv_backend::KivConfig config;
    config.cookie_name = "orlund-client";
    auto app = kiv_backend::create_kiv_app_inner(loop_->handle(), "wire secret", store_,
                                                 "127.0.0.1:0", config, 10, "/orlund-events");
    if (!app) throw std::runtime_error(app.error().display());
    port_ = app->local_port();
    runtime::spawn(loop_->handle(), kiv_backend::track_stream_connections(
                                        std::move(app->connection_events), connections_));
    auto [cam_tx, cam_rx] = runtime::unbounded_channel<shared_types::CamArg>(loop_->handle());
    auto [ack_tx, ack_rx] = runtime::unbounded_channel<framewire::FirehoseAck>(loop_->handle());
    auto [msg_tx, msg_rx] = runtime::blocking_channel<Msg>(500);
    cam_rx_.emplace(std::move(cam_rx));
    msg_rx_.emplace(std::move(msg_rx));
    runtime::spawn(loop_->handle(),
                   handle_callback(app->service->add_callback_listener(10), std::move(cam_tx),
                                   std::move(ack_tx), std::move(msg_tx)));
    service_ = app->service;

    auto [frame_tx, frame_rx] = runtime::blocking_channel<framewire::AnnotatedFrame>(500);
    frames_.emplace(std::move(frame_tx));
    streaming_ = std::thread([this, frames = std::move(frame_rx), acks = std::move(ack_rx)]() mutable {
      streaming_result_.emplace(framewire::firehose_thread(connections_, std::move(frames),
                                                           std::move(acks), "/orlund-events"));
    });
    loop_thread_ = std::thread([this] { loop_->run(); });
  }

  ~Program() {
    end_frames();
    loop_->stop();
    loop_thread_.join();
  }

  // Closes the frame channel and waits for the streaming thread to end.
  void end_frames() {
    frames_.reset();
    if (streaming_.joinable()) streaming_.join();
  }

  std::uint16_t port() const { return port_; }
  const std::string& state_event() const { return state_event_; }
  void send_frame(std::uint64_t fno) { ASSERT_TRUE(frames_->send(annotated(fno))); }
  const std::optional<errors::Result<void>>& streaming_result() const { return streaming_result_; }

  // Waits until the streaming thread can see `n` streams.
  bool streams_open(std::size_t n) {
    const auto until = Clock::now() + kDeadline;
    for (;;) {
      {
        std::lock_guard lock(connections_->mutex);
        if (connections_->entries.size() == n) return true;
      }
      if (Clock::now() > until) return false;
      std::this_thread::sleep_for(5ms);
    }
  }

 private:
  std::unique_ptr<runtime::EventLoop> loop_;
  std::shared_ptr<velmora::SharedTracked<shared_types::StoreType>> store_;
  std::string state_event_;
  std::uint16_t port_ = 0;
  kiv_backend::ConnectionMap connections_ = kiv_backend::make_connection_map();
  std::shared_ptr<kiv_backend::KivService> service_;
  std::optional<runtime::AsyncReceiver<shared_types::CamArg>> cam_rx_;
  std::optional<runtime::BlockingReceiver<Msg>> msg_rx_;
  std::optional<runtime::BlockingSender<framewire::AnnotatedFrame>> frames_;
  std::optional<errors::Result<void>> streaming_result_;
  std::thread streaming_;
  std::thread loop_thread_;
};

TEST(FrameStreamWire, StateFirstThenAFrameThenTheNextOnlyAfterTheAcknowledgement) {
  Program program;

  Browser first(program.port());
  const std::string cookie = open_events(first);
  EXPECT_EQ(first.read_chunk(), program.state_event());
  ASSERT_TRUE(program.streams_open(1));

  program.send_frame(1);
  auto event = first.read_chunk();
  ASSERT_TRUE(event);
  json drawn = frame_record(*event);
  const std::string ts = drawn.at("ts_rfc3339").get<std::string>();
  EXPECT_TRUE(framewire::parse_rfc3339(ts)) << ts;
  EXPECT_TRUE(ts.ends_with("+00:00")) << ts;
  EXPECT_EQ(*event, expected_event(1, 0, ts));

  // Frame 2 goes to a second browser, new and so ready, but not to the
  // first, which has not acknowledged frame 1: the second browser's event
  // shows that frame 2 has been handed out.
  Browser second(program.port());
  open_events(second);
  EXPECT_EQ(second.read_chunk(), program.state_event());
  ASSERT_TRUE(program.streams_open(2));
  program.send_frame(2);
  auto witness = second.read_chunk();
  ASSERT_TRUE(witness);
  EXPECT_EQ(frame_record(*witness).at("fno"), 2);
  EXPECT_EQ(frame_record(*witness).at("ck"), 1);

  // The first browser acknowledges what it drew, echoing the record without
  // its image, as the page does.
  drawn.erase("firehose_frame_data_url");
  EXPECT_EQ(post_callback(program.port(), cookie, {{"name", "firehose_callback"}, {"args", drawn}}),
            "HTTP/1.1 200 OK");

  // The next frame the streaming thread takes after the acknowledgement
  // reached it goes to the first browser; frames offered before that are
  // skipped, never queued.
  std::optional<std::string> next;
  std::uint64_t fno = 2;
  const auto until = Clock::now() + kDeadline;
  while (!next && Clock::now() < until) {
    program.send_frame(++fno);
    next = first.read_chunk(200ms);
  }
  ASSERT_TRUE(next) << "no frame after the acknowledgement";
  json record = frame_record(*next);
  const auto got = record.at("fno").get<std::uint64_t>();
  EXPECT_GT(got, 2u);
  EXPECT_LE(got, fno);
  EXPECT_EQ(*next, expected_event(got, 0, record.at("ts_rfc3339").get<std::string>()));
  // The second browser, which acknowledged nothing, got nothing more.
  EXPECT_EQ(second.read_chunk(100ms), std::nullopt);

  program.end_frames();
  ASSERT_TRUE(program.streaming_result());
  ASSERT_FALSE(*program.streaming_result());
  EXPECT_EQ(program.streaming_result()->error().display(), "receiving on a closed channel");
}

}  // namespace
}  // namespace orlund
