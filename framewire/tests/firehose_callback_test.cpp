/*
 * Checks how FirehoseCallbackInner decodes acknowledgements. decode_text runs the text through the
 * strict JSON parser and then from_json_value, returning either the value or the error's display
 * text, so tables of cases can compare either one. One table lists accepted objects and positional
 * arrays, and another lists exact error texts. The last feeds every value from a shared table into
 * each field in turn and checks which values are accepted and in what words the others are
 * refused.
 */
#include "framewire/firehose_callback.hpp"

#include <gtest/gtest.h>

#include <string>
#include <variant>
#include <vector>

#include "shared_types/testing/json_vocabulary.hpp"

namespace framewire {
namespace {

using nlohmann::json;
using shared_types::testing::FoundValue;

// Decodes JSON text as the dispatcher receives it: through the strict parser
// (which refuses repeated keys), then as an acknowledgement.
std::variant<FirehoseCallbackInner, std::string> decode_text(std::string_view text) {
  // A parse failure, such as a repeated key, comes back as text and never reaches from_json_value.
  auto parsed = shared_types::json_decode::parse(text);
  if (!parsed) return parsed.error().display();
  auto ack = FirehoseCallbackInner::from_json_value(parsed.value());
  if (!ack) return ack.error().display();
  return ack.value();
}

TEST(FirehoseCallbackInner, DecodesObjectsAndArrays) {
  struct Case {
    std::string text;
    FirehoseCallbackInner ack;
  };
  // Objects may leave out name or set it to null, and may carry keys the struct does not have.
  // Arrays are read by position as ck, fno, ts_rfc3339, name. One case holds the largest u32 ck
  // and u64 fno.
  const std::vector<Case> cases = {
      {R"({"ck":3,"fno":7,"ts_rfc3339":"t","name":"cam1"})", {3, 7, "t", "cam1"}},
      {R"({"ck":3,"fno":7,"ts_rfc3339":"t","name":null})", {3, 7, "t", std::nullopt}},
      {R"({"ck":3,"fno":7,"ts_rfc3339":"t"})", {3, 7, "t", std::nullopt}},
      // The page echoes the whole frame record; the keys it adds are skipped.
      {R"({"found_points":[[1,2]],"valid_display":"Everything","fno":7,)"
       R"("ts_rfc3339":"2024-05-06T07:08:09.123+00:00","ck":0,"name":null})",
       {0, 7, "2024-05-06T07:08:09.123+00:00", std::nullopt}},
      {R"({"ck":4294967295,"fno":18446744073709551615,"ts_rfc3339":""})",
       {4294967295u, 18446744073709551615u, "", std::nullopt}},
      {R"([3,7,"t",null])", {3, 7, "t", std::nullopt}},
      {R"([3,7,"t","cam1"])", {3, 7, "t", "cam1"}},
  };
  // ASSERT stops at the first case that fails to decode and prints that error text.
  for (const Case& c : cases) {
    auto got = decode_text(c.text);
    ASSERT_TRUE(std::holds_alternative<FirehoseCallbackInner>(got))
        << c.text << ": " << std::get<std::string>(got);
    EXPECT_EQ(std::get<FirehoseCallbackInner>(got), c.ack) << c.text;
  }
}

TEST(FirehoseCallbackInner, ErrorTexts) {
  struct Case {
    std::string text;
    std::string error;
  };
  // A missing field is reported in the order ck, fno, ts_rfc3339, and name alone may be left out
  // of an object, though an array needs all four elements. Integers that do not fit are an
  // "invalid value", and values of another JSON type an "invalid type".
  const std::vector<Case> cases = {
      {R"({})", "missing field `ck`"},
      {R"({"ts_rfc3339":"t"})", "missing field `ck`"},
      {R"({"ck":1,"name":"x"})", "missing field `fno`"},
      {R"({"ck":1,"fno":2})", "missing field `ts_rfc3339`"},
      {R"({"ck":1,"fno":2,"ts_rfc3339":"t","ck":1})", "duplicate field `ck`"},
      {R"({"ck":5.0,"fno":2,"ts_rfc3339":"t"})", "invalid type: floating point `5`, expected u32"},
      {R"({"ck":-1,"fno":2,"ts_rfc3339":"t"})", "invalid value: integer `-1`, expected u32"},
      {R"({"ck":4294967296,"fno":2,"ts_rfc3339":"t"})",
       "invalid value: integer `4294967296`, expected u32"},
      {R"({"ck":"1","fno":2,"ts_rfc3339":"t"})", R"(invalid type: string "1", expected u32)"},
      {R"({"ck":1,"fno":2.5,"ts_rfc3339":"t"})", "invalid type: floating point `2.5`, expected u64"},
      {R"({"ck":1,"fno":-2,"ts_rfc3339":"t"})", "invalid value: integer `-2`, expected u64"},
      {R"({"ck":1,"fno":2,"ts_rfc3339":5})", "invalid type: integer `5`, expected a string"},
      {R"({"ck":1,"fno":2,"ts_rfc3339":"t","name":1})",
       "invalid type: integer `1`, expected a string"},
      // A present field that is wrong is reported before a missing one.
      {R"({"fno":-2})", "invalid value: integer `-2`, expected u64"},
      // Array elements are checked in order, then the length.
      {R"([1,2,"t"])", "invalid length 3, expected struct FirehoseCallbackInner with 4 elements"},
      {R"([])", "invalid length 0, expected struct FirehoseCallbackInner with 4 elements"},
      {R"([1,2,"t",null,5])", "invalid length 5, expected fewer elements in array"},
      {R"([-1,2])", "invalid value: integer `-1`, expected u32"},
      {R"([1,2,"t",7,5])", "invalid type: integer `7`, expected a string"},
      {R"(null)", "invalid type: unit value, expected struct FirehoseCallbackInner"},
      {R"("ack")", R"(invalid type: string "ack", expected struct FirehoseCallbackInner)"},
      {R"(17)", "invalid type: integer `17`, expected struct FirehoseCallbackInner"},
  };
  // Every case must fail and match its text exactly.
  for (const Case& c : cases) {
    auto got = decode_text(c.text);
    ASSERT_TRUE(std::holds_alternative<std::string>(got)) << c.text;
    EXPECT_EQ(std::get<std::string>(got), c.error) << c.text;
  }
}

// Every kind of value in every field: what each field refuses, and in which
// words, over the shared table of found-value descriptions.
TEST(FirehoseCallbackInner, FieldTypesOverEveryFoundValue) {
  using K = FoundValue::Kind;
  // Each entry carries a JSON value, its kind and the words an error uses to describe it.
  for (const FoundValue& found : shared_types::testing::found_values()) {
    const bool integer = found.kind == K::Integer;
    // A value is negative only if it is a signed integer below zero. u is its unsigned value, or 0
    // when it is not used.
    const bool negative =
        integer && !found.value.is_number_unsigned() && found.value.get<std::int64_t>() < 0;
    const std::uint64_t u = integer && !negative ? found.value.get<std::uint64_t>() : 0;

    json ck = {{"ck", found.value}, {"fno", 1}, {"ts_rfc3339", "t"}};
    auto got = FirehoseCallbackInner::from_json_value(ck);
    // ck accepts a non-negative integer up to 4294967295. A larger integer is an invalid value,
    // and any other kind is an invalid type.
    if (integer && !negative && u <= 4294967295u) {
      EXPECT_TRUE(got) << found.description;
    } else {
      ASSERT_FALSE(got) << found.description;
      EXPECT_EQ(got.error().display(), (integer ? "invalid value: " : "invalid type: ") +
                                           found.description + ", expected u32");
    }

    json fno = {{"ck", 1}, {"fno", found.value}, {"ts_rfc3339", "t"}};
    got = FirehoseCallbackInner::from_json_value(fno);
    // fno accepts any non-negative integer in the table and must decode to that same number.
    if (integer && !negative) {
      ASSERT_TRUE(got) << found.description;
      EXPECT_EQ(got.value().fno, u);
    } else {
      ASSERT_FALSE(got) << found.description;
      EXPECT_EQ(got.error().display(), (integer ? "invalid value: " : "invalid type: ") +
                                           found.description + ", expected u64");
    }

    // Both text fields get the same value, but only name also accepts the Unit kind (null).
    for (const char* key : {"ts_rfc3339", "name"}) {
      json text = {{"ck", 1}, {"fno", 1}, {"ts_rfc3339", "t"}};
      text[key] = found.value;
      got = FirehoseCallbackInner::from_json_value(text);
      const bool accepted = found.kind == K::String || (found.kind == K::Unit && key == std::string("name"));
      if (accepted) {
        EXPECT_TRUE(got) << key << " " << found.description;
      } else {
        ASSERT_FALSE(got) << key << " " << found.description;
        EXPECT_EQ(got.error().display(), "invalid type: " + found.description + ", expected a string");
      }
    }
  }
}

}  // namespace
}  // namespace framewire
