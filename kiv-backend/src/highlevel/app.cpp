#include "kiv_backend/app.hpp"

#include <utility>
#include <vector>

#include "errors/log.hpp"
#include "lowlevel/http_server.hpp"

namespace kiv_backend {

namespace {

using shared_types::StoreType;

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = errors::log::get("kiv_backend::highlevel");
  return logger;
}

// The backend's own table of open streams: those that took their first
// state message and have not yet failed one. Only the two tasks below touch
// it, both on the loop and never across a wait; it has the connection map's
// shape because it holds the same entries.
using StreamTable = std::shared_ptr<SharedConnections>;

// Welcomes each new stream with the current state. From reading the state to
// entering the stream in the table nothing waits: a change made meanwhile
// would otherwise reach neither the welcome nor the stream.
runtime::Task<void> forward_new_connections(runtime::AsyncReceiver<NewEventStream> new_streams,
                                            SharedStore store,
                                            runtime::UnboundedSender<ConnectionEvent> events,
                                            StreamTable table) {
  while (auto stream = co_await new_streams.recv()) {
    std::string state;
    {
      std::lock_guard lock(store->mutex);
      state = encode_store_event(store->value.as_ref());
    }
    if (auto sent = stream->event_sender.try_send(std::move(state)); !sent) {
      log()->error("failed to send value on initial connect: {}",
                   send_error_debug(sent.error().kind()));
      continue;
    }
    ConnectionEvent appeared{stream->event_sender, stream->client_key, stream->connection_key,
                             stream->path};
    {
      std::lock_guard lock(table->mutex);
      table->entries.insert_or_assign(
          stream->connection_key,
          StreamEntry{std::move(stream->event_sender), stream->client_key, std::move(stream->path)});
    }
    if (auto sent = events.send(std::move(appeared)); !sent)
      log()->info("failed sending ConnectionEvent. probably no listener. {}",
                  send_error_debug(sent.error().kind()));
  }
}

// Sends every change to every stream without waiting: a stream whose queue
// is full (its browser reads too slowly) or closed (its browser left) is
// dropped, and its browser may open a new one.
runtime::Task<void> broadcast_store_changes(
    runtime::AsyncReceiver<velmora::Change<StoreType>> changes, StreamTable table,
    runtime::UnboundedSender<ConnectionEvent> events) {
  while (auto change = co_await changes.recv()) {
    const std::string text = encode_store_event(change->second);
    std::vector<std::pair<ConnectionKey, StreamEntry>> dropped;
    {
      std::lock_guard lock(table->mutex);
      for (auto it = table->entries.begin(); it != table->entries.end();) {
        auto sent = it->second.event_sender.try_send(text);
        if (sent) {
          ++it;
          continue;
        }
        log()->info("Failed to send data to event stream, client probably disconnected. {}",
                    send_error_debug(sent.error().kind()));
        dropped.emplace_back(it->first, std::move(it->second));
        it = table->entries.erase(it);
      }
    }
    for (auto& [key, entry] : dropped) {
      auto sent = events.send(ConnectionEvent{std::nullopt, entry.client_key, key, entry.path});
      if (!sent)
        log()->info("Failed to send ConnectionEvent, probably no listener. {}",
                    send_error_debug(sent.error().kind()));
    }
  }
}

}  // namespace

std::string encode_store_event(const StoreType& state) {
  std::string text = "event: kiv_backend\ndata: ";
  StoreType::serialize_json(state, text);
  text += "\n\n";
  return text;
}

errors::Result<KivApp, BackendError> create_kiv_app_inner(runtime::LoopHandle loop,
                                                          std::string secret, SharedStore store,
                                                          std::string_view address,
                                                          KivConfig config,
                                                          std::size_t new_stream_queue,
                                                          std::string events_path) {
  const ServerLimits limits = config.limits;
  auto [service, new_streams] = KivService::create(loop, std::move(config), std::move(secret),
                                                   new_stream_queue, std::move(events_path));
  auto server = HttpServer::bind(loop, address);
  if (!server) return errors::fail(BackendError(server.error()));
  if (auto hosts = (*server)->loopback_hosts(); !hosts.empty())
    service->restrict_hosts(std::move(hosts));
  const std::uint16_t port = (*server)->port();
  HttpServer::start(std::move(*server), service, limits);

  auto table = make_connection_map();
  auto [events_tx, events_rx] = runtime::unbounded_channel<ConnectionEvent>(loop);
  runtime::spawn(loop, forward_new_connections(std::move(new_streams), store, events_tx, table));
  std::optional<runtime::AsyncReceiver<velmora::Change<StoreType>>> changes;
  {
    std::lock_guard lock(store->mutex);
    changes.emplace(store->value.add_listener(loop));
  }
  runtime::spawn(loop, broadcast_store_changes(std::move(*changes), table, std::move(events_tx)));

  return KivApp{std::move(events_rx), std::move(store), std::move(service), loop, port};
}

runtime::Task<void> track_stream_connections(runtime::AsyncReceiver<ConnectionEvent> events,
                                             ConnectionMap connections) {
  while (auto event = co_await events.recv()) {
    std::optional<StreamEntry> released;  // dropped after the lock is let go
    {
      std::lock_guard lock(connections->mutex);
      auto it = connections->entries.find(event->connection_key);
      if (it != connections->entries.end()) {
        released.emplace(std::move(it->second));
        connections->entries.erase(it);
      }
      if (event->event_sender)
        connections->entries.emplace(
            event->connection_key,
            StreamEntry{std::move(*event->event_sender), event->client_key, std::move(event->path)});
    }
  }
}

}  // namespace kiv_backend
