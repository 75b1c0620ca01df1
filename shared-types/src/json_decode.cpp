/*
 * Reads JSON text into a tree and decodes tree nodes into typed values, with every failure worded
 * by one set of message builders. parse drives nlohmann's SAX parser into StrictBuilder, which
 * builds the tree but stops on a repeated object key or on nesting deeper than kMaxDepth. The
 * decode specializations and decode_struct then check a node's kind and range, reading struct
 * members through a list of Field readers. Each error names the value found and what was expected,
 * e.g. invalid type: boolean `true`, expected u8.
 */
#include "shared_types/json_decode.hpp"

#include <limits>
#include <vector>

#include <fmt/format.h>

#include "shared_types/debug_text.hpp"
#include "shared_types/utf8.hpp"

namespace shared_types::json_decode {

std::string describe_bool(bool v) { return v ? "boolean `true`" : "boolean `false`"; }
std::string describe_integer(std::int64_t v) { return fmt::format("integer `{}`", v); }
std::string describe_integer(std::uint64_t v) { return fmt::format("integer `{}`", v); }

std::string describe_float(double v) {
  // The debug form less its ".0": an error names 5, not 5.0.
  std::string digits = debug_float(v);
  if (digits.ends_with(".0")) digits.resize(digits.size() - 2);
  return "floating point `" + digits + "`";
}

std::string describe_string(std::string_view v) { return "string " + errors::quoted(v); }

// Gives the 'found' half of a message: scalars with their content, arrays and objects by kind
// alone, so an empty array and a long one read the same.
std::string describe(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return std::string(kUnitValue);
    case Json::value_t::boolean: return describe_bool(v.get<bool>());
    case Json::value_t::number_integer: return describe_integer(v.get<std::int64_t>());
    // Non-negative integers from the parser arrive as number_unsigned, so this case covers 0 and
    // up and the one above covers negatives.
    case Json::value_t::number_unsigned: return describe_integer(v.get<std::uint64_t>());
    case Json::value_t::number_float: return describe_float(v.get<double>());
    case Json::value_t::string: return describe_string(v.get_ref<const std::string&>());
    case Json::value_t::array: return std::string(kSequence);
    case Json::value_t::object: return std::string(kMap);
    case Json::value_t::binary: return "byte array";  // never from parsed text
    case Json::value_t::discarded: break;
  }
  return std::string(kUnitValue);
}

std::string invalid_type(std::string_view found, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", found, expected);
}
std::string invalid_value(std::string_view found, std::string_view expected) {
  return fmt::format("invalid value: {}, expected {}", found, expected);
}
std::string invalid_length(std::size_t length, std::string_view expected) {
  return fmt::format("invalid length {}, expected {}", length, expected);
}
std::string missing_field(std::string_view field) { return fmt::format("missing field `{}`", field); }
std::string duplicate_field(std::string_view field) {
  return fmt::format("duplicate field `{}`", field);
}

namespace {

// "`a`", "`a` or `b`", "one of `a`, `b`, `c`".
std::string one_of(std::span<const std::string_view> names) {
  // Callers deal with an empty list before calling; with three or more names a comma precedes
  // every name after the first, giving one of `a`, `b`, `c`.
  if (names.size() == 1) return fmt::format("`{}`", names[0]);
  if (names.size() == 2) return fmt::format("`{}` or `{}`", names[0], names[1]);
  std::string out = "one of ";
  for (std::size_t i = 0; i < names.size(); ++i) out += fmt::format("{}`{}`", i ? ", " : "", names[i]);
  return out;
}

}  // namespace

std::string unknown_variant(std::string_view given, std::span<const std::string_view> variants) {
  if (variants.empty()) return fmt::format("unknown variant `{}`, there are no variants", given);
  return fmt::format("unknown variant `{}`, expected {}", given, one_of(variants));
}
std::string unknown_field(std::string_view given, std::span<const std::string_view> fields) {
  if (fields.empty()) return fmt::format("unknown field `{}`, there are no fields", given);
  return fmt::format("unknown field `{}`, expected {}", given, one_of(fields));
}

std::string struct_with_elements(std::string_view name, std::size_t count) {
  return fmt::format("struct {} with {} element{}", name, count, count == 1 ? "" : "s");
}

Error invalid_type_error(const Json& found, std::string_view expected) {
  return Error(invalid_type(describe(found), expected));
}
Error invalid_value_error(const Json& found, std::string_view expected) {
  return Error(invalid_value(describe(found), expected));
}

namespace {

// An integer of type T: any JSON integer within T's range.
template <class T>
Result<T> decode_integer(const Json& v, std::string_view expected) {
  // The unsigned case is tested first because number_unsigned values also pass is_number_integer;
  // this branch only bounds from above, e.g. 300 as u8 fails since 300 > 255.
  if (v.is_number_unsigned()) {
    const auto u = v.get<std::uint64_t>();
    if (u > static_cast<std::uint64_t>(std::numeric_limits<T>::max()))
      return errors::fail(invalid_value_error(v, expected));
    return static_cast<T>(u);
  }
  if (v.is_number_integer()) {  // signed and negative
    const auto i = v.get<std::int64_t>();
    // std::in_range compares across signedness without wrapping: -1 is out of range for u8 and u64
    // alike, and is reported as an invalid value.
    if (std::in_range<T>(i)) return static_cast<T>(i);
    return errors::fail(invalid_value_error(v, expected));
  }
  // Anything else, floats included, is a type error even when integral, so a float given for u8
  // gives an invalid type message naming the float.
  return errors::fail(invalid_type_error(v, expected));
}

}  // namespace

template <>
Result<bool> decode<bool>(const Json& v) {
  if (!v.is_boolean()) return errors::fail(invalid_type_error(v, "a boolean"));
  return v.get<bool>();
}
template <>
Result<std::uint8_t> decode<std::uint8_t>(const Json& v) {
  return decode_integer<std::uint8_t>(v, "u8");
}
template <>
Result<std::uint16_t> decode<std::uint16_t>(const Json& v) {
  return decode_integer<std::uint16_t>(v, "u16");
}
template <>
Result<std::uint32_t> decode<std::uint32_t>(const Json& v) {
  return decode_integer<std::uint32_t>(v, "u32");
}
template <>
Result<std::uint64_t> decode<std::uint64_t>(const Json& v) {
  return decode_integer<std::uint64_t>(v, "u64");
}
template <>
Result<std::int64_t> decode<std::int64_t>(const Json& v) {
  return decode_integer<std::int64_t>(v, "i64");
}

template <>
Result<float> decode<float>(const Json& v) {
  // One rounding each: an integer goes to float directly, not through double.
  switch (v.type()) {
    case Json::value_t::number_unsigned: return static_cast<float>(v.get<std::uint64_t>());
    case Json::value_t::number_integer: return static_cast<float>(v.get<std::int64_t>());
    case Json::value_t::number_float: return static_cast<float>(v.get<double>());
    default: return errors::fail(invalid_type_error(v, "f32"));
  }
}
template <>
Result<double> decode<double>(const Json& v) {
  // Accepts integers as well as floats; get<double> converts them, so integers beyond 2^53 are
  // rounded to the nearest double.
  if (!v.is_number()) return errors::fail(invalid_type_error(v, "f64"));
  return v.get<double>();
}
template <>
Result<std::string> decode<std::string>(const Json& v) {
  if (!v.is_string()) return errors::fail(invalid_type_error(v, "a string"));
  return v.get<std::string>();
}
template <>
Result<Json> decode<Json>(const Json& v) {
  return v;
}

Result<void> decode_unit(const Json& v) {
  if (!v.is_null()) return errors::fail(invalid_type_error(v, "unit"));
  return {};
}

Result<void> decode_struct(const Json& v, std::string_view name, std::span<const Field> fields) {
  if (v.is_array()) {
    const std::size_t count = v.size();
    for (std::size_t i = 0; i < fields.size(); ++i) {
      // A short array fails at the first missing element, after the earlier fields are read: 2
      // elements for 3 fields gives invalid length 2, expected struct P with 3 elements.
      if (i == count) return errors::fail(Error(invalid_length(count, struct_with_elements(name, fields.size()))));
      ORLUND_TRY(fields[i].read(v[i]));
    }
    // A long array fails only after every field has been read, with its full element count in the
    // message.
    if (count > fields.size()) return errors::fail(Error(invalid_length(count, kFewerElements)));
    return {};
  }
  if (!v.is_object()) return errors::fail(invalid_type_error(v, "struct " + std::string(name)));
  // Fields are read in list order, not document order; keys that match no field are ignored
  // without error.
  for (const Field& field : fields) {
    auto it = v.find(field.name());
    if (it != v.end()) ORLUND_TRY(field.read(*it));
  }
  // Presence is checked after all reads, so a field's read error is reported before a missing
  // required field; an absent optional field's reader is never called.
  for (const Field& field : fields) {
    if (field.required() && !v.contains(field.name())) return errors::fail(Error(missing_field(field.name())));
  }
  return {};
}

namespace {

// Builds the value from parser events, refusing what the plain parser lets
// through: a repeated key (it would keep the last) and unbounded nesting.
class StrictBuilder : public nlohmann::json_sax<Json> {
 public:
  bool null() override { return put(Json(nullptr)); }
  bool boolean(bool v) override { return put(Json(v)); }
  bool number_integer(number_integer_t v) override { return put(Json(v)); }
  bool number_unsigned(number_unsigned_t v) override { return put(Json(v)); }
  bool number_float(number_float_t v, const string_t&) override { return put(Json(v)); }
  bool string(string_t& v) override { return put(Json(std::move(v))); }
  bool binary(binary_t& v) override { return put(Json::binary(std::move(v))); }

  bool start_object(std::size_t) override { return open(Json::object()); }
  bool end_object() override { return close(); }
  bool start_array(std::size_t) override { return open(Json::array()); }
  bool end_array() override { return close(); }

  // Only keys already placed in the open object are checked, so {"a":1,"a":2} stops at the second
  // "a" with duplicate field `a`, while the same key in sibling objects is fine.
  bool key(string_t& k) override {
    Json& object = *stack_.back();
    if (object.contains(k)) return fail(duplicate_field(k));
    key_ = std::move(k);
    return true;
  }

  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception& e) override {
    // Without the library's "[json.exception.parse_error.101] " tag.
    std::string_view text = e.what();
    if (auto tag_end = text.find("] "); text.starts_with("[json.exception.") && tag_end != text.npos)
      text.remove_prefix(tag_end + 2);
    // The library quotes the bytes it read last as they are, and text from
    // outside need not be UTF-8: the message must be, for browsers and logs.
    std::string message;
    // Each byte outside a valid sequence is replaced by its own U+FFFD, so two stray bytes give
    // two replacement characters.
    detail::for_each_code_point(text, [&](std::string_view bytes, char32_t, bool valid) {
      message += valid ? bytes : std::string_view("\xEF\xBF\xBD");  // U+FFFD
    });
    // Returning false makes sax_parse stop at once and return false, which parse turns into an
    // Error.
    return fail(std::move(message));
  }

  Json take() { return std::move(root_); }
  const std::optional<std::string>& error() const { return error_; }

 private:
  // Places `v` in the open array or object, or as the root; returns where.
  Json* place(Json v) {
    if (stack_.empty()) {
      root_ = std::move(v);
      return &root_;
    }
    Json& parent = *stack_.back();
    if (parent.is_array()) {
      parent.push_back(std::move(v));
      return &parent.back();
    }
    return &(parent[key_] = std::move(v));
  }
  bool put(Json v) {
    place(std::move(v));
    return true;
  }
  bool open(Json container) {
    // The limit is checked before placing, so at most kMaxDepth containers are ever open and the
    // deeper one is never added to the tree.
    if (stack_.size() == kMaxDepth) return fail("recursion limit exceeded");
    stack_.push_back(place(std::move(container)));
    return true;
  }
  bool close() {
    stack_.pop_back();
    return true;
  }
  bool fail(std::string text) {
    error_ = std::move(text);
    return false;
  }

  Json root_;
  // Pointers into root_ for the chain of open containers, outermost first. They stay valid because
  // only the top container receives new members; the ones below it change only after everything
  // above them has closed.
  std::vector<Json*> stack_;
  string_t key_;
  std::optional<std::string> error_;
};

}  // namespace

Result<Json> parse(std::string_view text) {
  StrictBuilder builder;
  // The final true asks for strict parsing, so text left after the first value is a parse error.
  const bool ok = Json::sax_parse(text.begin(), text.end(), &builder, Json::input_format_t::json, true);
  if (!ok) return errors::fail(Error(builder.error().value_or("parse error")));
  return builder.take();
}

}  // namespace shared_types::json_decode
