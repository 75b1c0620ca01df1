// The backend's pieces that need no socket: the store event's text and the
// connection map's bookkeeping.

#include <string>

#include <gtest/gtest.h>

#include "kiv_backend/app.hpp"
#include "testkit/loop_test.hpp"

namespace kiv_backend {
namespace {

TEST(EncodeStoreEvent, IsOneEventWithTheWholeStateOnOneLine) {
  shared_types::StoreType state;
  state.camera_name = "cam \"1\"\nline";
  state.gain = {"gain", "dB", 3.5, 0.0, 24.0};
  std::string json;
  shared_types::StoreType::serialize_json(state, json);
  ASSERT_EQ(json.find('\n'), std::string::npos);
  EXPECT_EQ(encode_store_event(state), "event: kiv_backend\ndata: " + json + "\n\n");
  EXPECT_TRUE(json.starts_with(R"({"is_recording":false,"format_str":"","camera_name":"cam \"1\"\nline",)"))
      << json;
}

using TrackTest = testkit::LoopTest;

TEST_F(TrackTest, TheMapFollowsStreamsAppearingAndGoingAway) {
  auto map = make_connection_map();
  auto [events_tx, events_rx] = runtime::unbounded_channel<ConnectionEvent>(handle());
  auto [a_tx, a_rx] = runtime::async_channel<std::string>(handle(), 10);
  auto [b_tx, b_rx] = runtime::async_channel<std::string>(handle(), 10);
  auto [c_tx, c_rx] = runtime::async_channel<std::string>(handle(), 10);
  const ClientKey browser = ClientKey::random();

  auto appear = [&](ConnectionKey key, const EventSender& tx, std::string path) {
    ASSERT_TRUE(events_tx.send(ConnectionEvent{tx, browser, key, std::move(path)}));
  };
  auto leave = [&](ConnectionKey key) {
    ASSERT_TRUE(events_tx.send(ConnectionEvent{std::nullopt, browser, key, "/x"}));
  };
  appear(0, a_tx, "/orlund-events");
  appear(1, b_tx, "/orlund-events/cam1");
  appear(0, c_tx, "/orlund-events");  // replaces the entry of key 0
  leave(1);
  leave(7);  // unknown: nothing happens
  { auto last = std::move(events_tx); }
  // Only the map holds the streams' senders now.
  { auto gone = std::move(a_tx); }
  { auto gone = std::move(b_tx); }
  { auto gone = std::move(c_tx); }

  run_task([&]() -> runtime::Task<void> {
    co_await track_stream_connections(std::move(events_rx), map);  // ends with the queue
  });

  std::lock_guard lock(map->mutex);
  ASSERT_EQ(map->entries.size(), 1u);
  const StreamEntry& entry = map->entries.at(0);
  EXPECT_EQ(entry.client_key, browser);
  EXPECT_EQ(entry.path, "/orlund-events");
  ASSERT_TRUE(entry.event_sender.try_send("to c"));
  EXPECT_EQ(c_rx.try_recv().value(), "to c");
  // The replaced and the removed streams lost their last sender: they end.
  EXPECT_EQ(a_rx.try_recv().error(), runtime::RecvFailure::Closed);
  EXPECT_EQ(b_rx.try_recv().error(), runtime::RecvFailure::Closed);
}

TEST(SendErrorDebug, NamesTheKind) {
  EXPECT_EQ(send_error_debug(runtime::SendFailure::Full), "SendError { kind: Full }");
  EXPECT_EQ(send_error_debug(runtime::SendFailure::Closed), "SendError { kind: Disconnected }");
}

}  // namespace
}  // namespace kiv_backend
