#pragma once
// Decoding values out of parsed JSON, with the one set of error texts that
// every reader of outside input uses (browser callbacks, frame
// acknowledgements, camera commands; the YAML reader shares the texts too).
//
// An error text names what was found and what was expected:
//
//   invalid type: integer `5`, expected a string
//   invalid value: integer `-1`, expected u32
//   invalid length 3, expected struct FirehoseCallbackInner with 4 elements
//   missing field `ck`        duplicate field `name`
//   unknown variant `Of`, expected `Off` or `On`
//
// What was found is described as "unit value" (null), "boolean `true`",
// "integer `5`", "floating point `1.5`" (plain decimal without a trailing
// ".0": 5, 0.0000001, inf, NaN), "string \"x\"" (escaped as errors::quoted
// does), "sequence", "map", or "unit variant" (an enum name given without
// the payload its variant needs).
//
// A struct is decoded from a map of its fields by name (other keys are
// skipped; every field must be there except those held in a std::optional,
// which stay empty) or from a sequence of exactly its fields in order:
//
//   FirehoseCallbackInner ack;
//   ORLUND_TRY(json_decode::decode_struct(value, "FirehoseCallbackInner",
//       {{"ck", ack.ck}, {"fno", ack.fno}, {"ts_rfc3339", ack.ts_rfc3339},
//        {"name", ack.name}}));
//
// A parsed nlohmann::json object cannot show a key given twice (the last one
// wins), and it keeps its keys sorted, not in document order: text from
// outside goes through parse(), which refuses repeated keys, and a struct's
// present fields are read in declaration order, before any missing one is
// reported.
//
// Everything here is a pure function of its arguments, safe on any thread.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <type_traits>

#include <nlohmann/json.hpp>

#include "errors/error.hpp"

namespace shared_types::json_decode {

using Json = nlohmann::json;

// Why a value does not decode; the text is the whole message.
class Error : public errors::ErrorBase {
 public:
  explicit Error(std::string text) : text_(std::move(text)) {}
  std::string display() const override { return text_; }
  const std::string& text() const { return text_; }

 private:
  std::string text_;
};

template <class T>
using Result = errors::Result<T, Error>;

// ---- What was found

inline constexpr std::string_view kUnitValue = "unit value";
inline constexpr std::string_view kSequence = "sequence";
inline constexpr std::string_view kMap = "map";
inline constexpr std::string_view kUnitVariant = "unit variant";

std::string describe_bool(bool v);                 // boolean `true`
std::string describe_integer(std::int64_t v);      // integer `-5`
std::string describe_integer(std::uint64_t v);     // integer `5`
std::string describe_float(double v);              // floating point `5`
std::string describe_string(std::string_view v);   // string "x"
// Any JSON value, by its kind as above.
std::string describe(const Json& v);

// ---- Error texts

std::string invalid_type(std::string_view found, std::string_view expected);
std::string invalid_value(std::string_view found, std::string_view expected);
std::string invalid_length(std::size_t length, std::string_view expected);
std::string missing_field(std::string_view field);
std::string duplicate_field(std::string_view field);
// "`a`", "`a` or `b`", "one of `a`, `b`, `c`"; empty: "there are no variants".
std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants);
// As unknown_variant, for a struct's field names.
std::string unknown_field(std::string_view given, std::span<const std::string_view> fields);

// "struct Name with 4 elements" ("1 element"): what a too short sequence
// was expected to be.
std::string struct_with_elements(std::string_view name, std::size_t count);
// What a too long sequence was expected to be.
inline constexpr std::string_view kFewerElements = "fewer elements in array";

// The invalid-type and invalid-value errors for a JSON value.
Error invalid_type_error(const Json& found, std::string_view expected);
Error invalid_value_error(const Json& found, std::string_view expected);

// ---- Scalars
//
// decode<T> for T = bool ("a boolean"), std::uint8_t, std::uint16_t,
// std::uint32_t, std::uint64_t, std::int64_t ("u8" ... "i64": an integer in
// range; a float, even 5.0, is the wrong type, an integer out of range the
// wrong value), float ("f32": any number, rounded to the nearest float, so
// 1e40 gives infinity), double ("f64": any number), std::string ("a
// string"), and Json itself (any value, copied).
template <class T>
Result<T> decode(const Json&) {
  static_assert(!sizeof(T*), "no JSON decoder for this type: pass one to Field");
}

template <> Result<bool> decode<bool>(const Json& v);
template <> Result<std::uint8_t> decode<std::uint8_t>(const Json& v);
template <> Result<std::uint16_t> decode<std::uint16_t>(const Json& v);
template <> Result<std::uint32_t> decode<std::uint32_t>(const Json& v);
template <> Result<std::uint64_t> decode<std::uint64_t>(const Json& v);
template <> Result<std::int64_t> decode<std::int64_t>(const Json& v);
template <> Result<float> decode<float>(const Json& v);
template <> Result<double> decode<double>(const Json& v);
template <> Result<std::string> decode<std::string>(const Json& v);
template <> Result<Json> decode<Json>(const Json& v);

// null only ("unit").
Result<void> decode_unit(const Json& v);

// null as nothing, anything else as T.
template <class T>
Result<std::optional<T>> decode_optional(const Json& v) {
  if (v.is_null()) return std::optional<T>();
  auto value = ORLUND_TRY(decode<T>(v));
  return std::optional<T>(std::move(value));
}

// ---- Structs

// One field of a struct: its name and where its decoded value goes. From a
// std::optional<T> the field may be left out of a map.
class Field {
 public:
  template <class T>
  Field(std::string_view name, T& out)
      : name_(name), required_(true), read_([&out](const Json& v) -> Result<void> {
          out = ORLUND_TRY(decode<T>(v));
          return {};
        }) {}

  template <class T>
  Field(std::string_view name, std::optional<T>& out)
      : name_(name), required_(false), read_([&out](const Json& v) -> Result<void> {
          out = ORLUND_TRY(decode_optional<T>(v));
          return {};
        }) {}

  // With a decoder of the caller's, for other types.
  template <class T>
  Field(std::string_view name, T& out, Result<T> (*decoder)(const Json&))
      : name_(name), required_(true), read_([&out, decoder](const Json& v) -> Result<void> {
          out = ORLUND_TRY(decoder(v));
          return {};
        }) {}

  std::string_view name() const { return name_; }
  bool required() const { return required_; }
  Result<void> read(const Json& v) const { return read_(v); }

 private:
  std::string_view name_;
  bool required_;
  std::function<Result<void>(const Json&)> read_;
};

// Decodes `v` as the struct `name` with `fields`, into the fields' targets.
// A map: the fields present, in declaration order, then the first required
// one missing ("missing field `ck`"); other keys are skipped. A sequence:
// element i as field i; too few elements: "invalid length 3, expected struct
// Name with 4 elements"; too many: "invalid length 5, expected fewer
// elements in array". Anything else: "invalid type: ..., expected struct
// Name". At the first failure the targets already read keep their new value.
Result<void> decode_struct(const Json& v, std::string_view name, std::span<const Field> fields);
inline Result<void> decode_struct(const Json& v, std::string_view name,
                                  std::initializer_list<Field> fields) {
  return decode_struct(v, name, std::span<const Field>(fields.begin(), fields.size()));
}

// ---- Text from outside

// The deepest nesting of arrays and objects parse() accepts.
inline constexpr std::size_t kMaxDepth = 128;

// Parses `text` as exactly one JSON value (white space around it allowed).
// Refuses a key repeated in one object ("duplicate field `name`"), nesting
// deeper than kMaxDepth ("recursion limit exceeded"), a number beyond the
// double range ("number overflow parsing '1e400'") and malformed text (the
// parser's description with its position, for example "parse error at line
// 1, column 2: syntax error while parsing value - ...").
Result<Json> parse(std::string_view text);

}  // namespace shared_types::json_decode
