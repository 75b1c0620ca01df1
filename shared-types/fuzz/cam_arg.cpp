// Camera commands from any text, read as browsers' text is (json_decode's
// parse: no repeated keys, bounded depth): reading ends in a command or in an
// error text, both readable text; a command's debug form starts with its name.

#include <cstddef>
#include <cstdint>
#include <string>

#include "fuzz/check.hpp"
#include "shared_types/cam_arg.hpp"
#include "shared_types/json_decode.hpp"
#include "shared_types/utf8_text.hpp"

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  const auto value = shared_types::json_decode::parse(fuzz::as_text(data, size));
  if (!value) {
    const std::string text = value.error().display();
    FUZZ_CHECK(!text.empty() && shared_types::is_valid_utf8(text), text);
    return 0;
  }
  auto command = shared_types::CamArg::from_json_value(*value);
  if (!command) {
    const std::string text = command.error().display();
    FUZZ_CHECK(!text.empty() && shared_types::is_valid_utf8(text), text);
    return 0;
  }
  FUZZ_CHECK(command->index() < std::variant_size_v<shared_types::CamArg::Variant>, value->dump());
  const std::string debug = command->fmt_debug();
  FUZZ_CHECK(shared_types::is_valid_utf8(debug), debug);
  FUZZ_CHECK(debug.starts_with(command->name()), debug);
  return 0;
}
