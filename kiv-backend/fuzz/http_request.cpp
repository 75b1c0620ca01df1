// A whole request on any bytes, through the pure request handler. The input
// is read as a plain request record:
//
//   METHOD TARGET\n
//   Name: value\n        (any number of header lines)
//   \n
//   body
//
// and "$TOKEN" in a header value stands for the valid token of the harness's
// browser, so that inputs reach what lies behind the cookie check.
//
// Whatever comes, the answer is one of the service's: 200, 400 or 404, never
// a refused connection (streams are dropped after each call); a Host other
// than the one allowed is refused; files are served whole with their length;
// an event stream is announced once, for the request's path; a callback is
// delivered only when it was answered 200; a new cookie carries a fresh key
// signed with the secret; the secret and the token never reach the log.

#include <cstddef>
#include <cstdint>
#include <string>
#include <string_view>

#include "lowlevel/http_headers.hpp"
#include "service_harness.hpp"

namespace {

using kiv_backend::HttpRequest;

std::string substitute_token(std::string value, const std::string& token) {
  for (std::size_t at = value.find("$TOKEN"); at != std::string::npos; at = value.find("$TOKEN", at + token.size()))
    value.replace(at, 6, token);
  return value;
}

HttpRequest read_request(std::string_view text, const std::string& token) {
  HttpRequest request;
  auto next_line = [&text]() {
    const auto end = text.find('\n');
    std::string_view line = text.substr(0, end);
    text.remove_prefix(end == std::string_view::npos ? text.size() : end + 1);
    return line;
  };
  const std::string_view first = next_line();
  const auto space = first.find(' ');
  request.method = std::string(first.substr(0, space));
  if (space != std::string_view::npos) request.target = std::string(first.substr(space + 1));
  while (!text.empty()) {
    const std::string_view line = next_line();
    if (line.empty()) break;
    const auto colon = line.find(':');
    std::string_view name = line.substr(0, colon), value;
    if (colon != std::string_view::npos) value = kiv_backend::trim_spaces(line.substr(colon + 1));
    request.headers.emplace_back(std::string(name), substitute_token(std::string(value), token));
  }
  request.body = std::string(text);
  return request;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& harness = fuzz::ServiceHarness::get();
  const std::string_view text = fuzz::as_text(data, size);
  const HttpRequest request = read_request(text, harness.token());
  const auto out = harness.call(request);
  const auto& response = out.response;
  const std::string what(text);

  FUZZ_CHECK(!response.refusal, what);
  FUZZ_CHECK(response.status == 200 || response.status == 400 || response.status == 404,
             std::to_string(response.status) + " " + what);

  const auto hosts = kiv_backend::header_values(request.headers, "Host");
  const bool host_allowed = hosts.size() == 1 && kiv_backend::equals_ignoring_case(hosts[0], fuzz::kHost);
  if (!host_allowed) FUZZ_CHECK(response.status == 400 && out.streams.empty() && out.callbacks.empty(), what);

  const std::string_view path = fuzz::ServiceHarness::path_of(request.target);
  const bool is_callback = request.method == "POST" && path == "/callback";

  // A new cookie, never for a callback, carries a fresh key under the secret.
  const auto cookies = kiv_backend::header_values(response.headers, "Set-Cookie");
  FUZZ_CHECK(cookies.size() <= 1 && !(is_callback && !cookies.empty()), what);
  if (!cookies.empty()) {
    constexpr std::string_view prefix = "orlund-client=", attributes = "; Path=/; HttpOnly; SameSite=Strict";
    const std::string_view v = cookies[0];
    FUZZ_CHECK(v.starts_with(prefix) && v.ends_with(attributes), what);
    const auto key = kiv_backend::token::verify(v.substr(prefix.size(), v.size() - prefix.size() - attributes.size()),
                                                fuzz::kSecret, kiv_backend::token::unix_now());
    FUZZ_CHECK(key && *key != harness.key(), what);
  }

  // Callbacks arrive only when answered 200, and only from a POST to /callback.
  FUZZ_CHECK(out.callbacks.size() == (is_callback && response.status == 200 ? 1u : 0u), what);
  if (!out.callbacks.empty()) FUZZ_CHECK(out.callbacks[0].client_key == harness.key(), what);

  // Event streams: announced once, with their path, as a stream response.
  const auto types = kiv_backend::header_values(response.headers, "Content-Type");
  if (response.stream) {
    FUZZ_CHECK(response.status == 200 && request.method == "GET" && path.starts_with("/orlund-events"), what);
    FUZZ_CHECK(types.size() == 1 && types[0] == "text/event-stream" && response.body.empty(), what);
    FUZZ_CHECK(out.streams.size() == 1 && out.streams[0].path == path, what);
  } else {
    FUZZ_CHECK(out.streams.empty(), what);
  }

  // Files: whole, with their length, and only the page's own.
  if (response.status == 200 && !response.stream && !is_callback) {
    FUZZ_CHECK(response.body == fuzz::kIndex || response.body == fuzz::kAppJs, what);
    const auto lengths = kiv_backend::header_values(response.headers, "Content-Length");
    FUZZ_CHECK(lengths.size() == 1 && lengths[0] == std::to_string(response.body.size()), what);
  }
  if (response.status != 200) FUZZ_CHECK(response.body.empty(), what);
  return 0;
}
