/*
 * Turns a browser command written as externally tagged JSON into a CamArg, and prints a command
 * for debugging. A command is either a bare string naming a variant without payload, such as
 * "DoQuit", or a one-key object holding the variant name and its payload, such as {"SetGain":
 * 1.5}. The name's position in a table picks the alternative, and a table of per-alternative
 * decoders builds it; enum payloads are read in the same tagged form.
 */
#include "shared_types/cam_arg.hpp"

#include <array>
#include <span>

#include <fmt/format.h>

#include "shared_types/debug_text.hpp"

namespace shared_types {

namespace {

using json = nlohmann::json;

// Position i names alternative i of CamArg::Variant: decoding and name() both index by this order,
// so reordering one side alone maps names to the wrong commands.
constexpr std::array<std::string_view, 15> command_names{
    "SetExposureTime",
    "SetExposureAuto",
    "SetGain",
    "SetGainAuto",
    "SetIsRecording",
    "CamArgSetIsTracking",
    "SetIsSavingTracking",
    "CamArgSetExpConfig",
    "CamArgSetKalmanTrackingConfig",
    "CamArgSetKalmanLedSecondStage",
    "SetFormatStr",
    "SetRecordingFps",
    "SetTriggerMode",
    "SetTriggerSelector",
    "DoQuit",
};
static_assert(command_names.size() == std::variant_size_v<CamArg::Variant>);

namespace jd = json_decode;

// An externally tagged value: its variant name and payload (none for the
// bare-string form).
struct Tagged {
  std::string_view name;
  const json* payload;
};

// The name view and payload pointer point into `v`, so the result is usable only while that JSON
// value lives; an object with zero or two keys fails, as do numbers, arrays and null.
jd::Result<Tagged> split_tag(const json& v) {
  if (v.is_string()) return Tagged{v.get_ref<const std::string&>(), nullptr};
  if (v.is_object()) {
    if (v.size() != 1)
      return errors::fail(jd::Error(jd::invalid_value(jd::kMap, "map with a single key")));
    auto it = v.begin();
    return Tagged{it.key(), &it.value()};
  }
  return errors::fail(jd::invalid_type_error(v, "string or map"));
}

jd::Result<void> expect_unit(const json* payload) {
  if (payload) return jd::decode_unit(*payload);
  return {};
}

jd::Result<std::size_t> variant_index(std::string_view name,
                                      std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return errors::fail(jd::Error(jd::unknown_variant(name, names)));
}

// Payload decoders, one per payload type.
template <class T>
jd::Result<T> decode(const json& v, std::type_identity<T>) {
  return jd::decode<T>(v);
}
// The position found in variant_names<E>() is cast to E, so each name table must list names in the
// enumerators' value order.
template <class E>
  requires std::is_enum_v<E>
jd::Result<E> decode(const json& v, std::type_identity<E>) {
  auto tagged = ORLUND_TRY(split_tag(v));
  auto index = ORLUND_TRY(variant_index(tagged.name, variant_names<E>()));
  ORLUND_TRY(expect_unit(tagged.payload));
  return static_cast<E>(index);
}

template <std::size_t I>
errors::Result<CamArg, CamArgError> decode_command(const json* payload) {
  using Command = std::variant_alternative_t<I, CamArg::Variant>;
  // Commands without fields take a bare string or a payload accepted by decode_unit; ones with a
  // `value` member need a payload, so a bare "SetGain" fails as a unit variant where a newtype
  // variant was expected.
  if constexpr (std::is_empty_v<Command>) {
    ORLUND_TRY(expect_unit(payload));
    return CamArg(Command{});
  } else {
    if (!payload) return errors::fail(jd::Error(jd::invalid_type(jd::kUnitVariant, "newtype variant")));
    using Payload = decltype(Command::value);
    auto value = ORLUND_TRY(decode(*payload, std::type_identity<Payload>{}));
    return CamArg(Command{std::move(value)});
  }
}

template <std::size_t... I>
errors::Result<CamArg, CamArgError> decode_by_index(std::size_t index, const json* payload,
                                                    std::index_sequence<I...>) {
  using Decoder = errors::Result<CamArg, CamArgError> (*)(const json*);
  // One decoder per alternative, built once; `index` comes from a table of exactly variant_size
  // names, so it is always in range.
  static constexpr std::array<Decoder, sizeof...(I)> decoders{&decode_command<I>...};
  return decoders[index](payload);
}

std::string debug_payload(double v) { return debug_float(v); }
std::string debug_payload(bool v) { return v ? "true" : "false"; }
std::string debug_payload(const std::string& v) { return debug_quoted(v); }
template <class E>
  requires std::is_enum_v<E>
std::string debug_payload(E v) {
  return std::string(variant_name(v));
}

}  // namespace

errors::Result<CamArg, CamArgError> CamArg::from_json_value(const nlohmann::json& value) {
  auto tagged = ORLUND_TRY(split_tag(value));
  auto index = ORLUND_TRY(variant_index(tagged.name, command_names));
  return decode_by_index(index, tagged.payload,
                         std::make_index_sequence<std::variant_size_v<Variant>>{});
}

std::string_view CamArg::name() const { return command_names[command_.index()]; }

std::string CamArg::fmt_debug() const {
  return std::visit(
      [&]<class C>(const C& command) {
        if constexpr (std::is_empty_v<C>)
          return std::string(name());
        else
          return fmt::format("{}({})", name(), debug_payload(command.value));
      },
      command_);
}

}  // namespace shared_types
