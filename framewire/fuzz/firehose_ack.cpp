// A browser's frame acknowledgement on any text, read as the dispatcher reads
// it (the strict JSON parser, then the decoder). An accepted acknowledgement
// decodes the same from its object and its array form; a refusal is a whole
// message in valid UTF-8, as it goes into the log.

#include <cstddef>
#include <cstdint>
#include <string>

#include <nlohmann/json.hpp>

#include "framewire/firehose_callback.hpp"
#include "fuzz/check.hpp"
#include "shared_types/json_decode.hpp"
#include "shared_types/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  using framewire::FirehoseCallbackInner;
  auto value = shared_types::json_decode::parse(fuzz::as_text(data, size));
  if (!value) return 0;
  const auto ack = FirehoseCallbackInner::from_json_value(*value);
  if (!ack) {
    const std::string text = ack.error().display();
    FUZZ_CHECK(!text.empty() && shared_types::is_valid_utf8(text), text);
    return 0;
  }
  const FirehoseCallbackInner& a = ack.value();
  const nlohmann::json name = a.name ? nlohmann::json(*a.name) : nlohmann::json(nullptr);
  const nlohmann::json object = {{"ck", a.ck}, {"fno", a.fno}, {"ts_rfc3339", a.ts_rfc3339}, {"name", name}};
  const nlohmann::json array = {a.ck, a.fno, a.ts_rfc3339, name};
  for (const nlohmann::json& form : {object, array}) {
    const auto again = FirehoseCallbackInner::from_json_value(form);
    FUZZ_CHECK(again && again.value() == a, form.dump());
    // And through the text a browser would send.
    const auto reparsed = shared_types::json_decode::parse(form.dump());
    FUZZ_CHECK(reparsed, form.dump());
    const auto reread = FirehoseCallbackInner::from_json_value(*reparsed);
    FUZZ_CHECK(reread && reread.value() == a, form.dump());
  }
  return 0;
}
