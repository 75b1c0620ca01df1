// A browser callback's body on any bytes, posted with a valid token through
// the whole request handler. It is answered 200 exactly when the body is one
// JSON value that names a callback (an object with a string "name" and an
// "args", or the array [name, args]); the listener then has that callback,
// and otherwise nothing. Either way the answer is plain text without a body
// or a cookie.

#include <cstddef>
#include <cstdint>
#include <string>

#include "service_harness.hpp"
#include "shared_types/json_decode.hpp"

namespace {

// What the body names, by a reading of its own: nothing when it names no
// callback.
struct Named {
  std::string name;
  nlohmann::json args;
};

std::optional<Named> named_callback(std::string_view body) {
  auto value = shared_types::json_decode::parse(body);
  if (!value) return std::nullopt;
  const nlohmann::json& v = *value;
  if (v.is_object()) {
    auto name = v.find("name"), args = v.find("args");
    if (name == v.end() || args == v.end() || !name->is_string()) return std::nullopt;
    return Named{name->get<std::string>(), *args};
  }
  if (v.is_array() && v.size() == 2 && v[0].is_string()) return Named{v[0].get<std::string>(), v[1]};
  return std::nullopt;
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  auto& harness = fuzz::ServiceHarness::get();
  const std::string body(fuzz::as_text(data, size));
  kiv_backend::HttpRequest request{
      "POST",
      "/callback",
      {{"Host", std::string(fuzz::kHost)},
       {"Origin", "http://" + std::string(fuzz::kHost)},
       {"Cookie", std::string(fuzz::kCookieName) + "=" + harness.token()}},
      body};
  const auto out = harness.call(std::move(request));
  const auto expected = named_callback(body);

  FUZZ_CHECK(!out.response.refusal && !out.response.stream && out.streams.empty(), body);
  FUZZ_CHECK(out.response.headers ==
                 (kiv_backend::HeaderList{{"Content-Type", "text/plain; charset=utf-8"}}),
             body);
  FUZZ_CHECK(out.response.body.empty(), body);
  FUZZ_CHECK(out.response.status == (expected ? 200u : 400u), std::to_string(out.response.status) + " " + body);
  if (expected) {
    FUZZ_CHECK(out.callbacks.size() == 1, body);
    const auto& got = out.callbacks[0];
    FUZZ_CHECK(got.name == expected->name && got.args == expected->args && got.client_key == harness.key(), body);
  } else {
    FUZZ_CHECK(out.callbacks.empty(), body);
  }
  return 0;
}
