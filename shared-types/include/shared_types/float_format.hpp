#pragma once
// The one float formatter behind every JSON and YAML text the program writes.
//
// Digits come from Grisu2 run at the value's own width: a 32-bit float uses
// 32-bit significands and its own rounding boundaries, so 0.1f prints as 0.1
// rather than the digits of its 64-bit widening. The digits read back as the
// same value and are nearly always the shortest such string. The standard
// library's shortest form differs for about 1% of 32-bit values and a quarter
// of widened ones, and the exact texts are fixed, so the algorithm is ours.

#include <array>
#include <string>
#include <string_view>

namespace shared_types {

// value = digits × 10^exponent, `digits` holding `length` ASCII digits
// without leading zeros.
struct DecimalDigits {
  std::array<char, 20> digits{};
  int length = 0;
  int exponent = 0;

  std::string_view view() const { return {digits.data(), static_cast<std::size_t>(length)}; }
};

// Grisu2 digits of |value|. `value` must be finite and non-zero.
DecimalDigits grisu2_digits(float value);
DecimalDigits grisu2_digits(double value);

// Lays out digits × 10^exponent (without sign): plain notation with ".0" for
// integral values, exponent form below 1e-6 and from 1e21 up.
void append_decimal_layout(std::string& out, const DecimalDigits& d);

// JSON number forms; NaN and infinities are written as null.
void append_json_float(std::string& out, float value);
void append_json_double(std::string& out, double value);
std::string format_float_json(float value);
std::string format_double_json(double value);

// YAML scalar forms; NaN and infinities are written .nan, .inf and -.inf.
// A 32-bit float is widened to 64 bits first, so its YAML digits are those of
// the widened value (0.01f gives 0.009999999776482582).
void append_yaml_double(std::string& out, double value);
void append_yaml_float(std::string& out, float value);
std::string format_double_yaml(double value);
std::string format_float_yaml(float value);

}  // namespace shared_types
