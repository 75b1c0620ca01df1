#pragma once
// The HTTP service: answers one request at a time as a plain function from
// request to response, without sockets (the server in create_kiv_app_inner
// does the I/O). It tells browsers apart by a signed token cookie, serves the
// compiled-in page files, opens event streams (handing each to the backend on
// the new-stream queue) and delivers JSON callbacks to the callback
// listeners.
//
// Every call is made on the event-loop thread (add_callback_listener and
// restrict_hosts check it in builds with thread checks: a call from another
// thread while the loop runs is a fatal error of that thread; the others
// reach the loop through its handle, which checks). One service serves every
// connection; what it shares between requests (token secret, stream counter,
// listener list) sits behind its own locks, each held for one step and never
// across a wait.

#include <cstddef>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "kiv_backend/types.hpp"
#include "runtime/async_queue.hpp"
#include "runtime/event_loop.hpp"
#include "runtime/spawn.hpp"

namespace kiv_backend {

using HeaderList = std::vector<std::pair<std::string, std::string>>;

// The values of every header called `name` (compared without regard to
// case), in the order received.
std::vector<std::string_view> header_values(const HeaderList& headers, std::string_view name);

struct HttpRequest {
  std::string method;  // as received: "GET", and "get" is another method
  std::string target;  // path and query, e.g. "/index.html?x=1"
  HeaderList headers;
  std::string body;
};

struct HttpResponse {
  unsigned status = 200;
  HeaderList headers;
  std::string body;
  // An event stream: every message received is one body chunk; the body ends
  // once every sender is gone. `stream_slot` counts the stream as open for as
  // long as the response (or the connection writing it) keeps it.
  std::optional<runtime::AsyncReceiver<std::string>> stream;
  std::shared_ptr<void> stream_slot;
  // Set instead of a response when the connection must be closed; the server
  // writes "serve error: " + the text.
  std::optional<std::string> refusal;
};

class KivService {
 public:
  struct Created {
    std::shared_ptr<KivService> service;
    runtime::AsyncReceiver<NewEventStream> new_streams;
  };

  // On the loop's thread. The new-stream queue holds `new_stream_queue`
  // records plus one per sender; `events_path` is the prefix of the paths
  // that open event streams ("/orlund-events").
  static Created create(runtime::LoopHandle loop, KivConfig config, std::string secret,
                        std::size_t new_stream_queue, std::string events_path);

  KivService(const KivService&) = delete;
  KivService& operator=(const KivService&) = delete;
  ~KivService();

  // A new listener that receives every callback accepted from now on, on a
  // queue holding `buffer` callbacks plus one. Deliveries happen one after
  // another in the order the callbacks were decoded; a full queue makes
  // later callbacks wait their turn (the loop keeps running). A listener
  // whose receiver is gone is dropped at its next delivery.
  runtime::AsyncReceiver<SessionCallback> add_callback_listener(std::size_t buffer);

  // Accepts only these Host header values (compared without regard to case)
  // from now on; every request is refused otherwise. Used for loopback
  // addresses, where a foreign Host means a page of another site reached the
  // server through its own DNS name.
  void restrict_hosts(std::vector<std::string> allowed);

  // Answers one request. Completes at once except for a callback, which
  // completes after every listener has it, and for an event stream while the
  // new-stream queue is full.
  runtime::Task<HttpResponse> call(HttpRequest request);

  const KivConfig& config() const;

  struct State;

 private:
  explicit KivService(std::shared_ptr<State> state);
  std::shared_ptr<State> state_;
};

}  // namespace kiv_backend
