// The HTTP service as a function from request to response, without sockets.

#include <cmath>
#include <optional>
#include <string>
#include <vector>

#include <boost/asio/steady_timer.hpp>
#include <boost/asio/use_awaitable.hpp>
#include <fmt/format.h>
#include <gmock/gmock.h>
#include <gtest/gtest.h>
#include <openssl/evp.h>
#include <openssl/hmac.h>

#include "kiv_backend/embedded_files.hpp"
#include "kiv_backend/service.hpp"
#include "kiv_backend_test_pages.hpp"
#include "lowlevel/token.hpp"
#include "shared_types/testing/json_vocabulary.hpp"
#include "testkit/log_capture.hpp"
#include "testkit/loop_test.hpp"

namespace kiv_backend {
namespace {

using ::testing::ElementsAre;
using ::testing::IsEmpty;

// The service is created with this secret, so tokens signed here under it are accepted.
constexpr std::string_view kSecret = "test secret";
// Expected bodies of the two embedded test pages, served as index.html and sub/app.js.
constexpr std::string_view kIndex = "<!DOCTYPE html>\n<title>test page</title>\n";
constexpr std::string_view kAppJs = "console.log(\"sub\");\n";
const std::string kTextPlain = "text/plain; charset=utf-8";

class ServiceTest : public testkit::LoopTest {
 protected:
  // Each test gets a fresh service over the test pages, a random client key and a cookie already
  // signed for that key. The service announces each opened event stream on new_streams_.
  explicit ServiceTest(ServerLimits limits = {}) {
    KivConfig config;
    config.embedded_files = &embedded::kiv_backend_test_pages();
    config.cookie_name = "orlund-client";
    config.limits = limits;
    // The route cases below show that any target starting with "/orlund-events" opens an event
    // stream.
    auto created = KivService::create(handle(), config, std::string(kSecret), 10, "/orlund-events");
    service_ = std::move(created.service);
    // Held in an optional so a test can reset it and drop the receiver, as if the backend had
    // gone.
    new_streams_.emplace(std::move(created.new_streams));
    cookie_ = "orlund-client=" + token::sign(key_, kSecret);
  }

  // Runs one call to its end on the loop.
  HttpResponse call(HttpRequest request) {
    std::optional<HttpResponse> response;
    // run_task drives the loop until the coroutine ends, so response is set before it is read.
    run_task([&]() -> runtime::Task<void> { response = co_await service_->call(request); });
    return std::move(*response);
  }

  HttpRequest get(std::string target, HeaderList headers = {}) {
    // Every request built here carries the fixture's cookie, so the service sees key_ unless a
    // test builds its own headers.
    headers.emplace_back("Cookie", cookie_);
    return {"GET", std::move(target), std::move(headers), ""};
  }
  HttpRequest post_callback(std::string body, HeaderList headers = {}) {
    headers.emplace_back("Cookie", cookie_);
    return {"POST", "/callback", std::move(headers), std::move(body)};
  }
  HttpRequest stream_request(std::string accept, std::string target = "/orlund-events") {
    return get(std::move(target), {{"Accept", std::move(accept)}});
  }

  std::optional<NewEventStream> next_new_stream() {
    // Does not wait: no announcement yet means nullopt.
    auto got = new_streams_->try_recv();
    if (!got) return std::nullopt;
    return std::move(*got);
  }

  // Captures the two backend loggers at info and up as "level message" lines, which the tests
  // compare whole.
  testkit::LogCapture log_{{"kiv_backend::lowlevel", "kiv_backend::highlevel"},
                          spdlog::level::info, testkit::kLevelAndMessage};
  ClientKey key_ = ClientKey::random();
  std::string cookie_;
  std::shared_ptr<KivService> service_;
  std::optional<runtime::AsyncReceiver<NewEventStream>> new_streams_;
};

// The single header a served file has in these tests.
HeaderList content_length(std::string_view body) {
  return {{"Content-Length", std::to_string(body.size())}};
}

struct RouteCase {
  std::string method;
  std::string target;
  unsigned status;
  std::string_view body;
  bool stream;
};

TEST_F(ServiceTest, RoutesEachRequestByMethodAndPath) {
  // Empty and "." path segments collapse, but any ".." is 404 even when it would stay inside the
  // root. The query is dropped and method names are case-sensitive. Any path that starts with the
  // stream prefix, "/orlund-eventsX" included, is a stream.
  const std::vector<RouteCase> cases = {
      {"GET", "/", 200, kIndex, false},
      {"GET", "/index.html", 200, kIndex, false},
      {"GET", "//index.html", 200, kIndex, false},
      {"GET", "/./index.html", 200, kIndex, false},
      {"GET", "/index.html?x=1", 200, kIndex, false},
      {"GET", "/sub/app.js", 200, kAppJs, false},
      {"GET", "/sub//./app.js?v=2", 200, kAppJs, false},
      {"GET", "/a/../index.html", 404, "", false},
      {"GET", "/sub/../index.html", 404, "", false},
      {"GET", "/..", 404, "", false},
      {"GET", "/../x", 404, "", false},
      {"GET", "/./../index.html", 404, "", false},
      {"GET", "/missing.css", 404, "", false},
      {"GET", "/sub", 404, "", false},
      {"GET", "index.html", 404, "", false},
      {"GET", "http://localhost/index.html", 404, "", false},
      {"GET", "/callback", 404, "", false},
      {"POST", "/callback/", 404, "", false},
      {"POST", "/other", 404, "", false},
      {"HEAD", "/", 404, "", false},
      {"PUT", "/index.html", 404, "", false},
      {"get", "/", 404, "", false},
      {"GET", "/orlund-events", 200, "", true},
      {"GET", "/orlund-eventsX", 200, "", true},
      {"GET", "/orlund-events/cam1?x", 200, "", true},
      {"POST", "/orlund-events", 404, "", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.method + " " + c.target);
    // Every case sends the event-stream Accept header, so stream routes open without a warning;
    // other routes ignore it.
    HttpRequest request = get(c.target, {{"Accept", "text/event-stream"}});
    request.method = c.method;
    HttpResponse response = call(request);
    EXPECT_EQ(response.status, c.status);
    EXPECT_EQ(response.body, c.body);
    EXPECT_EQ(response.stream.has_value(), c.stream);
    EXPECT_FALSE(response.refusal);
    if (c.stream) {
      EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", "text/event-stream"}}));
      auto announced = next_new_stream();
      ASSERT_TRUE(announced);
      // The announced path is the target up to the first '?', e.g. "/orlund-events/cam1".
      EXPECT_EQ(announced->path, c.target.substr(0, c.target.find('?')));
      EXPECT_EQ(announced->client_key, key_);
    } else {
      // Refusals carry no header at all, since the fixture's cookie is valid and no new one is
      // set.
      EXPECT_EQ(response.headers, c.status == 200 ? content_length(c.body) : HeaderList{});
    }
  }
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// The token cookie of a response, when it sets one.
std::optional<std::string> set_cookie_token(const HttpResponse& response) {
  auto values = header_values(response.headers, "Set-Cookie");
  if (values.empty()) return std::nullopt;
  EXPECT_EQ(values.size(), 1u);
  std::string_view v = values[0];
  constexpr std::string_view prefix = "orlund-client=", attributes = "; Path=/; HttpOnly; SameSite=Strict";
  EXPECT_TRUE(v.starts_with(prefix) && v.ends_with(attributes)) << v;
  return std::string(v.substr(prefix.size(), v.size() - prefix.size() - attributes.size()));
}

TEST_F(ServiceTest, ABrowserWithoutAValidTokenGetsANewKeyThatLaterRequestsCarry) {
  // No cookie at all, so the service must mint a key and hand its token back in Set-Cookie.
  HttpResponse first = call({"GET", "/", {}, ""});
  EXPECT_EQ(first.status, 200);
  auto token = set_cookie_token(first);
  ASSERT_TRUE(token);
  // The minted token verifies under the same secret at the current time.
  auto key = token::verify(*token, kSecret, token::unix_now());
  ASSERT_TRUE(key);

  HeaderList with_cookie{{"Cookie", "orlund-client=" + *token}, {"Accept", "text/event-stream"}};
  for (int i = 0; i < 2; ++i) {
    HttpResponse again = call({"GET", "/orlund-events", with_cookie, ""});
    EXPECT_EQ(set_cookie_token(again), std::nullopt);
    auto stream = next_new_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->client_key, *key);
    // Connection keys count up from 0 per service, across both requests.
    EXPECT_EQ(stream->connection_key, static_cast<ConnectionKey>(i));
  }

  // Every other route sets a cookie too, even a refusal.
  HttpResponse refused = call({"PUT", "/index.html", {}, ""});
  EXPECT_EQ(refused.status, 404);
  ASSERT_TRUE(set_cookie_token(refused));
  // The refusal's one header is the Set-Cookie.
  EXPECT_EQ(refused.headers.size(), 1u);
  EXPECT_THAT(log_.lines(), IsEmpty());
}

// Does what token::sign does, but with any claims text, so tests can add "exp" or a bad "key".
std::string signed_claims(std::string_view claims, std::string_view secret = kSecret) {
  std::string input = token::base64url_encode(R"({"typ":"JWT","alg":"HS256"})") + "." +
                      token::base64url_encode(claims);
  auto mac = token::hmac_sha256(secret, input);
  return input + "." + token::base64url_encode({reinterpret_cast<const char*>(mac.data()), 32});
}

// Signed as the header says, with HMAC-SHA512 under our own secret.
std::string hs512_claims(std::string_view claims) {
  std::string input = token::base64url_encode(R"({"typ":"JWT","alg":"HS512"})") + "." +
                      token::base64url_encode(claims);
  unsigned char mac[64];
  unsigned length = 0;
  HMAC(EVP_sha512(), kSecret.data(), static_cast<int>(kSecret.size()),
       reinterpret_cast<const unsigned char*>(input.data()), input.size(), mac, &length);
  return input + "." + token::base64url_encode({reinterpret_cast<const char*>(mac), length});
}

// Unsigned, as algorithm "none" has it.
std::string unsigned_claims(std::string_view claims) {
  // The empty third part still gives three parts, so the refusal comes from the algorithm, not the
  // shape.
  return token::base64url_encode(R"({"alg":"none"})") + "." + token::base64url_encode(claims) + ".";
}

TEST_F(ServiceTest, CookiesAreTriedInOrderAndEachRefusedOneWarns) {
  const std::string good = token::sign(key_, kSecret);
  const std::string other_key = ClientKey::random().text();
  const std::string second_good = signed_claims(R"({"key":")" + other_key + "\"}");
  const std::string foreign = token::sign(key_, "other secret");
  const std::string expired =
      signed_claims(R"({"key":")" + key_.text() + R"(","exp":1000})");
  const std::string fractional =
      signed_claims(R"({"key":")" + key_.text() + R"(","exp":99999999999.5})");
  const std::string hs512 = hs512_claims(R"({"key":")" + key_.text() + "\"}");
  const std::string none = unsigned_claims(R"({"key":")" + key_.text() + "\"}");
  const std::string not_a_uuid = signed_claims(R"({"key":"not-a-uuid"})");

  struct Case {
    std::vector<std::string> cookie_headers;
    std::optional<std::string> key;  // accepted key
    std::vector<std::string> warnings;
  };
  // Spaces and quotes around a cookie value are trimmed, and cookies are tried in order within and
  // across headers. The first token that verifies wins, and each one refused before it logs its
  // debug text as a warning. Names match exactly and case-sensitively, so near names are skipped
  // without a warning.
  const std::vector<Case> cases = {
      {{"orlund-client=" + good}, key_.text(), {}},
      {{" orlund-client = \"" + good + "\" "}, key_.text(), {}},
      {{"a=1; orlund-client=" + good + "; b"}, key_.text(), {}},
      {{"orlund-client=" + foreign}, std::nullopt, {"warning Error(InvalidSignature)"}},
      {{"orlund-client=" + expired}, std::nullopt, {"warning Error(ExpiredSignature)"}},
      {{"orlund-client=" + fractional}, std::nullopt, {"warning Error(InvalidClaim(\"exp\"))"}},
      {{"orlund-client=" + hs512}, std::nullopt, {"warning Error(InvalidAlgorithm)"}},
      {{"orlund-client=" + none}, std::nullopt, {"warning Error(InvalidAlgorithm)"}},
      {{"orlund-client=" + not_a_uuid},
       std::nullopt,
       {"warning Error(Json(invalid value: string \"not-a-uuid\", expected a UUID))"}},
      {{"orlund-client=junk; orlund-client=" + foreign},
       std::nullopt,
       {"warning Error(InvalidToken)", "warning Error(InvalidSignature)"}},
      {{"orlund-client=" + foreign + "; orlund-client=" + good}, key_.text(),
       {"warning Error(InvalidSignature)"}},
      {{"orlund-client=" + good, "orlund-client=" + second_good}, key_.text(), {}},
      {{"orlund-client=" + second_good + "; orlund-client=" + good}, other_key, {}},
      {{"client=" + good, "orlund-client2=" + good, "Orlund-Client=" + good}, std::nullopt, {}},
      {{"orlund-client="}, std::nullopt, {"warning Error(InvalidToken)"}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.cookie_headers));
    log_.clear();
    HeaderList headers{{"Accept", "text/event-stream"}};
    // The lower-case header name still counts as Cookie.
    for (const auto& h : c.cookie_headers) headers.emplace_back("cookie", h);
    HttpResponse response = call({"GET", "/orlund-events", headers, ""});
    auto stream = next_new_stream();
    ASSERT_TRUE(stream);
    if (c.key) {
      EXPECT_EQ(stream->client_key.text(), *c.key);
      EXPECT_EQ(set_cookie_token(response), std::nullopt);
    } else {
      auto token = set_cookie_token(response);
      ASSERT_TRUE(token);
      EXPECT_EQ(token::verify(*token, kSecret, token::unix_now()).value(), stream->client_key);
      EXPECT_NE(stream->client_key, key_);
    }
    EXPECT_EQ(log_.lines(), c.warnings);
  }
  // The rejected tokens never reach the log.
}

TEST_F(ServiceTest, EventStreamsNeedAReadableAcceptAndWarnWhenItPrefersSomethingElse) {
  const std::string warning =
      "warning HTTP GET for \"/orlund-events\" does not list text/event-stream in accepted header";
  // Logged when the request cannot be read as asking for an event stream; the request then gets
  // 400.
  const std::string refusal = "error Event request does specify accept header";
  struct Case {
    std::optional<std::vector<std::string>> accept;  // the Accept headers; none when absent
    std::optional<std::string> log_line;               // nothing: opened without a word
  };
  using V = std::vector<std::string>;
  // Header values are split on commas, and parameters may be quoted or in any case. q must lie
  // between 0 and 1 with at most three decimals. The stream opens silently only when
  // text/event-stream has the strictly highest positive weight: a tie, q=0, a wildcard or an empty
  // list opens it with a warning. A missing or malformed Accept, including one bad header among
  // several, is refused.
  const std::vector<Case> cases = {
      {V{"text/event-stream"}, std::nullopt},
      {V{"Text/Event-Stream"}, std::nullopt},
      {V{"text/event-stream; charset=utf-8"}, std::nullopt},
      {V{"text/event-stream;x=\"a;b\""}, std::nullopt},
      {V{" , text/event-stream ,, "}, std::nullopt},
      {V{"text/event-stream;Q=1.000"}, std::nullopt},
      {V{"text/event-stream;q=0.001"}, std::nullopt},
      {V{"text/html;q=0.5, text/event-stream"}, std::nullopt},
      {V{"text/html;q=0.1", "text/event-stream"}, std::nullopt},
      {V{"text/html;q=0.5, text/event-stream;q=0.5"}, warning},
      {V{"text/html"}, warning},
      {V{"*/*"}, warning},
      {V{"text/*"}, warning},
      {V{"text/event-stream;q=0"}, warning},
      {V{"text/event-stream;q=0."}, warning},
      {V{"text/event-stream;q=0.000"}, warning},
      {V{""}, warning},
      {V{" "}, warning},
      {std::nullopt, refusal},
      {V{"junk"}, refusal},
      {V{"text/"}, refusal},
      {V{"/event-stream"}, refusal},
      {V{"text /event-stream"}, refusal},
      {V{"text/event-stream;q"}, refusal},
      {V{"text/event-stream;q=1.001"}, refusal},
      {V{"text/event-stream;q=0.1234"}, refusal},
      {V{"text/event-stream;q=2"}, refusal},
      {V{"text/event-stream;q=.5"}, refusal},
      {V{"text/event-stream;q=\"1\""}, refusal},
      {V{"text/event-stream;q=1;q=1"}, refusal},
      {V{"text/event-stream;"}, refusal},
      {V{"text/event-stream;x=\"open"}, refusal},
      {V{"text/event-stream", "junk"}, refusal},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.accept ? ::testing::PrintToString(*c.accept) : "no Accept");
    log_.clear();
    HeaderList headers;
    for (const auto& value : c.accept.value_or(V{})) headers.emplace_back("Accept", value);
    HttpResponse response = call(get("/orlund-events", headers));
    // Whether a case is refused is read off its expected log line.
    bool refused = c.log_line == refusal;
    EXPECT_EQ(response.status, refused ? 400u : 200u);
    EXPECT_EQ(response.stream.has_value(), !refused);
    EXPECT_EQ(response.body, "");
    EXPECT_EQ(next_new_stream().has_value(), !refused);
    EXPECT_EQ(log_.lines(), c.log_line ? V{*c.log_line} : V{});
  }
}

TEST_F(ServiceTest, StreamsTakeConsecutiveKeysAndEndWhenTheBackendIsGone) {
  for (ConnectionKey expected : {0u, 1u, 2u}) {
    HttpResponse response = call(stream_request("text/event-stream"));
    auto stream = next_new_stream();
    ASSERT_TRUE(stream);
    EXPECT_EQ(stream->connection_key, expected);
    // The stream's queue carries what the backend sends.
    ASSERT_TRUE(stream->event_sender.try_send("event: x\ndata: 1\n\n"));
    EXPECT_EQ(response.stream->try_recv().value(), "event: x\ndata: 1\n\n");
  }

  // With the receiver gone, the service logs the failed announcement but still answers 200 with a
  // stream that is closed from the start.
  new_streams_.reset();  // the backend is gone
  HttpResponse orphan = call(stream_request("text/event-stream"));
  EXPECT_EQ(orphan.status, 200u);
  ASSERT_TRUE(orphan.stream);
  auto ended = orphan.stream->try_recv();
  ASSERT_FALSE(ended);
  EXPECT_EQ(ended.error(), runtime::RecvFailure::Closed);
  EXPECT_THAT(log_.lines(),
              ElementsAre("error failed to send new connection info: SendError { kind: Disconnected }"));
}

// Same fixture with room for only two open event streams.
class SmallServiceTest : public ServiceTest {
 protected:
  static ServerLimits two_streams() {
    ServerLimits limits;
    limits.max_streams = 2;
    return limits;
  }
  SmallServiceTest() : ServiceTest(two_streams()) {}
};

TEST_F(SmallServiceTest, OpenStreamsAreCountedUntilTheirResponsesAreGone) {
  std::vector<HttpResponse> open;
  for (int i = 0; i < 2; ++i) open.push_back(call(stream_request("text/event-stream")));
  HttpResponse refused = call(stream_request("text/event-stream"));
  // The third request is refused by its refusal text, with no stream.
  EXPECT_EQ(refused.refusal, "too many event streams");
  EXPECT_FALSE(refused.stream);
  EXPECT_TRUE(next_new_stream());
  EXPECT_TRUE(next_new_stream());
  // The refused request was not announced and used no connection key.
  EXPECT_FALSE(next_new_stream());  // the refused one took no key

  // Destroying the first response frees its slot; the new stream gets key 2, so keys are not
  // reused.
  open.erase(open.begin());
  HttpResponse reopened = call(stream_request("text/event-stream"));
  EXPECT_TRUE(reopened.stream);
  EXPECT_EQ(next_new_stream()->connection_key, 2u);
}

TEST_F(ServiceTest, CallbacksReachEveryListenerInOrder) {
  auto first = service_->add_callback_listener(10);
  auto second = service_->add_callback_listener(10);
  // A body may be an object or a two-element array. Extra fields are ignored and field order does
  // not matter. Each listener receives its own copy, tagged with the sender's key.
  const std::vector<std::pair<std::string, nlohmann::json>> bodies = {
      {R"({"name": "to_camera", "args": {"SetGain": 3.5}})",
       {{"name", "to_camera"}, {"args", {{"SetGain", 3.5}}}}},
      {R"({"name": "x", "args": null, "extra": 1})", {{"name", "x"}, {"args", nullptr}}},
      {R"( ["x", [1, 2]] )", {{"name", "x"}, {"args", {1, 2}}}},
      {R"({"args": "a", "name": "y"})", {{"name", "y"}, {"args", "a"}}},
  };
  for (const auto& [body, expected] : bodies) {
    SCOPED_TRACE(body);
    HttpResponse response = call(post_callback(body));
    EXPECT_EQ(response.status, 200u);
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", kTextPlain}}));
    EXPECT_EQ(response.body, "");
    for (auto* listener : {&first, &second}) {
      auto got = listener->try_recv();
      ASSERT_TRUE(got);
      EXPECT_EQ(got->name, expected["name"]);
      EXPECT_EQ(got->args, expected["args"]);
      EXPECT_EQ(got->client_key, key_);
    }
  }
  // The query is no part of the path.
  HttpRequest with_query = post_callback(R"({"name": "q", "args": 0})");
  with_query.target = "/callback?x";
  EXPECT_EQ(call(with_query).status, 200u);
  for (auto* listener : {&first, &second}) EXPECT_EQ(listener->try_recv().value().name, "q");
  EXPECT_THAT(log_.lines(), IsEmpty());
}

TEST_F(ServiceTest, BadCallbackBodiesAreRefusedWithTheDecodingError) {
  auto listener = service_->add_callback_listener(10);
  // The decoding errors come back word for word. Nesting is limited to 128 levels: 129 arrays at
  // the top fail, and so do 128 inside "args", which counts as one level more.
  std::vector<std::pair<std::string, std::string>> cases = {
      {R"({"name": "x"})", "missing field `args`"},
      {R"({"args": 1})", "missing field `name`"},
      {R"({"name": "x", "args": 1, "name": "y"})", "duplicate field `name`"},
      {R"({"name": "x", "args": 1, "args": 2})", "duplicate field `args`"},
      {R"(["x"])", "invalid length 1, expected struct WireCallbackData with 2 elements"},
      {R"(["x", 1, 2])", "invalid length 3, expected fewer elements in array"},
      {"5", "invalid type: integer `5`, expected struct WireCallbackData"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end "
           "of input; expected '[', '{', or a literal"},
      {R"({"name":"x","args":1} x)",
       "parse error at line 1, column 23: syntax error while parsing value - invalid literal; "
       "last read: '1} x'; expected end of input"},
      {R"({"name":"x","args":1}{})",
       "parse error at line 1, column 22: syntax error while parsing value - unexpected '{'; "
       "expected end of input"},
      {std::string(129, '[') + std::string(129, ']'), "recursion limit exceeded"},
      {R"({"name": "x", "args": )" + std::string(128, '[') + std::string(128, ']') + "}",
       "recursion limit exceeded"},
  };
  // Every kind of value but a string, as the name.
  for (const auto& found : shared_types::testing::found_values()) {
    if (found.kind == shared_types::testing::FoundValue::Kind::String) continue;
    // Non-finite floats have no JSON number text, so a dumped body could not carry them.
    if (found.value.is_number_float() && !std::isfinite(found.value.get<double>())) continue;
    cases.emplace_back(nlohmann::json{{"name", found.value}, {"args", 1}}.dump(),
                       "invalid type: " + found.description + ", expected a string");
  }
  for (const auto& [body, error] : cases) {
    SCOPED_TRACE(body);
    log_.clear();
    HttpResponse response = call(post_callback(body));
    EXPECT_EQ(response.status, 400u);
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", kTextPlain}}));
    EXPECT_EQ(response.body, "");
    EXPECT_THAT(log_.lines(), ElementsAre("error Failed parsing JSON to WireCallbackData: " + error));
  }
  // No refused body reached the listener.
  EXPECT_FALSE(listener.try_recv());

  // 127 levels inside the body's own object are fine.
  HttpResponse deep = call(post_callback(R"({"name": "x", "args": )" + std::string(127, '[') +
                                         std::string(127, ']') + "}"));
  EXPECT_EQ(deep.status, 200u);
  EXPECT_TRUE(listener.try_recv());
}

TEST_F(ServiceTest, CallbacksWithoutAKeyOrFromAnotherOriginAreRefused) {
  auto listener = service_->add_callback_listener(10);
  const std::string body = R"({"name": "x", "args": 1})";
  struct Case {
    HeaderList headers;
    bool with_cookie;
    std::optional<std::string> error;  // nothing: accepted
  };
  const std::vector<Case> cases = {
      {{{"Host", "127.0.0.1:3440"}}, true, std::nullopt},
      {{{"Host", "127.0.0.1:3440"}, {"Origin", "http://127.0.0.1:3440"}}, true, std::nullopt},
      {{{"Host", "127.0.0.1:3440"}, {"Origin", "http://evil.example"}}, true,
       "callback from another origin: http://evil.example"},
      {{{"Host", "127.0.0.1:3440"}, {"Origin", "null"}}, true, "callback from another origin: null"},
      {{{"Host", "127.0.0.1:3440"}, {"Origin", "https://127.0.0.1:3440"}}, true,
       "callback from another origin: https://127.0.0.1:3440"},
      {{{"Origin", "http://127.0.0.1:3440"}}, true, "callback from another origin: http://127.0.0.1:3440"},
      {{{"Host", "127.0.0.1:3440"}}, false, "no client key in callback"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(::testing::PrintToString(c.headers));
    log_.clear();
    HttpRequest request{"POST", "/callback", c.headers, body};
    if (c.with_cookie) request.headers.emplace_back("Cookie", cookie_);
    HttpResponse response = call(request);
    EXPECT_EQ(response.status, c.error ? 400u : 200u);
    EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", kTextPlain}}));  // never a cookie
    EXPECT_EQ(log_.lines(), c.error ? std::vector<std::string>{"error " + *c.error}
                                    : std::vector<std::string>{});
    EXPECT_EQ(listener.try_recv().has_value(), !c.error);
  }
}

TEST_F(ServiceTest, AListenerThatIsGoneIsDroppedAndTheOthersStillReceive) {
  // Held in an optional so it can be dropped while the other listener stays.
  std::optional<runtime::AsyncReceiver<SessionCallback>> gone = service_->add_callback_listener(10);
  auto kept = service_->add_callback_listener(10);
  gone.reset();
  for (int i = 0; i < 2; ++i) EXPECT_EQ(call(post_callback(R"({"name":"x","args":1})")).status, 200u);
  EXPECT_TRUE(kept.try_recv());
  EXPECT_TRUE(kept.try_recv());
  // Warned once: the second callback no longer tries it.
  EXPECT_THAT(log_.lines(),
              ElementsAre("warning when sending callback x, error: SendError { kind: Disconnected }"));

  // With no listener left, callbacks are still accepted.
  { auto last = std::move(kept); }
  log_.clear();
  // "y" warns once for the listener dropped just before; "z" finds none left and logs nothing.
  EXPECT_EQ(call(post_callback(R"({"name":"y","args":1})")).status, 200u);
  EXPECT_EQ(call(post_callback(R"({"name":"z","args":1})")).status, 200u);
  EXPECT_THAT(log_.lines(),
              ElementsAre("warning when sending callback y, error: SendError { kind: Disconnected }"));
}

// Lets other tasks run.
runtime::Task<void> pause(runtime::LoopHandle loop) {
  boost::asio::steady_timer timer(loop.context(), std::chrono::milliseconds(2));
  co_await timer.async_wait(boost::asio::use_awaitable);
}

TEST_F(ServiceTest, AFullListenerMakesLaterCallbacksWaitTheirTurn) {
  auto listener = service_->add_callback_listener(0);  // room for one
  std::vector<int> answered;
  std::vector<std::string> received;
  run_task([&]() -> runtime::Task<void> {
    // Five callbacks are posted at once, each in its own task.
    for (int i = 0; i < 5; ++i)
      runtime::spawn(handle(), [&, i]() -> runtime::Task<void> {
        auto body = fmt::format(R"({{"name":"{}","args":null}})", i);
        HttpResponse response = co_await service_->call(post_callback(body));
        EXPECT_EQ(response.status, 200u);
        answered.push_back(i);
      });
    for (int turn = 0; turn < 10; ++turn) co_await pause(handle());
    // The first fits; the rest wait, so none is answered before it is queued.
    EXPECT_EQ(answered, std::vector<int>{0});
    for (int i = 0; i < 5; ++i) {
      auto callback = co_await listener.recv();
      received.push_back(callback->name);
      for (int turn = 0; turn < 5; ++turn) co_await pause(handle());
      // Each receive frees room for the next waiting callback. After receiving callback 0 the next
      // one is queued and answered, so two are answered; after the fourth receive all five are.
      EXPECT_EQ(answered.size(), std::min<std::size_t>(i + 2, 5));
    }
  });
  // Callbacks reach the listener in the order they were posted.
  EXPECT_EQ(received, (std::vector<std::string>{"0", "1", "2", "3", "4"}));
  EXPECT_EQ(answered, (std::vector<int>{0, 1, 2, 3, 4}));
}

TEST_F(ServiceTest, OnlyTheGivenHostsAreServedOnceRestricted) {
  // Host values match case-insensitively, but the port must match too. A missing or empty Host is
  // refused with 400 and a log line naming it.
  service_->restrict_hosts({"127.0.0.1:3440", "localhost:3440"});
  struct Case {
    std::optional<std::string> host;
    bool served;
  };
  const std::vector<Case> cases = {
      {"127.0.0.1:3440", true},   {"LOCALHOST:3440", true},   {"localhost:3441", false},
      {"evil.example:3440", false}, {"127.0.0.1", false},     {std::nullopt, false},
      {"", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.host.value_or("no Host"));
    log_.clear();
    HeaderList headers;
    if (c.host) headers.emplace_back("Host", *c.host);
    HttpResponse response = call(get("/", headers));
    EXPECT_EQ(response.status, c.served ? 200u : 400u);
    if (!c.served) {
      EXPECT_EQ(response.headers, (HeaderList{{"Content-Type", kTextPlain}}));
      EXPECT_THAT(log_.lines(), ElementsAre("error refused Host: " + c.host.value_or("")));
    }
  }
  // Two Host headers are refused too.
  HttpResponse twice = call(get("/", {{"Host", "127.0.0.1:3440"}, {"Host", "127.0.0.1:3440"}}));
  EXPECT_EQ(twice.status, 400u);
}

}  // namespace
}  // namespace kiv_backend
