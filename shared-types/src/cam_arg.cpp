#include "shared_types/cam_arg.hpp"

#include <array>
#include <optional>
#include <span>

#include <fmt/format.h>
#include <nlohmann/json.hpp>

#include "shared_types/debug_text.hpp"

namespace shared_types {

namespace {

using json = nlohmann::json;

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

// What was found, as error texts describe it.
std::string describe(const json& v) {
  switch (v.type()) {
    case json::value_t::null: return "unit value";
    case json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>());
    case json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case json::value_t::number_unsigned:
      return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case json::value_t::number_float:
      return fmt::format("floating point `{}`", debug_float(v.get<double>()));
    case json::value_t::string: return "string " + debug_quoted(v.get_ref<const std::string&>());
    case json::value_t::array: return "sequence";
    case json::value_t::object: return "map";
    case json::value_t::binary: return "byte array";
    case json::value_t::discarded: break;
  }
  return "unit value";
}

CamArgError invalid_type(std::string_view found, std::string_view expected) {
  return CamArgError(fmt::format("invalid type: {}, expected {}", found, expected));
}

CamArgError unknown_variant(std::string_view name, std::span<const std::string_view> names) {
  std::string list;
  if (names.size() == 2) {
    list = fmt::format("`{}` or `{}`", names[0], names[1]);
  } else {
    list = "one of ";
    for (std::size_t i = 0; i < names.size(); ++i)
      list += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  }
  return CamArgError(fmt::format("unknown variant `{}`, expected {}", name, list));
}

// An externally tagged value: its variant name and payload (none for the
// bare-string form).
struct Tagged {
  std::string_view name;
  const json* payload;
};

errors::Result<Tagged, CamArgError> split_tag(const json& v) {
  if (v.is_string()) return Tagged{v.get_ref<const std::string&>(), nullptr};
  if (v.is_object()) {
    if (v.size() != 1)
      return errors::fail(CamArgError("invalid value: map, expected map with a single key"));
    auto it = v.begin();
    return Tagged{it.key(), &it.value()};
  }
  return errors::fail(invalid_type(describe(v), "string or map"));
}

errors::Result<void, CamArgError> expect_unit(const json* payload) {
  if (payload && !payload->is_null()) return errors::fail(invalid_type(describe(*payload), "unit"));
  return {};
}

errors::Result<std::size_t, CamArgError> variant_index(std::string_view name,
                                                       std::span<const std::string_view> names) {
  for (std::size_t i = 0; i < names.size(); ++i)
    if (names[i] == name) return i;
  return errors::fail(unknown_variant(name, names));
}

// Payload decoders, one per payload type.
errors::Result<double, CamArgError> decode(const json& v, std::type_identity<double>) {
  if (!v.is_number()) return errors::fail(invalid_type(describe(v), "f64"));
  return v.get<double>();
}
errors::Result<bool, CamArgError> decode(const json& v, std::type_identity<bool>) {
  if (!v.is_boolean()) return errors::fail(invalid_type(describe(v), "a boolean"));
  return v.get<bool>();
}
errors::Result<std::string, CamArgError> decode(const json& v, std::type_identity<std::string>) {
  if (!v.is_string()) return errors::fail(invalid_type(describe(v), "a string"));
  return v.get<std::string>();
}
template <class E>
  requires std::is_enum_v<E>
errors::Result<E, CamArgError> decode(const json& v, std::type_identity<E>) {
  auto tagged = ORLUND_TRY(split_tag(v));
  auto index = ORLUND_TRY(variant_index(tagged.name, variant_names<E>()));
  ORLUND_TRY(expect_unit(tagged.payload));
  return static_cast<E>(index);
}

template <std::size_t I>
errors::Result<CamArg, CamArgError> decode_command(const json* payload) {
  using Command = std::variant_alternative_t<I, CamArg::Variant>;
  if constexpr (std::is_empty_v<Command>) {
    ORLUND_TRY(expect_unit(payload));
    return CamArg(Command{});
  } else {
    if (!payload) return errors::fail(invalid_type("unit variant", "newtype variant"));
    using Payload = decltype(Command::value);
    auto value = ORLUND_TRY(decode(*payload, std::type_identity<Payload>{}));
    return CamArg(Command{std::move(value)});
  }
}

template <std::size_t... I>
errors::Result<CamArg, CamArgError> decode_by_index(std::size_t index, const json* payload,
                                                    std::index_sequence<I...>) {
  using Decoder = errors::Result<CamArg, CamArgError> (*)(const json*);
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
