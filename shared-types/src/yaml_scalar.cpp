/*
 * Resolves YAML scalar nodes to typed Scalar values and words YAML errors the way json_decode
 * words JSON ones. An explicit tag forces its type and fails if the text does not fit, a non-plain
 * scalar stays a string, and a plain scalar is tried in turn as null, boolean, hex or octal
 * integer, decimal integer and float before falling back to string. describe turns a resolved
 * scalar, sequence or mapping into the found half of a message.
 */
#include "yaml_scalar.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include "shared_types/json_decode.hpp"

namespace shared_types::yaml {

namespace {

// The YAML core schema tags; any other tag leaves the scalar a string.
constexpr std::string_view kTagBool = "tag:yaml.org,2002:bool";
constexpr std::string_view kTagInt = "tag:yaml.org,2002:int";
constexpr std::string_view kTagFloat = "tag:yaml.org,2002:float";
constexpr std::string_view kTagNull = "tag:yaml.org,2002:null";

int digit_value(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'z') return c - 'a' + 10;
  if (c >= 'A' && c <= 'Z') return c - 'A' + 10;
  return 99;
}

// One or more digits of `radix`, without sign; false on any other character
// or when the magnitude exceeds `limit`.
bool parse_magnitude(std::string_view s, unsigned radix, std::uint64_t limit, std::uint64_t& out) {
  if (s.empty()) return false;
  std::uint64_t v = 0;
  for (char c : s) {
    const auto d = static_cast<unsigned>(digit_value(c));
    if (d >= radix) return false;
    // Checks before multiplying that v * radix + d stays within limit: with limit 255 and radix
    // 10, v = 25 allows d = 5, since (255 - 5) / 10 = 25, but d = 6 gives 24 < 25 and fails.
    if (v > (limit - d) / radix) return false;
    v = v * radix + d;
  }
  out = v;
  return true;
}

// An optional "+", then digits.
bool parse_unsigned(std::string_view s, unsigned radix, std::uint64_t& out) {
  if (!s.empty() && s.front() == '+') s.remove_prefix(1);
  return parse_magnitude(s, radix, std::numeric_limits<std::uint64_t>::max(), out);
}

// An optional "+" or "-", then digits, within the signed 64-bit range.
bool parse_signed(std::string_view s, unsigned radix, std::int64_t& out) {
  bool negative = false;
  if (!s.empty() && (s.front() == '+' || s.front() == '-')) {
    negative = s.front() == '-';
    s.remove_prefix(1);
  }
  constexpr std::uint64_t kMax = std::numeric_limits<std::int64_t>::max();
  std::uint64_t m = 0;
  // A negative number may reach 2^63, so -9223372036854775808 parses while 9223372036854775808
  // does not.
  if (!parse_magnitude(s, radix, negative ? kMax + 1 : kMax, m)) return false;
  out = negative ? static_cast<std::int64_t>(0 - m) : static_cast<std::int64_t>(m);
  return true;
}

bool ascii_iequals(std::string_view a, std::string_view b) {
  if (a.size() != b.size()) return false;
  for (std::size_t k = 0; k < a.size(); ++k) {
    char x = a[k], y = b[k];
    if (x >= 'A' && x <= 'Z') x = static_cast<char>(x - 'A' + 'a');
    if (y >= 'A' && y <= 'Z') y = static_cast<char>(y - 'A' + 'a');
    if (x != y) return false;
  }
  return true;
}

bool is_digit(char c) { return c >= '0' && c <= '9'; }

// A decimal floating-point number: optional sign, digits with an optional
// fraction or a fraction alone, optional exponent; or inf, infinity or NaN in
// any case with an optional sign. Too large magnitudes give infinity, too
// small ones zero, as the nearest values.
bool parse_decimal_float(std::string_view s, double& out) {
  bool negative = false;
  std::string_view body = s;
  if (!body.empty() && (body.front() == '+' || body.front() == '-')) {
    negative = body.front() == '-';
    body.remove_prefix(1);
  }
  // Named values are matched in any letter case, so plain inf, Infinity and NaN resolve as floats
  // too; the sign applies to infinity only.
  if (ascii_iequals(body, "inf") || ascii_iequals(body, "infinity")) {
    out = negative ? -std::numeric_limits<double>::infinity() : std::numeric_limits<double>::infinity();
    return true;
  }
  if (ascii_iequals(body, "nan")) {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  // Check the grammar here: from_chars is laxer (it stops at the first bad
  // character) and knows no leading "+".
  std::size_t k = 0;
  std::size_t int_digits = 0, frac_digits = 0;
  while (k < body.size() && is_digit(body[k])) ++k, ++int_digits;
  if (k < body.size() && body[k] == '.') {
    ++k;
    while (k < body.size() && is_digit(body[k])) ++k, ++frac_digits;
  }
  // At least one digit on either side of the point: 5 and .5 pass, a lone point does not.
  if (int_digits + frac_digits == 0) return false;
  const std::size_t mantissa_end = k;
  long long exp10 = 0;
  if (k < body.size() && (body[k] == 'e' || body[k] == 'E')) {
    ++k;
    bool exp_negative = false;
    if (k < body.size() && (body[k] == '+' || body[k] == '-')) exp_negative = body[k++] == '-';
    if (k == body.size()) return false;
    for (; k < body.size(); ++k) {
      if (!is_digit(body[k])) return false;
      // The exponent stops growing at 10^9, far past the double range, so a long exponent cannot
      // overflow exp10 and still marks the value out of range.
      if (exp10 < 1'000'000'000) exp10 = exp10 * 10 + (body[k] - '0');
    }
    if (exp_negative) exp10 = -exp10;
  }
  if (k != body.size()) return false;

  double v = 0.0;
  const auto r = std::from_chars(body.data(), body.data() + body.size(), v, std::chars_format::general);
  if (r.ec == std::errc::result_out_of_range) {
    // The value is beyond the double range on one side: find which from the
    // decimal exponent of its leading significant digit.
    long long lead = exp10;
    std::size_t first = 0;
    while (first < mantissa_end && (body[first] == '0' || body[first] == '.')) ++first;
    // For 1e400, first is 0 with one integer digit, so lead = 400 + 1 = 401 and the result is
    // infinity; for 0.0001e-400, first stops at the 1, so lead = -400 - (5 - 1) = -404 and the
    // result is zero.
    if (first < int_digits) {
      lead += static_cast<long long>(int_digits - first);
    } else {
      lead -= static_cast<long long>(first - int_digits);  // counts the '.' once
    }
    v = lead > 0 ? std::numeric_limits<double>::infinity() : 0.0;
  } else if (r.ec != std::errc() || r.ptr != body.data() + body.size()) {
    return false;
  }
  out = negative ? -v : v;
  return true;
}

// Rules 8 to 11 of plain scalar resolution: the YAML spellings of infinity
// and NaN, then a decimal float.
bool parse_float(std::string_view s, double& out) {
  std::string_view unsigned_part = s;
  while (!unsigned_part.empty() && unsigned_part.front() == '+') unsigned_part.remove_prefix(1);
  // The positive forms may carry leading plus signs, e.g. +.inf; negative infinity and NaN are
  // matched on the whole text, so +.nan goes to the decimal parser, which rejects it.
  if (unsigned_part == ".inf" || unsigned_part == ".Inf" || unsigned_part == ".INF") {
    out = std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == "-.inf" || s == "-.Inf" || s == "-.INF") {
    out = -std::numeric_limits<double>::infinity();
    return true;
  }
  if (s == ".nan" || s == ".NaN" || s == ".NAN") {
    out = std::numeric_limits<double>::quiet_NaN();
    return true;
  }
  return parse_decimal_float(s, out);
}

Scalar make(Scalar::Kind kind, std::string_view text) {
  Scalar s;
  s.kind = kind;
  s.text = text;
  return s;
}

Scalar resolve_plain(std::string_view v) {
  Scalar s = make(Scalar::Kind::String, v);
  // Only the lowercase spellings null, true and false are recognised here; Null or TRUE stay
  // strings.
  if (v.empty() || v == "~" || v == "null") {
    s.kind = Scalar::Kind::Null;
  } else if (v == "true" || v == "false") {
    s.kind = Scalar::Kind::Bool;
    s.boolean = v == "true";
  } else if ((v.starts_with("0x") && parse_unsigned(v.substr(2), 16, s.u)) ||
             (v.starts_with("0o") && parse_unsigned(v.substr(2), 8, s.u))) {
    s.kind = Scalar::Kind::Unsigned;
  } else if ((v.starts_with("0x") && parse_signed(v.substr(2), 16, s.i)) ||
             (v.starts_with("0o") && parse_signed(v.substr(2), 8, s.i))) {
    s.kind = Scalar::Kind::Signed;
  } else if (parse_unsigned(v, 10, s.u)) {
    s.kind = Scalar::Kind::Unsigned;
  } else if (parse_signed(v, 10, s.i)) {
    s.kind = Scalar::Kind::Signed;
  } else if (parse_float(v, s.f)) {
    s.kind = Scalar::Kind::Float;
  }
  return s;
}

std::string invalid_value(std::string_view text, std::string_view expected) {
  return json_decode::invalid_value(json_decode::describe_string(text), expected);
}

}  // namespace

errors::Result<Scalar, std::string> resolve(const Node& node) {
  const std::string_view v = node.text;
  if (!node.tag.empty()) {
    Scalar s = make(Scalar::Kind::String, v);
    if (node.tag == kTagBool) {
      if (v != "true" && v != "false") return errors::fail(invalid_value(v, "a boolean"));
      s.kind = Scalar::Kind::Bool;
      s.boolean = v == "true";
    } else if (node.tag == kTagInt) {
      // The int tag takes decimal text within the signed 64-bit range only: 0x10 or 2^63 fail
      // here.
      if (!parse_signed(v, 10, s.i)) return errors::fail(invalid_value(v, "an integer"));
      s.kind = Scalar::Kind::Signed;
    } else if (node.tag == kTagFloat) {
      if (!parse_float(v, s.f)) return errors::fail(invalid_value(v, "a float"));
      s.kind = Scalar::Kind::Float;
    } else if (node.tag == kTagNull) {
      // Unlike a plain scalar, empty text is rejected under the null tag.
      if (v != "~" && v != "null") return errors::fail(invalid_value(v, "null"));
      s.kind = Scalar::Kind::Null;
    }
    return s;
  }
  // Any non-plain style keeps the scalar a string, so a quoted 123 stays text.
  if (node.style != ScalarStyle::Plain) return make(Scalar::Kind::String, v);
  return resolve_plain(v);
}

std::string describe(const Scalar& s) {
  switch (s.kind) {
    case Scalar::Kind::Null: return std::string(json_decode::kUnitValue);
    case Scalar::Kind::Bool: return json_decode::describe_bool(s.boolean);
    case Scalar::Kind::Unsigned: return json_decode::describe_integer(s.u);
    case Scalar::Kind::Signed: return json_decode::describe_integer(s.i);
    case Scalar::Kind::Float: return json_decode::describe_float(s.f);
    case Scalar::Kind::String: return json_decode::describe_string(s.text);
  }
  return {};
}

errors::Result<std::string, std::string> describe(const Node& node) {
  switch (node.kind) {
    case NodeKind::Sequence:
      return std::string(json_decode::kSequence);
    case NodeKind::Mapping:
      return std::string(json_decode::kMap);
    case NodeKind::Scalar:
      break;
  }
  // A scalar is resolved first, so a tagged scalar that does not fit its tag yields that resolve
  // error instead of a description.
  const Scalar s = ORLUND_TRY(resolve(node));
  return describe(s);
}

}  // namespace shared_types::yaml
