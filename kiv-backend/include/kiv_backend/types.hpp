#pragma once
// The records the HTTP backend shares with the rest of the program: who a
// browser is, the event streams it has open, and the callbacks it sends.
//
// An event stream is the sending side of a queue of body chunks: each text
// sent on an EventSender is written to the browser as one chunk, in order.
// The stream's HTTP response ends once every sender of its queue is gone, and
// a send fails with Closed once the browser's connection is gone.

#include <chrono>
#include <cstddef>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>

#include <nlohmann/json.hpp>

#include "kiv_backend/client_key.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/queue_errors.hpp"

namespace kiv_backend {

class EmbeddedFiles;

// One per event stream, from a counter that starts at 0 and wraps.
using ConnectionKey = std::uint32_t;

// Sends one message (one body chunk) to an event stream.
using EventSender = runtime::AsyncSender<std::string>;

// An open event stream, as the backend and frame streaming keep it.
struct StreamEntry {
  EventSender event_sender;
  ClientKey client_key;
  std::string path;  // the request path, e.g. "/orlund-events"
};

// The open event streams by key. Changed only by track_stream_connections on
// the event-loop thread; read by other threads under `mutex`, which is held
// for one lookup, insert or removal, never across a wait.
struct SharedConnections {
  std::mutex mutex;
  std::map<ConnectionKey, StreamEntry> entries;
};
using ConnectionMap = std::shared_ptr<SharedConnections>;

inline ConnectionMap make_connection_map() { return std::make_shared<SharedConnections>(); }

// A stream appeared (with a copy of its sender) or went away (without).
struct ConnectionEvent {
  std::optional<EventSender> event_sender;
  ClientKey client_key;
  ConnectionKey connection_key = 0;
  std::string path;
};

// What the HTTP service hands the backend for each opened event stream.
struct NewEventStream {
  EventSender event_sender;
  ClientKey client_key;
  ConnectionKey connection_key = 0;
  std::string path;
};

// One browser callback, as a callback listener receives it.
struct SessionCallback {
  std::string name;
  nlohmann::json args;
  ClientKey client_key;
};

// Bounds on what one browser connection may cost. Each is a field so that
// tests can make it small.
struct ServerLimits {
  std::size_t max_body_bytes = 1024 * 1024;
  std::size_t max_header_bytes = 16 * 1024;
  // From the first byte of a request until it has been read whole, and for
  // writing a response that is not an event stream.
  std::chrono::milliseconds request_timeout{30'000};
  // Waiting for the first byte of the next request on a kept-alive connection.
  std::chrono::milliseconds idle_timeout{60'000};
  // Writing one message of an event stream.
  std::chrono::milliseconds stream_write_timeout{30'000};
  std::size_t max_connections = 64;
  std::size_t max_streams = 16;
  // Pause before accepting again after a failed accept (no descriptors left).
  std::chrono::milliseconds accept_retry_delay{100};
};

struct KivConfig {
  // The prefix under which page files are keyed in `embedded_files`.
  std::string serve_dir = "plumet_frontend/dist";
  // The compiled-in page files; none are served when null. Must outlive the
  // service (the generated tables are static).
  const EmbeddedFiles* embedded_files = nullptr;
  // The buffer of each event stream's queue.
  std::size_t channel_size = 10;
  // The name of the token cookie; the program sets "orlund-client".
  std::string cookie_name = "client";
  ServerLimits limits;
};

// The debug text of a failed send: "SendError { kind: Full }" or
// "SendError { kind: Disconnected }".
std::string send_error_debug(runtime::SendFailure failure);

}  // namespace kiv_backend
