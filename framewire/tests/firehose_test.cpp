/*
 * Tests how Firehose sends frames to the event streams listed in a shared connection map. A stream
 * gets the first frame at once and later frames only after an acknowledgement for its key arrives
 * on the acknowledgement channel. offer() handles waiting acknowledgements, logs their latency,
 * and encodes a frame only when a stream is ready for it. The fixture drives one Firehose directly
 * with a clock that moves 1 ms per reading, so each event's stamp shows how many readings came
 * before it. The last two tests run firehose_thread until its frame channel closes, and lose the
 * acknowledgement channel.
 */
#include "framewire/firehose.hpp"

#include <gtest/gtest.h>

#include <chrono>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "errors/fatal.hpp"
#include "frame_jpeg/frame_jpeg.hpp"
#include "framewire/to_client.hpp"
#include "testkit/log_capture.hpp"
#include "runtime/event_loop.hpp"

namespace framewire {
namespace {

using namespace std::chrono_literals;
using kiv_backend::ConnectionKey;
using Lines = std::vector<std::string>;

// The fake clock's start, 2024-05-06T07:08:09.123 UTC. The first stamped event reads .123, the
// next .124 and so on.
const UtcTime kStart = UtcTime(std::chrono::sys_days(std::chrono::year(2024) / 5 / 6) + 7h + 8min +
                               9s + 123ms);

// A 16 by 8 frame with one byte per pixel, where pixel i is set to i*2. Only the frame number
// varies, so every test frame encodes to the same JPEG.
dax::Frame mono8_frame(std::uint64_t fno) {
  dax::Frame f;
  f.roi = {0, 0, 16, 8};
  f.stride = 16;
  f.image_data.resize(16 * 8);
  for (std::size_t i = 0; i < f.image_data.size(); ++i) f.image_data[i] = static_cast<std::uint8_t>(i * 2);
  f.host_frame_number = fno;
  return f;
}

// There are no found points and no display check, so events carry "found_points":[] and
// "valid_display":null.
AnnotatedFrame annotated(std::uint64_t fno, std::optional<std::string> name = std::nullopt) {
  return AnnotatedFrame{mono8_frame(fno), {}, std::nullopt, std::move(name)};
}

// One streaming thread's state, driven a cycle at a time on the test's
// thread, with streams that are queues the test reads itself and a clock
// that moves 1 ms at each reading.
class FirehoseTest : public ::testing::Test {
 protected:
  // Firehose gets the map, the receiving end of the acknowledgement channel, the events path and
  // the clock. The sending end stays in the fixture so ack() can post to it.
  FirehoseTest() : loop_(runtime::EventLoop::create().value()) {
    auto [tx, rx] = runtime::unbounded_channel<FirehoseAck>(loop_->handle());
    ack_tx_.emplace(std::move(tx));
    // Each reading returns the current time and then moves it 1 ms, so a reading spent on a send
    // that fails still uses up its stamp.
    firehose_ = std::make_unique<Firehose>(map_, std::move(rx), "/orlund-events", [this] {
      const UtcTime t = now_;
      now_ += 1ms;
      return t;
    });
    // The expected data URL, computed once from the pixels every test frame shares.
    url_ = jpeg_data_url(frame_jpeg::frame_to_jpeg(mono8_frame(0), 80).value());
  }

  // Registers a stream for key ck under the map's lock and returns its receiving end. buffer is
  // the size given to async_channel, and reopening a key replaces its entry.
  runtime::AsyncReceiver<std::string> open(ConnectionKey ck, std::string path = "/orlund-events",
                                           std::size_t buffer = 10) {
    auto [tx, rx] = runtime::async_channel<std::string>(loop_->handle(), buffer);
    std::lock_guard lock(map_->mutex);
    map_->entries.insert_or_assign(ck, kiv_backend::StreamEntry{std::move(tx), {}, std::move(path)});
    return std::move(rx);
  }

  // Removes the entry, as a disconnected browser would.
  void close(ConnectionKey ck) {
    std::lock_guard lock(map_->mutex);
    map_->entries.erase(ck);
  }

  void ack(ConnectionKey ck, std::string ts, UtcTime received_at = kStart) {
    // Posts an acknowledgement with fno 0 and no name. received_at is the time that latency is
    // measured to.
    ASSERT_TRUE(ack_tx_->send(FirehoseAck{{ck, 0, std::move(ts), std::nullopt}, received_at}));
  }

  void offer(std::uint64_t fno, std::optional<std::string> name = std::nullopt) {
    // The test fails if offer returns an error.
    auto done = firehose_->offer(annotated(fno, std::move(name)));
    ASSERT_TRUE(done) << done.error().display();
  }

  // Takes whatever is queued without waiting.
  static Lines received(runtime::AsyncReceiver<std::string>& rx) {
    Lines out;
    while (auto got = rx.try_recv()) out.push_back(std::move(got).value());
    return out;
  }

  // The whole event for frame `fno` sent to `ck`, stamped `ts`.
  std::string event(std::uint64_t fno, std::string_view ts, ConnectionKey ck,
                    std::string_view name = "null") const {
    // The exact text frame_event should produce. name is given as raw JSON: null, or a quoted
    // string such as "\"cam1\"".
    return "event: framewire\ndata: {\"firehose_frame_data_url\":\"" + url_ +
           "\",\"found_points\":[],\"valid_display\":null,\"fno\":" + std::to_string(fno) +
           ",\"ts_rfc3339\":\"" + std::string(ts) + "\",\"ck\":" + std::to_string(ck) +
           ",\"name\":" + std::string(name) + "}\n\n";
  }

  std::unique_ptr<runtime::EventLoop> loop_;
  kiv_backend::ConnectionMap map_ = kiv_backend::make_connection_map();
  // Optional, so that it can be filled in the constructor body once the channel exists.
  std::optional<runtime::UnboundedSender<FirehoseAck>> ack_tx_;
  std::unique_ptr<Firehose> firehose_;
  UtcTime now_ = kStart;
  std::string url_;
  // Collects the framewire target's records at trace level and above as lines of level and
  // message, which tests read through take().
  testkit::LogCapture log_{"framewire", spdlog::level::trace, testkit::kLevelAndMessage};
};

TEST_F(FirehoseTest, NoStreamNothingEncodedNothingLogged) {
  // A frame the encoder refuses shows that nothing was encoded.
  AnnotatedFrame frame = annotated(1);
  // MONO16 is the format the encoder refuses, as a later test shows.
  frame.frame.pixel_format = shared_types::PixelFormat::MONO16(shared_types::Endianness::Little);
  EXPECT_TRUE(firehose_->offer(frame));
  // The map holds no stream, so no connection is tracked.
  EXPECT_EQ(firehose_->connection_count(), 0u);
  EXPECT_EQ(log_.take(), Lines{});
}

TEST_F(FirehoseTest, FirstFrameAtOnceThenOnlyAfterEachAcknowledgement) {
  auto rx = open(0);
  // A new stream is ready, so frame 1 goes out at once with the clock's first reading.
  offer(1);
  EXPECT_EQ(received(rx), Lines{event(1, "2024-05-06T07:08:09.123+00:00", 0)});

  // The stream waits for an acknowledgement, so frames 2 and 3 are neither sent nor stamped.
  offer(2);  // not yet acknowledged
  offer(3);
  EXPECT_EQ(received(rx), Lines{});

  // The acknowledgement arrives 1500 ms after the stamp it echoes, which gives the latency line
  // below. Frame 4 is stamped .124 because frames 2 and 3 never read the clock.
  ack(0, "2024-05-06T07:08:09.123+00:00", kStart + 1500ms);
  offer(4);
  EXPECT_EQ(received(rx), Lines{event(4, "2024-05-06T07:08:09.124+00:00", 0)});
  EXPECT_EQ(log_.take(), Lines{"trace latency: Duration { secs: 1, nanos: 500000000 }"});

  // Frame 4 used up the acknowledgement, so frame 5 waits again.
  offer(5);
  EXPECT_EQ(received(rx), Lines{});
}

TEST_F(FirehoseTest, AcknowledgementLogs) {
  struct Case {
    std::string ts;
    UtcTime received_at;
    std::string line;
  };
  // Latency is received_at minus the parsed stamp, split into whole seconds and non-negative
  // nanoseconds. 09:08:09.123+02:00 is kStart, giving 250 ms, and from 0001-01-01 to the epoch is
  // 62135596800 seconds.
  const std::vector<Case> cases = {
      {"2024-05-06T07:08:09.123+00:00", kStart, "trace latency: Duration { secs: 0, nanos: 0 }"},
      {"2024-05-06T07:08:09.123+00:00", kStart + 2s + 7ns,
       "trace latency: Duration { secs: 2, nanos: 7 }"},
      {"2024-05-06T09:08:09.123+02:00", kStart + 250ms,
       "trace latency: Duration { secs: 0, nanos: 250000000 }"},
      // A browser clock ahead of ours: the seconds are floored.
      {"2024-05-06T07:08:09.123Z", kStart - 250ms,
       "trace latency: Duration { secs: -1, nanos: 750000000 }"},
      {"0001-01-01T00:00:00Z", UtcTime(0ns), "trace latency: Duration { secs: 62135596800, nanos: 0 }"},
      // A bad time stamp is logged and still releases the next frame.
      {"garbage", kStart, "error failed to parse timestamp in callback: ParseError(Invalid)"},
      {"", kStart, "error failed to parse timestamp in callback: ParseError(TooShort)"},
      {"2024-05-06T07:08:09+00:00+", kStart,
       "error failed to parse timestamp in callback: ParseError(TooLong)"},
      {"2024-02-30T07:08:09Z", kStart,
       "error failed to parse timestamp in callback: ParseError(OutOfRange)"},
  };
  // Frame 0 uses up the first send. Each case then posts one acknowledgement and offers one frame,
  // expecting one log line and one event.
  auto rx = open(0);
  offer(0);
  ASSERT_EQ(received(rx).size(), 1u);
  std::uint64_t fno = 1;
  for (const Case& c : cases) {
    // Clears the lines from the previous round.
    log_.take();
    ack(0, c.ts, c.received_at);
    offer(fno);
    EXPECT_EQ(log_.take(), Lines{c.line}) << c.ts;
    EXPECT_EQ(received(rx).size(), 1u) << c.ts;
    ++fno;
  }
}

TEST_F(FirehoseTest, AcknowledgementForAnUnknownKeyWarnsAndChangesNothing) {
  auto rx = open(0);
  offer(1);
  ASSERT_EQ(received(rx).size(), 1u);
  // Key 99 has no stream, so it draws a warning and stream 0 keeps waiting.
  ack(99, "2024-05-06T07:08:09.123+00:00");
  offer(2);
  EXPECT_EQ(received(rx), Lines{});
  EXPECT_EQ(log_.take(), Lines{"warning Got firehose_callback for non-existant connection key. "
                               "Did connection disconnect?"});
}

TEST_F(FirehoseTest, EachStreamGetsItsOwnKeyAndTimeStamp) {
  auto rx0 = open(0);
  auto rx7 = open(7);
  offer(1);
  EXPECT_EQ(received(rx0), Lines{event(1, "2024-05-06T07:08:09.123+00:00", 0)});
  // Each stream gets its own key in the JSON and its own clock reading, so stream 7's stamp is one
  // reading after stream 0's.
  EXPECT_EQ(received(rx7), Lines{event(1, "2024-05-06T07:08:09.124+00:00", 7)});

  // Only the acknowledged stream gets the next frame.
  ack(7, "2024-05-06T07:08:09.124+00:00");
  offer(2);
  EXPECT_EQ(received(rx0), Lines{});
  // Stamped .125, because only stream 7 read the clock this time.
  EXPECT_EQ(received(rx7), Lines{event(2, "2024-05-06T07:08:09.125+00:00", 7)});
}

TEST_F(FirehoseTest, StreamOpenedBetweenFramesGetsTheNextAtOnce) {
  auto rx0 = open(0);
  offer(1);
  auto rx1 = open(1);
  offer(2);
  EXPECT_EQ(received(rx0), Lines{event(1, "2024-05-06T07:08:09.123+00:00", 0)});
  // Stream 1 was not in the map at frame 1, so it is ready for frame 2 while stream 0 still waits.
  EXPECT_EQ(received(rx1), Lines{event(2, "2024-05-06T07:08:09.124+00:00", 1)});
  EXPECT_EQ(firehose_->connection_count(), 2u);

  // Gone from the map: dropped, and an acknowledgement for it is unknown.
  close(0);
  ack(0, "2024-05-06T07:08:09.123+00:00");
  offer(3);
  EXPECT_EQ(firehose_->connection_count(), 1u);
  EXPECT_EQ(log_.take(), Lines{"warning Got firehose_callback for non-existant connection key. "
                               "Did connection disconnect?"});
}

TEST_F(FirehoseTest, FullQueueSkipsTheFrameAndKeepsTheStreamReady) {
  // This stream's channel is given a buffer of 0.
  auto rx = open(0, "/orlund-events", 0);
  offer(1);
  ack(0, "2024-05-06T07:08:09.123+00:00");
  // The browser stops reading while other messages pile up in its queue.
  {
    std::lock_guard lock(map_->mutex);
    const auto& sender = map_->entries.at(0).event_sender;
    // Fills the channel with other events, under the map lock, until try_send refuses.
    while (sender.try_send("event: kiv_backend\ndata: {}\n\n")) {
    }
  }
  // Frame 2 finds the queue full. The acknowledgement's latency is logged with no failure line,
  // and the stream stays ready.
  offer(2);
  EXPECT_EQ(log_.take(), Lines{"trace latency: Duration { secs: 0, nanos: 0 }"});

  // Once it reads again, the next frame goes without a new acknowledgement.
  const Lines before = received(rx);
  ASSERT_FALSE(before.empty());
  EXPECT_EQ(before.front(), event(1, "2024-05-06T07:08:09.123+00:00", 0));
  for (std::size_t i = 1; i < before.size(); ++i) EXPECT_EQ(before[i], "event: kiv_backend\ndata: {}\n\n");
  // Frame 3 is stamped .125 because frame 2's failed send used the .124 reading.
  offer(3);
  EXPECT_EQ(received(rx), Lines{event(3, "2024-05-06T07:08:09.125+00:00", 0)});
}

TEST_F(FirehoseTest, ClosedStreamIsDroppedWithItsSender) {
  {
    // The receiving end is dropped at once, which leaves its sender in the map.
    auto rx = open(0);
  }  // the browser has gone; the stream is still in the map
  offer(1);
  // Frame 1 fails to send on the closed channel and logs one info line. No acknowledgement
  // follows, so frame 2 is not tried and logs nothing.
  EXPECT_EQ(log_.take(), Lines{"info failed to send data to connection. dropping."});
  offer(2);
  EXPECT_EQ(log_.take(), Lines{});

  // Made ready again, it has no sender to send on.
  ack(0, "2024-05-06T07:08:09.123+00:00");
  offer(3);
  offer(4);
  // After the acknowledgement, each offer that finds the stream ready logs an error and leaves it
  // ready, so offer(4) logs again.
  EXPECT_EQ(log_.take(), (Lines{"trace latency: Duration { secs: 0, nanos: 0 }",
                                "error sender lost. how?", "error sender lost. how?"}));
}

TEST_F(FirehoseTest, NamedPathGetsOnlyFramesOfItsName) {
  auto all = open(0);
  auto cam1 = open(1, "/orlund-events/cam1");
  auto empty = open(2, "/orlund-events/");
  // An unnamed frame goes to the stream on the bare events path, not to a path with anything after
  // the slash.
  offer(1);
  EXPECT_EQ(received(all).size(), 1u);
  EXPECT_EQ(received(cam1), Lines{});
  EXPECT_EQ(received(empty), Lines{});

  // A named frame goes to the stream whose path ends in that name, and the empty name matches the
  // path that ends in a bare slash.
  offer(2, "cam1");
  offer(3, "");
  EXPECT_EQ(received(all), Lines{});  // still waiting for its acknowledgement
  EXPECT_EQ(received(cam1), Lines{event(2, "2024-05-06T07:08:09.124+00:00", 1, "\"cam1\"")});
  EXPECT_EQ(received(empty), Lines{event(3, "2024-05-06T07:08:09.125+00:00", 2, "\"\"")});
}

TEST_F(FirehoseTest, PathOutsideTheEventsPathEndsTheThread) {
  auto rx = open(0, "/other");
  // A stream path that is neither the events path nor below it makes offer fail with UnknownPath,
  // which has no cause.
  auto done = firehose_->offer(annotated(1));
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), FramewireError::Kind::UnknownPath);
  EXPECT_EQ(done.error().display(), "unknown path");
  EXPECT_EQ(done.error().cause(), nullptr);
}

TEST_F(FirehoseTest, FrameTheEncoderRefusesEndsTheThreadOnlyWhenAStreamIsReady) {
  AnnotatedFrame frame = annotated(1);
  frame.frame.pixel_format = shared_types::PixelFormat::MONO16(shared_types::Endianness::Little);
  auto rx = open(0);
  offer(0);
  ASSERT_EQ(received(rx).size(), 1u);
  // The only stream is waiting, so the frame is never encoded and offer succeeds.
  EXPECT_TRUE(firehose_->offer(frame));  // the stream is waiting: not encoded

  ack(0, "2024-05-06T07:08:09.123+00:00");
  // The stream is now ready, so the frame must be encoded. The encoder's error becomes the cause
  // of a ConvertImageError, and nothing is sent.
  auto done = firehose_->offer(frame);
  ASSERT_FALSE(done);
  EXPECT_EQ(done.error().kind(), FramewireError::Kind::ConvertImageError);
  EXPECT_EQ(done.error().display(), "unimplemented encoding: MONO16(Little)");
  ASSERT_NE(done.error().cause(), nullptr);
  EXPECT_EQ(done.error().cause()->debug(), "UnimplementedEncoding(MONO16(Little))");
  EXPECT_EQ(received(rx), Lines{});
}

TEST(FirehoseThread, SendsFramesUntilTheFrameChannelClosesThenEndsWithRecvError) {
  auto loop = runtime::EventLoop::create().value();
  auto map = kiv_backend::make_connection_map();
  auto [stream_tx, stream_rx] = runtime::async_channel<std::string>(loop->handle(), 10);
  map->entries.emplace(0, kiv_backend::StreamEntry{stream_tx, {}, "/orlund-events"});
  auto [ack_tx, ack_rx] = runtime::unbounded_channel<FirehoseAck>(loop->handle());
  // A frame channel with room for 500, loaded with frames 41 and 42 before the thread starts.
  auto [frame_tx, frame_rx] = runtime::blocking_channel<AnnotatedFrame>(500);
  ASSERT_TRUE(frame_tx.send(annotated(41)));
  ASSERT_TRUE(frame_tx.send(annotated(42)));

  std::optional<errors::Result<void>> result;
  // The thread owns both receivers, and result is read only after join.
  std::thread thread([&, frames = std::move(frame_rx), acks = std::move(ack_rx)]() mutable {
    result.emplace(firehose_thread(map, std::move(frames), std::move(acks), "/orlund-events"));
  });
  { auto gone = std::move(frame_tx); }
  thread.join();

  ASSERT_TRUE(result.has_value());
  ASSERT_FALSE(*result);
  const errors::Error& error = result->error();
  ASSERT_NE(error.downcast<FramewireError>(), nullptr);
  EXPECT_EQ(error.downcast<FramewireError>()->kind(), FramewireError::Kind::RecvError);
  std::vector<std::string> chain;
  for (const errors::ErrorBase* e : error.chain()) chain.push_back(e->display());
  // The RecvError shows the same text as the error it wraps.
  EXPECT_EQ(chain, (Lines{"receiving on a closed channel", "receiving on a closed channel"}));

  // The first frame went out; the second waited for an acknowledgement.
  auto first = stream_rx.try_recv();
  ASSERT_TRUE(first);
  EXPECT_TRUE(first.value().starts_with("event: framewire\ndata: {\"firehose_frame_data_url\":"));
  EXPECT_NE(first.value().find("\"fno\":41,"), std::string::npos);
  EXPECT_FALSE(stream_rx.try_recv());
}

TEST(FirehoseThread, LosingTheAcknowledgementChannelIsFatal) {
  auto loop = runtime::EventLoop::create().value();
  auto [ack_tx, ack_rx] = runtime::unbounded_channel<FirehoseAck>(loop->handle());
  Firehose firehose(kiv_backend::make_connection_map(), std::move(ack_rx), "/orlund-events");
  { auto gone = std::move(ack_tx); }
  // The acknowledgement sender was dropped just above. offer then throws FatalError instead of
  // returning an error.
  try {
    (void)firehose.offer(annotated(1));
    ADD_FAILURE() << "no fatal error";
  } catch (const errors::FatalError& e) {
    EXPECT_EQ(e.message(), "firehose_callback_tx lost");
  }
}

}  // namespace
}  // namespace framewire
