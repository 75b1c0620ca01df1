/*
 * Checks JSON text output. append_json_string quotes text, escaping quotes, backslashes and
 * control bytes, copying other bytes as they are and replacing ill-formed UTF-8 with the
 * replacement character. JsonWriter appends objects and arrays to a caller's string and adds
 * commas and colons itself, based on the order of calls.
 */
#include "shared_types/json_writer.hpp"

#include <gtest/gtest.h>
#include <nlohmann/json.hpp>

#include <cstdint>
#include <limits>
#include <string>

namespace st = shared_types;

namespace {

std::string json_quoted(std::string_view text) {
  std::string out;
  st::append_json_string(out, text);
  return out;
}

TEST(JsonString, Escapes) {
  struct Case {
    std::string input;
    std::string json;
  };
  const Case cases[] = {
      {"plain", "\"plain\""},
      {"", "\"\""},
      {"a\"b\\c\nd\x1f", "\"a\\\"b\\\\c\\nd\\u001f\""},
      {"\b\t\n\f\r", "\"\\b\\t\\n\\f\\r\""},
      {std::string("\x00\x01\x0b\x1b", 4), "\"\\u0000\\u0001\\u000b\\u001b\""},
      {"movie/%Y.zmv", "\"movie/%Y.zmv\""},
      {"\x7f", "\"\x7f\""},
      {"\xce\xbcsec", "\"\xce\xbcsec\""},
      {"\xf0\x9f\x98\x80", "\"\xf0\x9f\x98\x80\""},  // four-byte sequence kept
  };
  for (const auto& c : cases) EXPECT_EQ(json_quoted(c.input), c.json);
}

// Plain text is copied eight bytes at a time: every character that needs
// care must be found at every place within and across those blocks.
TEST(JsonString, EscapesAtEveryPlaceInLongPlainText) {
  struct Special {
    std::string in;
    std::string out;
  };
  const Special specials[] = {
      {"\"", "\\\""}, {"\\", "\\\\"}, {"\n", "\\n"}, {std::string(1, '\0'), "\\u0000"},
      {"\x1f", "\\u001f"}, {"\xce\xbc", "\xce\xbc"}, {"\xff", "\xef\xbf\xbd"},
      {"\x7f", "\x7f"}, {" ", " "}, {"~", "~"},
  };
  const std::string plain = "ABCDEFGHIJKLMNOPQRSTUVWXYZabcdefghijklmnopqrstuvwxyz0123456789+/=";
  for (const Special& sp : specials) {
    // Each special is placed at every offset from 0 to 40 with 23 plain characters after it, so it
    // falls at every position within an eight-byte block, on block edges and in a tail shorter
    // than a block.
    for (std::size_t at = 0; at <= 40; ++at) {
      std::string in;
      in.append(plain, 0, at).append(sp.in).append(plain, at, 23);
      std::string expected = "\"";
      expected.append(plain, 0, at).append(sp.out).append(plain, at, 23).append("\"");
      EXPECT_EQ(json_quoted(in), expected) << "at " << at;
    }
  }
}

TEST(JsonString, IllFormedUtf8BecomesReplacementCharacter) {
  const std::string r = "\xef\xbf\xbd";
  struct Case {
    std::string input;
    std::string json;
  };
  // A lead byte whose continuations start correctly but stop short gives one replacement. Bytes
  // that can never begin a valid sequence, such as an overlong or surrogate lead and the
  // continuation bytes after it, give one replacement each.
  const Case cases[] = {
      {"a\xff" "b", "\"a" + r + "b\""},                  // byte never valid
      {"\xce", "\"" + r + "\""},                          // truncated at end
      {"\xce" "a", "\"" + r + "a\""},                     // missing continuation
      {"\xc0\xaf", "\"" + r + r + "\""},                  // overlong lead, stray continuation
      {"\xe0\x80\xaf", "\"" + r + r + r + "\""},          // overlong three-byte form
      {"\xed\xa0\x80", "\"" + r + r + r + "\""},          // surrogate
      {"\xf4\x90\x80\x80", "\"" + r + r + r + r + "\""},  // above U+10FFFF
      {"\xe2\x82" "x", "\"" + r + "x\""},                 // maximal valid prefix is one error
      {"\xf0\x9f\x98", "\"" + r + "\""},
      {"\x80", "\"" + r + "\""},
  };
  for (const auto& c : cases) {
    const std::string json = json_quoted(c.input);
    EXPECT_EQ(json, c.json);
    // nlohmann's accept confirms that each output is valid JSON, which requires valid UTF-8.
    EXPECT_TRUE(nlohmann::json::accept(json)) << json;
  }
}

TEST(JsonWriter, NestsObjectsAndArraysInOrder) {
  // The writer appends after existing text instead of clearing it. int64 min and uint64 max are
  // written exactly, f32(0.1f) prints 0.1 rather than the float's longer expansion, and NaN
  // becomes null.
  std::string out = "prefix:";
  st::JsonWriter w(out);
  w.begin_object();
  w.key("b").boolean(true);
  w.key("f").boolean(false);
  w.key("n").null();
  w.key("s").string("x");
  w.key("i").integer(-7);
  w.key("imin").integer(std::numeric_limits<std::int64_t>::min());
  w.key("u").unsigned_integer(std::numeric_limits<std::uint64_t>::max());
  w.key("f32").f32(0.1f);
  w.key("f64").f64(0.1);
  w.key("nan").f64(std::numeric_limits<double>::quiet_NaN());
  w.key("a").begin_array();
  w.integer(1).begin_object().end_object().begin_array().end_array().string("z");
  w.end_array();
  w.key("o").begin_object().key("k").begin_object().key("deep").integer(0).end_object().end_object();
  w.end_object();
  EXPECT_EQ(out,
            "prefix:{\"b\":true,\"f\":false,\"n\":null,\"s\":\"x\",\"i\":-7,"
            "\"imin\":-9223372036854775808,\"u\":18446744073709551615,\"f32\":0.1,\"f64\":0.1,"
            "\"nan\":null,\"a\":[1,{},[],\"z\"],\"o\":{\"k\":{\"deep\":0}}}");
}

TEST(JsonWriter, KeysAreEscapedToo) {
  std::string out;
  st::JsonWriter w(out);
  w.begin_object().key("a\"b").integer(1).end_object();
  EXPECT_EQ(out, "{\"a\\\"b\":1}");
}

}  // namespace
