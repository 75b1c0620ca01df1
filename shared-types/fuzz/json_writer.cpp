// The JSON writer on arbitrary bytes. The whole input, written as one JSON
// string, is valid JSON whose text is the input itself when that is valid
// UTF-8. The same bytes also drive a writer through a random document; what a
// standard JSON reader finds in the output is exactly what was written, each
// float read back bit for bit at its own width.

#include <fuzzer/FuzzedDataProvider.h>

#include <bit>
#include <charconv>
#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>
#include <string>
#include <vector>

#include <nlohmann/json.hpp>

#include "fuzz/check.hpp"
#include "shared_types/json_writer.hpp"
#include "shared_types/utf8_text.hpp"

namespace st = shared_types;
using json = nlohmann::json;

namespace {

enum class Kind { BeginObject, EndObject, BeginArray, EndArray, Key, Null, Bool, String, Int, Uint, F32, F64 };

struct Event {
  explicit Event(Kind k, std::string t = {}) : kind(k), text(std::move(t)) {}
  Kind kind;
  std::string text;  // keys, strings, and the raw text of numbers read
  std::int64_t i = 0;
  std::uint64_t u = 0;
  float f = 0;
  double d = 0;
  bool b = false;
};

// What a standard reader sees, in order.
class Recorder : public nlohmann::json_sax<json> {
 public:
  std::vector<Event> events;

  bool null() override { return add(Event{Kind::Null}); }
  bool boolean(bool v) override {
    Event e{Kind::Bool};
    e.b = v;
    return add(e);
  }
  bool number_integer(number_integer_t v) override {
    Event e{Kind::Int};
    e.i = v;
    return add(e);
  }
  bool number_unsigned(number_unsigned_t v) override {
    Event e{Kind::Uint};
    e.u = v;
    return add(e);
  }
  bool number_float(number_float_t, const string_t& raw) override { return add(Event{Kind::F64, raw}); }
  bool string(string_t& v) override { return add(Event{Kind::String, v}); }
  bool binary(binary_t&) override { return false; }
  bool start_object(std::size_t) override { return add(Event{Kind::BeginObject}); }
  bool key(string_t& v) override { return add(Event{Kind::Key, v}); }
  bool end_object() override { return add(Event{Kind::EndObject}); }
  bool start_array(std::size_t) override { return add(Event{Kind::BeginArray}); }
  bool end_array() override { return add(Event{Kind::EndArray}); }
  bool parse_error(std::size_t, const std::string&, const nlohmann::detail::exception&) override {
    return false;
  }

 private:
  bool add(Event e) {
    events.push_back(std::move(e));
    return true;
  }
};

template <class T>
bool reads_back(const std::string& raw, T v) {
  T back{};
  const auto r = std::from_chars(raw.data(), raw.data() + raw.size(), back);
  return r.ec == std::errc() && r.ptr == raw.data() + raw.size() && std::memcmp(&back, &v, sizeof v) == 0;
}

// Whether what was read (`got`) is what was written (`want`).
bool same(const Event& want, const Event& got) {
  switch (want.kind) {
    case Kind::Int:
      if (want.i >= 0) return got.kind == Kind::Uint && got.u == static_cast<std::uint64_t>(want.i);
      return got.kind == Kind::Int && got.i == want.i;
    case Kind::Uint:
      return got.kind == Kind::Uint && got.u == want.u;
    case Kind::F32:
      if (!std::isfinite(want.f)) return got.kind == Kind::Null;
      return got.kind == Kind::F64 && reads_back(got.text, want.f);
    case Kind::F64:
      if (!std::isfinite(want.d)) return got.kind == Kind::Null;
      return got.kind == Kind::F64 && reads_back(got.text, want.d);
    case Kind::Key:
    case Kind::String:
      // Ill-formed UTF-8 is replaced; only well-formed text must arrive as is.
      return got.kind == want.kind && (!st::is_valid_utf8(want.text) || got.text == want.text);
    case Kind::Bool:
      return got.kind == Kind::Bool && got.b == want.b;
    default:
      return got.kind == want.kind;
  }
}

// Writes one value at `depth`; containers are filled recursively.
void write_value(FuzzedDataProvider& in, st::JsonWriter& w, std::vector<Event>& want, int depth) {
  const int choice = in.ConsumeIntegralInRange(0, depth < 32 ? 9 : 7);
  Event e{Kind::Null};
  switch (choice) {
    case 0: w.null(); break;
    case 1: e.kind = Kind::Bool; e.b = in.ConsumeBool(); w.boolean(e.b); break;
    case 2: e.kind = Kind::String; e.text = in.ConsumeRandomLengthString(64); w.string(e.text); break;
    case 3: e.kind = Kind::Int; e.i = in.ConsumeIntegral<std::int64_t>(); w.integer(e.i); break;
    case 4: e.kind = Kind::Uint; e.u = in.ConsumeIntegral<std::uint64_t>(); w.unsigned_integer(e.u); break;
    case 5:
      e.kind = Kind::F32;
      e.f = std::bit_cast<float>(in.ConsumeIntegral<std::uint32_t>());
      w.f32(e.f);
      break;
    case 6:
    case 7:
      e.kind = Kind::F64;
      e.d = std::bit_cast<double>(in.ConsumeIntegral<std::uint64_t>());
      w.f64(e.d);
      break;
    case 8: {
      want.push_back(Event{Kind::BeginObject});
      w.begin_object();
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int k = 0; k < n && in.remaining_bytes() > 0; ++k) {
        Event key{Kind::Key, in.ConsumeRandomLengthString(16)};
        w.key(key.text);
        want.push_back(std::move(key));
        write_value(in, w, want, depth + 1);
      }
      w.end_object();
      want.push_back(Event{Kind::EndObject});
      return;
    }
    case 9: {
      want.push_back(Event{Kind::BeginArray});
      w.begin_array();
      const int n = in.ConsumeIntegralInRange(0, 4);
      for (int k = 0; k < n && in.remaining_bytes() > 0; ++k) write_value(in, w, want, depth + 1);
      w.end_array();
      want.push_back(Event{Kind::EndArray});
      return;
    }
  }
  want.push_back(std::move(e));
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const std::uint8_t* data, std::size_t size) {
  // The whole input as one string.
  const std::string input(fuzz::as_text(data, size));
  std::string quoted;
  st::append_json_string(quoted, input);
  for (unsigned char c : quoted) FUZZ_CHECK(c >= 0x20, quoted);
  const json parsed = json::parse(quoted, nullptr, /*allow_exceptions=*/false);
  FUZZ_CHECK(parsed.is_string(), quoted);
  if (st::is_valid_utf8(input)) FUZZ_CHECK(parsed.get_ref<const std::string&>() == input, quoted);

  // A document built from the same bytes.
  FuzzedDataProvider in(data, size);
  std::string out;
  st::JsonWriter w(out);
  std::vector<Event> want;
  write_value(in, w, want, 0);
  Recorder seen;
  FUZZ_CHECK(json::sax_parse(out, &seen), out);
  FUZZ_CHECK(seen.events.size() == want.size(), out);
  for (std::size_t i = 0; i < want.size(); ++i) FUZZ_CHECK(same(want[i], seen.events[i]), out);
  return 0;
}
