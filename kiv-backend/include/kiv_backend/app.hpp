#pragma once
// The application backend: the HTTP server on the event loop, tied to the
// program's UI state. Every event stream receives the whole state as its
// first message and then one message per change; streams appearing and going
// away are reported as ConnectionEvents, which track_stream_connections turns
// into the connection map that frame streaming reads.
//
// Event-stream messages are one body chunk each:
//   "event: <name>\ndata: <JSON on one line>\n\n"
// with the names "kiv_backend" (the state) and "framewire" (frames).

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

#include "errors/error.hpp"
#include "errors/os_error.hpp"
#include "kiv_backend/service.hpp"
#include "kiv_backend/types.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"
#include "shared_types/store_type.hpp"
#include "velmora/shared_tracked.hpp"

namespace kiv_backend {

// The UI state shared by the backend, the command handler and the
// frame-processing thread: its mutex and the tracked value together.
using SharedStore = std::shared_ptr<velmora::SharedTracked<shared_types::StoreType>>;

// The server could not listen: "error creating server listener: " + the
// system's error text.
class BackendError : public errors::ErrorBase {
 public:
  explicit BackendError(errors::OsError os) : os_(os) {}
  std::string display() const override;
  const errors::OsError& os_error() const { return os_; }

 private:
  errors::OsError os_;
};

struct KivApp {
  // Every stream appearing and going away, for track_stream_connections.
  runtime::AsyncReceiver<ConnectionEvent> connection_events;
  SharedStore store;
  // Where the start-up registers its callback listener.
  std::shared_ptr<KivService> service;
  runtime::LoopHandle loop;
  std::uint16_t port = 0;

  // The port the server listens on (the one chosen when 0 was asked for).
  std::uint16_t local_port() const { return port; }
};

// Listens on `address` ("IPv4:port" or "[IPv6]:port"; port 0 picks a free
// one, SO_REUSEADDR but never SO_REUSEPORT) and starts, on `loop`, the
// server's accept task, the welcome of new streams and the broadcast of
// state changes. Call on the loop's thread before the loop runs. On a
// loopback address only Host headers naming the loopback address with the
// bound port are served. Fails, starting nothing, when the address cannot be
// bound (or is not an IP address and port).
errors::Result<KivApp, BackendError> create_kiv_app_inner(runtime::LoopHandle loop,
                                                          std::string secret, SharedStore store,
                                                          std::string_view address,
                                                          KivConfig config,
                                                          std::size_t new_stream_queue,
                                                          std::string events_path);

// "event: kiv_backend\ndata: " + the state's JSON + "\n\n".
std::string encode_store_event(const shared_types::StoreType& state);

// Applies each event to `connections` (a stream that appears is inserted,
// replacing any entry with its key; one that goes away is removed), until
// every sender of `events` is gone. Runs on the event loop.
runtime::Task<void> track_stream_connections(runtime::AsyncReceiver<ConnectionEvent> events,
                                             ConnectionMap connections);

}  // namespace kiv_backend
