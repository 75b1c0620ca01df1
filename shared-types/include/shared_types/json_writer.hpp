#pragma once
// A single-pass compact JSON writer appending to a string: no document tree,
// no spaces, members in the order they are written.
//
// Strings are escaped the way the page and stored files expect: quotation
// mark and backslash with a backslash, \b \t \n \f \r by letter, other
// controls as \u00xx, everything else (solidus, DEL, non-ASCII) as is. Text
// that is not valid UTF-8 still gives valid JSON: each ill-formed sequence
// becomes U+FFFD.

#include <cstdint>
#include <string>
#include <string_view>

namespace shared_types {

// Appends `text` as a quoted, escaped JSON string.
void append_json_string(std::string& out, std::string_view text);

class JsonWriter {
 public:
  explicit JsonWriter(std::string& out) : out_(out) {}

  JsonWriter& begin_object();
  JsonWriter& end_object();
  JsonWriter& begin_array();
  JsonWriter& end_array();
  // The member name; the next call writes its value.
  JsonWriter& key(std::string_view name);

  JsonWriter& null();
  JsonWriter& boolean(bool v);
  JsonWriter& string(std::string_view v);
  JsonWriter& integer(std::int64_t v);
  JsonWriter& unsigned_integer(std::uint64_t v);
  // Floats at their own width; NaN and infinities become null.
  JsonWriter& f32(float v);
  JsonWriter& f64(double v);

  std::string& buffer() { return out_; }

 private:
  void separate();
  JsonWriter& open(char bracket);
  JsonWriter& close(char bracket);
  JsonWriter& finish() {
    need_comma_ = true;
    return *this;
  }

  std::string& out_;
  // True after a complete value, so the next value or key needs a comma.
  bool need_comma_ = false;
};

}  // namespace shared_types
