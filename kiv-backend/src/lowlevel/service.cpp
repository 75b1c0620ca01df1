/*
 * Answers each HTTP request to the service. It checks the Host header and identifies the browser
 * by a signed cookie, issuing a new one when none verifies. POST /callback bodies go to the
 * callback lane, requests under events_path open event streams, and other GETs are served from
 * embedded files. Everything lives in a shared State that each call copies, so a call can outlive
 * the KivService. The secret and the connection counter each have their own mutex, while
 * allowed_hosts is set on the loop thread. An opened stream is announced on the channel whose
 * receiver create returns, and it counts in open_streams until its StreamSlot is dropped.
 */
#include "kiv_backend/service.hpp"

#include <algorithm>
#include <atomic>

#include "callback_lane.hpp"
#include "errors/fatal.hpp"
#include "errors/log.hpp"
#include "http_headers.hpp"
#include "kiv_backend/embedded_files.hpp"
#include "runtime/loop_thread.hpp"
#include "shared_types/json_decode.hpp"
#include "token.hpp"

namespace kiv_backend {

namespace {

namespace jd = shared_types::json_decode;

constexpr std::string_view kTextPlain = "text/plain; charset=utf-8";

const std::shared_ptr<spdlog::logger>& log() {
  static const auto logger = errors::log::get("kiv_backend::lowlevel");
  return logger;
}

HttpResponse respond(unsigned status, HeaderList headers = {}) {
  HttpResponse r;
  r.status = status;
  r.headers = std::move(headers);
  return r;
}

HttpResponse plain_text(unsigned status) {
  return respond(status, {{"Content-Type", std::string(kTextPlain)}});
}

// The one value of a header that may appear once; "" when absent or repeated.
std::string_view single_header(const HeaderList& headers, std::string_view name) {
  auto values = header_values(headers, name);
  return values.size() == 1 ? values[0] : std::string_view();
}

std::string_view path_of(std::string_view target) {
  // Drops the query string: "/a?b=c" gives "/a". Without '?', find yields npos and the whole
  // target is kept.
  return target.substr(0, target.find('?'));
}

// "plumet_frontend/dist/" + the path's components, or nothing when the path
// is refused: not absolute, or leading out of the served directory.
std::optional<std::string> file_key(std::string_view serve_dir, std::string_view path) {
  if (!path.starts_with('/')) return std::nullopt;
  std::string key(serve_dir);
  bool first = true;
  // Example: serve dir "d" and path "/a//./b" give "d/a/b"; "/" gives "d"; "/../x" is refused; and
  // "/a/../b" gives "d/a/../b".
  for (std::size_t start = 1; start <= path.size();) {
    auto end = std::min(path.find('/', start), path.size());
    std::string_view component = path.substr(start, end - start);
    start = end + 1;
    if (component.empty() || component == ".") continue;
    // A ".." further on stays in the key, where it matches no entry.
    if (first && component == "..") return std::nullopt;
    first = false;
    key += '/';
    key += component;
  }
  return key;
}

struct StreamSlot {
  explicit StreamSlot(std::shared_ptr<std::atomic<std::size_t>> open) : open(std::move(open)) {}
  // The stream counts as open while any shared_ptr holding this slot lives; the last one to go
  // gives the count back.
  ~StreamSlot() { open->fetch_sub(1); }
  std::shared_ptr<std::atomic<std::size_t>> open;
};

struct WireCallbackData {
  std::string name;
  jd::Json args;
};

jd::Result<WireCallbackData> decode_callback(std::string_view body) {
  auto value = ORLUND_TRY(jd::parse(body));
  WireCallbackData data;
  ORLUND_TRY(jd::decode_struct(value, "WireCallbackData",
                               {{"name", data.name}, {"args", data.args}}));
  return data;
}

}  // namespace

struct KivService::State {
  State(runtime::LoopHandle loop, KivConfig config, std::string events_path,
        runtime::AsyncSender<NewEventStream> new_streams, std::string secret)
      : loop(loop),
        config(std::move(config)),
        events_path(std::move(events_path)),
        new_streams(std::move(new_streams)),
        callbacks(CallbackLane::start(loop)),
        secret(std::move(secret)) {}

  runtime::LoopHandle loop;
  KivConfig config;
  std::string events_path;
  runtime::AsyncSender<NewEventStream> new_streams;
  std::shared_ptr<CallbackLane> callbacks;
  std::shared_ptr<std::atomic<std::size_t>> open_streams =
      std::make_shared<std::atomic<std::size_t>>(0);
  std::vector<std::string> allowed_hosts;

  std::mutex secret_mutex;
  std::string secret;

  std::mutex counter_mutex;
  ConnectionKey next_connection_key = 0;

  std::optional<ClientKey> key_from_cookies(const HttpRequest& request) {
    std::lock_guard lock(secret_mutex);
    auto now = token::unix_now();
    // Every cookie with the configured name is tried in order against a single "now". The first
    // that verifies wins, and each failing one is logged as a warning.
    for (std::string_view value : cookie_values(request.headers, config.cookie_name)) {
      auto key = token::verify(value, secret, now);
      if (key) return *key;
      log()->warn("{}", key.error().debug());
    }
    return std::nullopt;
  }

  std::string new_token(const ClientKey& key) {
    std::lock_guard lock(secret_mutex);
    return token::sign(key, secret);
  }

  ConnectionKey take_connection_key() {
    std::lock_guard lock(counter_mutex);
    return next_connection_key++;  // unsigned: wraps at 2^32
  }

  bool host_allowed(std::string_view host) const {
    // An empty list, the state before restrict_hosts is called, lets any Host through.
    if (allowed_hosts.empty()) return true;
    for (const auto& allowed : allowed_hosts)
      if (equals_ignoring_case(host, allowed)) return true;
    return false;
  }
};

KivService::Created KivService::create(runtime::LoopHandle loop, KivConfig config,
                                       std::string secret, std::size_t new_stream_queue,
                                       std::string events_path) {
  // The channel holds up to new_stream_queue announcements. Its receiver goes back to the caller
  // together with the service.
  auto [tx, rx] = runtime::async_channel<NewEventStream>(loop, new_stream_queue);
  auto state = std::make_shared<State>(loop, std::move(config), std::move(events_path),
                                       std::move(tx), std::move(secret));
  return {std::shared_ptr<KivService>(new KivService(std::move(state))), std::move(rx)};
}

KivService::KivService(std::shared_ptr<State> state) : state_(std::move(state)) {}
KivService::~KivService() = default;

const KivConfig& KivService::config() const { return state_->config; }

runtime::AsyncReceiver<SessionCallback> KivService::add_callback_listener(std::size_t buffer) {
  runtime::check_loop_thread("KivService::add_callback_listener");
  return state_->callbacks->add_listener(buffer);
}

void KivService::restrict_hosts(std::vector<std::string> allowed) {
  runtime::check_loop_thread("KivService::restrict_hosts");
  state_->allowed_hosts = std::move(allowed);
}

namespace {

runtime::Task<HttpResponse> handle_callback(std::shared_ptr<KivService::State> s,
                                            HttpRequest request, ClientKey key);
HttpResponse open_stream(KivService::State& s, const HttpRequest& request, std::string path,
                         const ClientKey& key, HeaderList base,
                         std::optional<NewEventStream>& announce);

}  // namespace

runtime::Task<HttpResponse> KivService::call(HttpRequest request) {
  auto s = state_;  // the service may go while a callback waits

  // A missing or repeated Host header becomes "", which is refused whenever a list of allowed
  // hosts is set.
  if (auto host = single_header(request.headers, "Host"); !s->host_allowed(host)) {
    log()->error("refused Host: {}", host);
    co_return plain_text(400);
  }

  std::string path(path_of(request.target));
  auto key = s->key_from_cookies(request);

  if (request.method == "POST" && path == "/callback") {
    auto origin = header_values(request.headers, "Origin");
    if (!origin.empty()) {
      std::string expected = "http://" + std::string(single_header(request.headers, "Host"));
      if (origin.size() != 1 || origin[0] != expected) {
        log()->error("callback from another origin: {}", origin[0]);
        co_return plain_text(400);
      }
    }
    // Callbacks never get a fresh key; only a request through the other paths issues one.
    if (!key) {
      log()->error("no client key in callback");
      co_return plain_text(400);
    }
    co_return co_await handle_callback(s, std::move(request), *key);
  }

  HeaderList base;
  if (!key) {
    // The fresh key serves this request, and the cookie carries it on later ones. SameSite=Strict
    // keeps the browser from sending it on requests from other sites.
    key = ClientKey::random();
    base.emplace_back("Set-Cookie", s->config.cookie_name + "=" + s->new_token(*key) +
                                        "; Path=/; HttpOnly; SameSite=Strict");
  }

  // Other methods, including POST to other paths, get 404, still with the new cookie when one was
  // issued.
  if (request.method != "GET") co_return respond(404, std::move(base));
  if (path == "/") path = "/index.html";

  // A prefix match: with events_path "/events", both "/events/x" and "/eventsx" open a stream, and
  // the full path is announced.
  if (path.starts_with(s->events_path)) {
    std::optional<NewEventStream> announce;
    auto response = open_stream(*s, request, path, *key, std::move(base), announce);
    if (announce) {
      // Waits while the backend is behind; the loop runs on meanwhile.
      auto sent = co_await s->new_streams.send(std::move(*announce));
      if (!sent)
        log()->error("failed to send new connection info: {}",
                     send_error_debug(sent.error().kind()));
    }
    // The stream response is returned even when the announcement failed.
    co_return response;
  }

  auto file = file_key(s->config.serve_dir, path);
  // A refused path, or no embedded files configured, gives 404.
  if (!file || !s->config.embedded_files) co_return respond(404, std::move(base));
  auto content = s->config.embedded_files->read(*file);
  if (!content) co_return respond(404, std::move(base));
  auto response = respond(200, std::move(base));
  // Only Content-Length is added here; no Content-Type is set for files.
  response.headers.emplace_back("Content-Length", std::to_string(content->size()));
  response.body = std::move(*content);
  co_return response;
}

namespace {

runtime::Task<HttpResponse> handle_callback(std::shared_ptr<KivService::State> s,
                                            HttpRequest request, ClientKey key) {
  auto data = decode_callback(request.body);
  if (!data) {
    log()->error("Failed parsing JSON to WireCallbackData: {}", data.error().text());
    co_return plain_text(400);
  }
  log()->debug("callback {} from {}", data->name, key.text());
  auto delivered =
      s->callbacks->enqueue(SessionCallback{std::move(data->name), std::move(data->args), key});
  (void)co_await delivered.recv();
  co_return plain_text(200);
}

HttpResponse open_stream(KivService::State& s, const HttpRequest& request, std::string path,
                         const ClientKey& key, HeaderList base,
                         std::optional<NewEventStream>& announce) {
  auto accept_headers = header_values(request.headers, "Accept");
  std::optional<std::vector<MediaRange>> ranges;
  if (!accept_headers.empty()) {
    std::string joined;
    // Several Accept headers are joined with commas, just as if one header had listed them all.
    for (std::size_t i = 0; i < accept_headers.size(); ++i) {
      if (i) joined += ',';
      joined += accept_headers[i];
    }
    ranges = parse_accept(joined);
  }
  // A missing or unreadable Accept header gets 400.
  if (!ranges) {
    log()->error("Event request does specify accept header");
    return respond(400, std::move(base));
  }
  const MediaRange* best = best_media_range(*ranges);
  // Only a warning: the stream opens even when the best range names another type.
  if (!best || !equals_ignoring_case(best->type, "text") ||
      !equals_ignoring_case(best->subtype, "event-stream"))
    log()->warn("HTTP GET for \"{}\" does not list text/event-stream in accepted header",
                s.events_path);

  // At the limit the response carries only a refusal, which the server turns into closing the
  // connection with no reply.
  if (s.open_streams->load() >= s.config.limits.max_streams) {
    HttpResponse refused;
    refused.refusal = "too many event streams";
    return refused;
  }
  s.open_streams->fetch_add(1);
  // The slot is made right after the increment, so every later path that drops it gives the count
  // back.
  auto slot = std::make_shared<StreamSlot>(s.open_streams);

  ConnectionKey connection_key = s.take_connection_key();
  // The sender travels in the announcement and the receiver in the response, which the server
  // writes out as chunks.
  auto [tx, rx] = runtime::async_channel<std::string>(s.loop, s.config.channel_size);
  announce = NewEventStream{std::move(tx), key, connection_key, std::move(path)};

  auto response = respond(200, std::move(base));
  response.headers.emplace_back("Content-Type", "text/event-stream");
  response.stream.emplace(std::move(rx));
  response.stream_slot = std::move(slot);
  return response;
}

}  // namespace

}  // namespace kiv_backend
