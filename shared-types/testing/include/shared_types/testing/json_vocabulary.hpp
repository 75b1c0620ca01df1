#pragma once
// The found-value descriptions every JSON decoder's error texts are built
// from, as one table: a decoder's tests run it through their own decoder and
// expect "invalid type: " + description + ", expected " + what they expect,
// for each kind their decoder does not accept.

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

namespace shared_types::testing {

struct FoundValue {
  enum class Kind { Unit, Bool, Integer, Float, String, Sequence, Map };
  Kind kind;
  nlohmann::json value;
  std::string description;
};

inline std::vector<FoundValue> found_values() {
  using K = FoundValue::Kind;
  using nlohmann::json;
  const double inf = std::numeric_limits<double>::infinity();
  return {
      {K::Unit, nullptr, "unit value"},
      {K::Bool, true, "boolean `true`"},
      {K::Bool, false, "boolean `false`"},
      {K::Integer, 5, "integer `5`"},
      {K::Integer, -5, "integer `-5`"},
      {K::Integer, json::parse("18446744073709551615"), "integer `18446744073709551615`"},
      {K::Integer, json::parse("-9223372036854775808"), "integer `-9223372036854775808`"},
      // Integral floats lose the ".0" of their debug form.
      {K::Float, json::parse("5.0"), "floating point `5`"},
      {K::Float, json::parse("-0.0"), "floating point `-0`"},
      {K::Float, json::parse("1e21"), "floating point `1000000000000000000000`"},
      {K::Float, 1.5, "floating point `1.5`"},
      {K::Float, json::parse("1e-7"), "floating point `0.0000001`"},
      {K::Float, json::parse("0.1"), "floating point `0.1`"},
      {K::Float, inf, "floating point `inf`"},
      {K::Float, -inf, "floating point `-inf`"},
      {K::Float, std::nan(""), "floating point `NaN`"},
      {K::String, "x", R"(string "x")"},
      {K::String, "", R"(string "")"},
      {K::String, "it's \"q\" a\\b\t\n\x01 μ", R"(string "it's \"q\" a\\b\t\n\u{1} μ")"},
      {K::Sequence, json::array(), "sequence"},
      {K::Sequence, json::array({1, "a"}), "sequence"},
      {K::Map, json::object(), "map"},
      {K::Map, json::object({{"a", 1}}), "map"},
  };
}

}  // namespace shared_types::testing
