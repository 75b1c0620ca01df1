/*
 * Exercises the JSON decoding layer through its exact text output. describe and the error-text
 * builders must produce exact messages. decode<T> must accept or refuse each scalar JSON form with
 * a typed error, and decode_struct must read a named struct from either an object or a positional
 * array. parse must reject duplicate keys, over-deep nesting and bad text. Each result is reduced
 * to "ok ..." on success or to the error text, so every case states the whole outcome. The found
 * values come from a shared testing header and are reused in the struct test to cover every
 * non-container kind.
 */
#include "shared_types/json_decode.hpp"

#include <array>
#include <functional>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "shared_types/testing/json_vocabulary.hpp"

namespace shared_types::json_decode {
namespace {

using testing::FoundValue;

// The vocabulary: every found-value description and every error form, whole.
TEST(JsonDecode, Vocabulary) {
  // Each found value carries the description that error messages quote for it, so describe must
  // return exactly that for every kind.
  for (const auto& found : testing::found_values())
    EXPECT_EQ(describe(found.value), found.description) << found.value.dump();

  const std::array<std::string_view, 1> one{"Off"};
  const std::array<std::string_view, 2> two{"Off", "On"};
  const std::array<std::string_view, 3> three{"Off", "Once", "Continuous"};
  // Each pair holds a built text and the exact text expected. The unknown_variant and
  // unknown_field rows show the listing rule: none, a single name, two names joined by "or", and
  // three or more as "one of" with commas. struct_with_elements uses "element" for a count of 1
  // and "elements" otherwise.
  const std::vector<std::pair<std::string, std::string>> texts{
      {invalid_type(describe(5), "a string"), "invalid type: integer `5`, expected a string"},
      {invalid_type(kUnitValue, "struct FirehoseCallbackInner"),
       "invalid type: unit value, expected struct FirehoseCallbackInner"},
      {invalid_type(kUnitVariant, "newtype variant"),
       "invalid type: unit variant, expected newtype variant"},
      {invalid_value(describe(-1), "u32"), "invalid value: integer `-1`, expected u32"},
      {invalid_type_error(Json::parse("5.0"), "u32").text(),
       "invalid type: floating point `5`, expected u32"},
      {invalid_value_error(Json::parse("256"), "u8").text(), "invalid value: integer `256`, expected u8"},
      {invalid_length(3, struct_with_elements("FirehoseCallbackInner", 4)),
       "invalid length 3, expected struct FirehoseCallbackInner with 4 elements"},
      {invalid_length(0, struct_with_elements("JwtClaims", 1)),
       "invalid length 0, expected struct JwtClaims with 1 element"},
      {invalid_length(5, kFewerElements), "invalid length 5, expected fewer elements in array"},
      {missing_field("ck"), "missing field `ck`"},
      {duplicate_field("name"), "duplicate field `name`"},
      {unknown_variant("X", {}), "unknown variant `X`, there are no variants"},
      {unknown_variant("X", one), "unknown variant `X`, expected `Off`"},
      {unknown_variant("Of", two), "unknown variant `Of`, expected `Off` or `On`"},
      {unknown_variant("off", three), "unknown variant `off`, expected one of `Off`, `Once`, `Continuous`"},
      {unknown_field("x", {}), "unknown field `x`, there are no fields"},
      {unknown_field("x", two), "unknown field `x`, expected `Off` or `On`"},
      {unknown_field("x", three), "unknown field `x`, expected one of `Off`, `Once`, `Continuous`"},
  };
  for (const auto& [got, want] : texts) EXPECT_EQ(got, want);
}

// Decodes `v` as the named kind: "ok <value>" or the error text.
std::string decode_as(std::string_view kind, const Json& v) {
  // show turns a decode result into text. A uint8_t is widened to unsigned first so fmt prints a
  // number rather than a character, and a Json value is printed through dump.
  auto show = [](auto r) -> std::string {
    if (!r) return r.error().text();
    using T = std::decay_t<decltype(*r)>;
    if constexpr (std::is_same_v<T, std::uint8_t>) return fmt::format("ok {}", unsigned{*r});
    else if constexpr (std::is_same_v<T, Json>) return "ok " + r->dump();
    else return fmt::format("ok {}", *r);
  };
  // Each kind maps to one decoder. unit and optional string have their own functions and are
  // formatted by hand, and an unknown kind yields a fixed string that fails any case.
  if (kind == "bool") return show(decode<bool>(v));
  if (kind == "u8") return show(decode<std::uint8_t>(v));
  if (kind == "u16") return show(decode<std::uint16_t>(v));
  if (kind == "u32") return show(decode<std::uint32_t>(v));
  if (kind == "u64") return show(decode<std::uint64_t>(v));
  if (kind == "i64") return show(decode<std::int64_t>(v));
  if (kind == "f32") return show(decode<float>(v));
  if (kind == "f64") return show(decode<double>(v));
  if (kind == "string") return show(decode<std::string>(v));
  if (kind == "json") return show(decode<Json>(v));
  if (kind == "unit") {
    auto r = decode_unit(v);
    return r ? "ok ()" : r.error().text();
  }
  if (kind == "optional string") {
    auto r = decode_optional<std::string>(v);
    if (!r) return r.error().text();
    return r->has_value() ? "ok " + **r : "ok none";
  }
  return "no such kind";
}

struct ScalarCase {
  std::string kind;
  std::string json;
  std::string want;
};

TEST(JsonDecode, Scalars) {
  // Integers must fit the target width with the sign checked, so -1 is an invalid value for
  // unsigned types. A float such as 5.0 is an invalid type even when it is whole, and null is
  // reported as a unit value. For f32, out-of-range numbers round to infinity or to zero instead
  // of failing, and the largest u64 still converts.
  const std::vector<ScalarCase> cases{
      {"bool", "true", "ok true"},
      {"bool", "1", "invalid type: integer `1`, expected a boolean"},
      {"bool", R"("true")", R"(invalid type: string "true", expected a boolean)"},
      {"u8", "255", "ok 255"},
      {"u8", "256", "invalid value: integer `256`, expected u8"},
      {"u8", "-1", "invalid value: integer `-1`, expected u8"},
      {"u16", "65535", "ok 65535"},
      {"u16", "65536", "invalid value: integer `65536`, expected u16"},
      {"u32", "4294967295", "ok 4294967295"},
      {"u32", "4294967296", "invalid value: integer `4294967296`, expected u32"},
      {"u32", "-1", "invalid value: integer `-1`, expected u32"},
      {"u32", "5.0", "invalid type: floating point `5`, expected u32"},
      {"u32", R"("5")", R"(invalid type: string "5", expected u32)"},
      {"u32", "null", "invalid type: unit value, expected u32"},
      {"u64", "18446744073709551615", "ok 18446744073709551615"},
      {"u64", "0", "ok 0"},
      {"u64", "-9223372036854775808", "invalid value: integer `-9223372036854775808`, expected u64"},
      {"u64", "[1]", "invalid type: sequence, expected u64"},
      {"i64", "-9223372036854775808", "ok -9223372036854775808"},
      {"i64", "9223372036854775807", "ok 9223372036854775807"},
      {"i64", "9223372036854775808", "invalid value: integer `9223372036854775808`, expected i64"},
      {"i64", "1.5", "invalid type: floating point `1.5`, expected i64"},
      {"f32", "127", "ok 127"},
      {"f32", "-3", "ok -3"},
      {"f32", "0.1", "ok 0.1"},
      {"f32", "1e40", "ok inf"},
      {"f32", "-1e40", "ok -inf"},
      {"f32", "1e-50", "ok 0"},
      // One rounding, straight from the integer: through double it would be
      // 16777218.
      {"f32", "16777217", "ok 16777216"},
      {"f32", "18446744073709551615", "ok 1.8446744e+19"},
      {"f32", R"("x")", R"(invalid type: string "x", expected f32)"},
      {"f32", "true", "invalid type: boolean `true`, expected f32"},
      {"f64", "7", "ok 7"},
      {"f64", "0.1", "ok 0.1"},
      {"f64", "-9223372036854775808", "ok -9.223372036854776e+18"},
      {"f64", R"("7")", R"(invalid type: string "7", expected f64)"},
      {"string", R"("a\"b")", R"(ok a"b)"},
      {"string", "12", "invalid type: integer `12`, expected a string"},
      {"string", R"({"a": 1})", "invalid type: map, expected a string"},
      {"json", R"({"a": [1, null]})", R"(ok {"a":[1,null]})"},
      {"unit", "null", "ok ()"},
      {"unit", "1", "invalid type: integer `1`, expected unit"},
      {"unit", "{}", "invalid type: map, expected unit"},
      {"optional string", "null", "ok none"},
      {"optional string", R"("x")", "ok x"},
      {"optional string", "5", "invalid type: integer `5`, expected a string"},
  };
  for (const auto& c : cases)
    EXPECT_EQ(decode_as(c.kind, Json::parse(c.json)), c.want) << c.kind << " from " << c.json;
}

// A frame acknowledgement's shape: integers, a text and an optional text.
struct Ack {
  std::uint32_t ck = 0;
  std::uint64_t fno = 0;
  std::string ts;
  std::optional<std::string> name;

  // decode_struct binds each JSON name to a field by reference, in the order listed. That order
  // decides which missing field is named first and which array position fills which field. The
  // optional name takes null or absence as none.
  static Result<Ack> from_json_value(const Json& v) {
    Ack a;
    ORLUND_TRY(decode_struct(v, "FirehoseCallbackInner",
                             {{"ck", a.ck}, {"fno", a.fno}, {"ts_rfc3339", a.ts}, {"name", a.name}}));
    return a;
  }
  // An absent name prints as "none", so the success text of each case fixes all four fields.
  std::string show() const { return fmt::format("ok {} {} {} {}", ck, fno, ts, name.value_or("none")); }
};

// A struct field whose type has its own decoder.
struct Mode {
  bool on = false;
  // Decodes a string first and passes its error through unchanged. Then only the exact names Off
  // and On are accepted, with case mattering; any other text gives an unknown-variant error
  // listing both names.
  static Result<Mode> decode(const Json& v) {
    const std::array<std::string_view, 2> names{"Off", "On"};
    auto name = json_decode::decode<std::string>(v);
    if (!name) return errors::fail(std::move(name).error());
    if (*name == names[0] || *name == names[1]) return Mode{*name == names[1]};
    return errors::fail(Error(unknown_variant(*name, names)));
  }
};

TEST(JsonDecode, Structs) {
  // Objects ignore unknown keys such as "extra" and may leave out the optional field. Arrays must
  // still hold all four positions, so an optional trailing null is required there. Anything that
  // is neither an object nor an array gets an invalid-type error naming the struct.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"({"ck": 1, "fno": 2, "ts_rfc3339": "t", "name": "n"})", "ok 1 2 t n"},
      {R"({"ck": 1, "fno": 2, "ts_rfc3339": "t", "name": null})", "ok 1 2 t none"},
      {R"({"ck": 1, "fno": 2, "ts_rfc3339": "t"})", "ok 1 2 t none"},
      {R"({"extra": [1], "ck": 1, "fno": 2, "ts_rfc3339": "t"})", "ok 1 2 t none"},
      {R"([1, 2, "t", null])", "ok 1 2 t none"},
      {R"([1, 2, "t", "n"])", "ok 1 2 t n"},
      // The first missing field in declaration order.
      {R"({"ts_rfc3339": "t"})", "missing field `ck`"},
      {R"({"ck": 1, "name": "n"})", "missing field `fno`"},
      // A wrong value is found before a missing field is reported.
      {R"({"fno": -1})", "invalid value: integer `-1`, expected u64"},
      {R"({"ck": 5.0, "fno": 2, "ts_rfc3339": "t"})", "invalid type: floating point `5`, expected u32"},
      {R"({"ck": 4294967296, "fno": 2, "ts_rfc3339": "t"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ck": 1, "fno": 2, "ts_rfc3339": 5})", "invalid type: integer `5`, expected a string"},
      {R"({"ck": 1, "fno": 2, "ts_rfc3339": "t", "name": 5})",
       "invalid type: integer `5`, expected a string"},
      {R"([1, 2, "t"])", "invalid length 3, expected struct FirehoseCallbackInner with 4 elements"},
      {"[]", "invalid length 0, expected struct FirehoseCallbackInner with 4 elements"},
      {R"([1, 2, "t", null, 5])", "invalid length 5, expected fewer elements in array"},
      // The elements are read before the length is checked.
      {R"([1, -2, "t"])", "invalid value: integer `-2`, expected u64"},
      {R"([1, 2, "t", 7, 5])", "invalid type: integer `7`, expected a string"},
      {"null", "invalid type: unit value, expected struct FirehoseCallbackInner"},
      {"5.0", "invalid type: floating point `5`, expected struct FirehoseCallbackInner"},
      {R"("x")", R"(invalid type: string "x", expected struct FirehoseCallbackInner)"},
  };
  for (const auto& [json, want] : cases) {
    auto got = Ack::from_json_value(Json::parse(json));
    EXPECT_EQ(got ? got->show() : got.error().text(), want) << json;
  }

  // Every found kind other than a sequence or a map is the wrong type.
  for (const auto& found : testing::found_values()) {
    // Sequences and maps are skipped because decode_struct reads them as positional or keyed input
    // and fails on their contents instead. Every other kind must fail with the invalid-type text
    // built from its own description.
    if (found.kind == FoundValue::Kind::Sequence || found.kind == FoundValue::Kind::Map) continue;
    auto got = Ack::from_json_value(found.value);
    ASSERT_FALSE(got) << found.value.dump();
    EXPECT_EQ(got.error().text(), invalid_type(found.description, "struct FirehoseCallbackInner"));
  }

  // A field with a decoder of its own.
  auto with_mode = [](const Json& v) -> std::string {
    Mode mode;
    std::string text;
    // The third element of a field entry is a decoder used in place of the built-in one. Its error
    // passes out unchanged, and the field still counts toward the struct's required set and its
    // array length.
    auto r = decode_struct(v, "Wire", {{"text", text}, {"mode", mode, &Mode::decode}});
    return r ? fmt::format("ok {} {}", text, mode.on) : r.error().text();
  };
  EXPECT_EQ(with_mode(Json::parse(R"({"text": "a", "mode": "On"})")), "ok a true");
  EXPECT_EQ(with_mode(Json::parse(R"(["a", "Of"])")), "unknown variant `Of`, expected `Off` or `On`");
  EXPECT_EQ(with_mode(Json::parse(R"({"text": "a"})")), "missing field `mode`");
  EXPECT_EQ(with_mode(Json::parse(R"(["a"])")), "invalid length 1, expected struct Wire with 2 elements");
}

TEST(JsonDecode, ParseRefusesRepeatedKeysDeepNestingAndBadText) {
  // dump writes object keys sorted, as "args" before "name" shows. Repeated keys are refused at
  // any depth with the duplicate-field text, while the same key in separate objects is allowed.
  // Syntax errors carry line and column, and a number too large for a double fails with its own
  // message.
  const std::vector<std::pair<std::string, std::string>> cases{
      {R"( {"name": "x", "args": [1, {"a": null}]} )", R"(ok {"args":[1,{"a":null}],"name":"x"})"},
      {R"({"a": {}, "b": []})", R"(ok {"a":{},"b":[]})"},
      {"5", "ok 5"},
      {R"({"name": "x", "args": 1, "name": "y"})", "duplicate field `name`"},
      {R"({"args": {"ck": 1, "ck": 2}})", "duplicate field `ck`"},
      {R"([{"a": 1}, {"a": 2}])", R"(ok [{"a":1},{"a":2}])"},
      {"", "parse error at line 1, column 1: syntax error while parsing value - unexpected end of "
           "input; expected '[', '{', or a literal"},
      {R"({"name": "x", "args": 1} x)",
       "parse error at line 1, column 26: syntax error while parsing value - invalid literal; last "
       "read: '1} x'; expected end of input"},
      {"[1e400]", "number overflow parsing '1e400'"},
      {R"({"name": "x",})",
       "parse error at line 1, column 14: syntax error while parsing object key - unexpected '}'; "
       "expected string literal"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse(text);
    EXPECT_EQ(got ? "ok " + got->dump() : got.error().text(), want) << text;
  }

  // kMaxDepth levels of nesting parse; one more does not.
  auto nested = [](std::size_t depth, char open, char close, std::string inner) {
    return std::string(depth, open) + inner + std::string(depth, close);
  };
  // Walking down kMaxDepth levels by index 0 must reach the innermost 1, which shows that no level
  // was dropped on the way.
  auto deepest = parse(nested(kMaxDepth, '[', ']', "1"));
  ASSERT_TRUE(deepest) << deepest.error().text();
  const Json* inner = &*deepest;
  for (std::size_t i = 0; i < kMaxDepth; ++i) inner = &inner->at(0);
  EXPECT_EQ(*inner, Json(1));

  // The limit counts objects as well as arrays: kMaxDepth+1 nested objects fail with the same
  // text.
  auto too_deep = parse(nested(kMaxDepth + 1, '[', ']', ""));
  ASSERT_FALSE(too_deep);
  EXPECT_EQ(too_deep.error().text(), "recursion limit exceeded");
  std::string objects;
  // The loop runs kMaxDepth+1 times; for a limit of 2 that is 3 openings, matched by as many
  // closing braces.
  for (std::size_t i = 0; i <= kMaxDepth; ++i) objects += R"({"a":)";
  objects += "1" + std::string(kMaxDepth + 1, '}');
  EXPECT_EQ(parse(objects).error().text(), "recursion limit exceeded");
  // Far deeper input stops at the limit too, without exhausting the stack.
  EXPECT_EQ(parse(nested(1'000'000, '[', ']', "")).error().text(), "recursion limit exceeded");
}

// The input that broke it (found by fuzzing): the lone byte EF, quoted raw in
// the parser's message, made an error text that was not UTF-8.
TEST(JsonDecode, ParseOfByteEFGivesATextMessage) {
  // Error texts must stay valid UTF-8. The lone byte becomes the three-byte replacement sequence
  // in "last read". In the second case, the lead byte cut off from its continuation at the
  // parser's stop position is also replaced.
  const std::vector<std::pair<std::string, std::string>> cases{
      {"\xef", "parse error at line 1, column 2: syntax error while parsing value - invalid BOM; must "
               "be 0xEF 0xBB 0xBF if given; last read: '\xef\xbf\xbd'"},
      {"[\"a\", tru\xc3\xa9]", "parse error at line 1, column 10: syntax error while parsing value - "
                             "invalid literal; last read: '\"a\", tru\xef\xbf\xbd'"},
  };
  for (const auto& [text, want] : cases) {
    auto got = parse(text);
    ASSERT_FALSE(got) << text;
    EXPECT_EQ(got.error().text(), want) << text;
  }
}

}  // namespace
}  // namespace shared_types::json_decode
