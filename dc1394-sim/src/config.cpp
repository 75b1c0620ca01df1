/*
 * Builds the simulated cameras' settings from ORLUND_SIM_* environment variables and keeps only
 * the first error met. read_config gives each camera defaults and then overrides its fields
 * through camera_env, where a per-camera variable wins over the shared one. Numbers go through
 * Reader, which takes a symbolic name or an unsigned integer and does nothing once an error is
 * stored. The ORLUND_SIM_FAIL and ORLUND_SIM_NULL fault lists are read after the cameras, and
 * null_requested matches a call against the null list.
 */
#include "config.hpp"

#include <cctype>
#include <cerrno>
#include <cstdlib>
#include <limits>
#include <cstring>
#include <map>

namespace dc1394_sim {
namespace {

const char* env(const std::string& name) { return std::getenv(name.c_str()); }

// A per-camera value: ORLUND_SIM_CAM<i>_<KEY> wins over ORLUND_SIM_<KEY>.
const char* camera_env(unsigned index, const char* key) {
  if (const char* v = env("ORLUND_SIM_CAM" + std::to_string(index) + "_" + key)) return v;
  return env(std::string("ORLUND_SIM_") + key);
}

std::optional<std::uint64_t> parse_u64(const char* text) {
  // A leading '-' is refused because strtoull would accept it and negate the value. Base 0 lets
  // "0x10" read as 16 and "010" as 8.
  if (text == nullptr || *text == '\0' || *text == '-') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  unsigned long long v = std::strtoull(text, &end, 0);
  // A nonzero errno (overflow) or any trailing text, as in "12abc", makes the value unreadable.
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// Signed, for the negative libdc1394 error codes; the base rules are the same as parse_u64's.
std::optional<std::int64_t> parse_i64(const char* text) {
  if (text == nullptr || *text == '\0') return std::nullopt;
  char* end = nullptr;
  errno = 0;
  long long v = std::strtoll(text, &end, 0);
  if (errno != 0 || *end != '\0') return std::nullopt;
  return v;
}

// "\xNN" is one raw byte and "\\" one backslash, so that a name can hold
// bytes that are not valid UTF-8.
std::optional<std::string> unescape(const char* text) {
  // Any other backslash sequence, including a lone backslash at the end or "\x" with fewer than
  // two hex digits, makes the whole value unreadable. Two hex digits give one byte, so "\xff" is
  // byte 255.
  std::string out;
  for (const char* p = text; *p != '\0'; ++p) {
    if (*p != '\\') {
      out += *p;
      continue;
    }
    if (p[1] == '\\') {
      out += '\\';
      ++p;
    } else if (p[1] == 'x' && std::isxdigit(static_cast<unsigned char>(p[2])) &&
               std::isxdigit(static_cast<unsigned char>(p[3]))) {
      char hex[3] = {p[2], p[3], '\0'};
      out += static_cast<char>(std::strtoul(hex, nullptr, 16));
      p += 3;
    } else {
      return std::nullopt;
    }
  }
  return out;
}

// One table serves every numeric field, so any name is accepted anywhere: WIDTH=RGGB reads as 512.
// BYTE_ORDER uses "big" and "little".
const std::map<std::string, std::uint32_t> named_values = {
    {"MONO8", 352},  {"YUV411", 353}, {"YUV422", 354}, {"YUV444", 355}, {"RGB8", 356},
    {"MONO16", 357}, {"RGB16", 358},  {"MONO16S", 359}, {"RGB16S", 360}, {"RAW8", 361},
    {"RAW16", 362},  {"RGGB", 512},   {"GBRG", 513},   {"GRBG", 514},   {"BGGR", 515},
    {"MANUAL", 736}, {"AUTO", 737},   {"ONE_PUSH_AUTO", 738}, {"FORMAT7_0", 88},
    {"OFF", 0},      {"ON", 1},       {"big", 0},      {"little", 1},
};

class Reader {
 public:
  explicit Reader(std::string& error) : error_(error) {}
  bool ok() const { return error_.empty(); }

  template <class T>
  void number(const char* text, const std::string& name, T& out) {
    if (text == nullptr || !ok()) return;
    // A named value skips the range check below.
    if (auto it = named_values.find(text); it != named_values.end()) {
      out = static_cast<T>(it->second);
      return;
    }
    auto v = parse_u64(text);
    // The bound is the field's own type: "4294967296" fails for a 32-bit field, and "2" fails for
    // the bool byte-order field.
    if (!v || *v > static_cast<std::uint64_t>(std::numeric_limits<T>::max())) {
      error_ = "cannot read " + name + "=" + text;
      return;
    }
    out = static_cast<T>(*v);
  }

  // Only the first message is kept; later failures leave it unchanged.
  void fail(const std::string& message) {
    if (ok()) error_ = message;
  }

 private:
  std::string& error_;
};

// Empty items are dropped, so "a,,b" gives two parts, and a null text gives none.
std::vector<std::string> split(const char* text, char sep) {
  std::vector<std::string> parts;
  if (text == nullptr) return parts;
  std::string cur;
  for (const char* p = text;; ++p) {
    if (*p == sep || *p == '\0') {
      if (!cur.empty()) parts.push_back(cur);
      cur.clear();
      if (*p == '\0') break;
    } else {
      cur += *p;
    }
  }
  return parts;
}

// "name" or "name@n".
bool split_nth(const std::string& item, std::string& name, std::uint64_t& nth) {
  // nth 0 means "every call". "name@0", "name@" and an empty name are refused.
  auto at = item.find('@');
  name = item.substr(0, at);
  nth = 0;
  if (at == std::string::npos) return !name.empty();
  auto v = parse_u64(item.substr(at + 1).c_str());
  if (!v || *v == 0) return false;
  nth = *v;
  return !name.empty();
}

void read_feature(Reader& r, unsigned i, const char* prefix, FeatureConfig& f) {
  std::string p(prefix);
  r.number(camera_env(i, (p + "_MIN").c_str()), p + "_MIN", f.min);
  r.number(camera_env(i, (p + "_MAX").c_str()), p + "_MAX", f.max);
  r.number(camera_env(i, p.c_str()), p, f.value);
  r.number(camera_env(i, (p + "_MODE").c_str()), p + "_MODE", f.mode);
  // Checked after reading, so a default bound counts against a bound that was set. The value
  // itself is not compared with the bounds.
  if (f.min > f.max) r.fail(p + "_MIN is above " + p + "_MAX");
  if (f.mode > 1023) r.fail(p + "_MODE above 1023 does not fit dc1394feature_mode_t");
}

}  // namespace

std::optional<Config> read_config(std::string& error) {
  // Cleared first because Reader treats an empty string as "no error yet".
  error.clear();
  Reader r(error);
  Config c;
  // Defaults to one camera; 0 is accepted and gives no cameras.
  unsigned count = 1;
  r.number(env("ORLUND_SIM_CAMERAS"), "ORLUND_SIM_CAMERAS", count);
  if (count > 64) r.fail("ORLUND_SIM_CAMERAS above 64");
  // Stops at the first failing camera; its partial settings are never stored.
  for (unsigned i = 0; r.ok() && i < count; ++i) {
    CameraConfig cam;
    cam.vendor = "Orlund Sim";
    cam.model = "Spot Camera " + std::to_string(i);
    // Camera i defaults to the base GUID plus i + 1, so each camera's default is distinct.
    cam.guid = 0x0814436100000000ull + i + 1;
    // Vendor and model go through unescape, not Reader, so the symbolic names do not apply to
    // them.
    for (auto [key, field] : {std::pair{"VENDOR", &cam.vendor}, std::pair{"MODEL", &cam.model}}) {
      if (const char* v = camera_env(i, key)) {
        auto text = unescape(v);
        if (!text) r.fail(std::string("cannot read escapes in ORLUND_SIM_") + key);
        else *field = *text;
      }
    }
    r.number(camera_env(i, "GUID"), "GUID", cam.guid);
    r.number(camera_env(i, "UNIT"), "UNIT", cam.unit);
    r.number(camera_env(i, "WIDTH"), "WIDTH", cam.width);
    r.number(camera_env(i, "HEIGHT"), "HEIGHT", cam.height);
    r.number(camera_env(i, "CODING"), "CODING", cam.coding);
    r.number(camera_env(i, "FILTER"), "FILTER", cam.filter);
    r.number(camera_env(i, "BYTE_ORDER"), "BYTE_ORDER", cam.little_endian);
    r.number(camera_env(i, "PADDING"), "PADDING", cam.padding);
    r.number(camera_env(i, "TAIL_BYTES"), "TAIL_BYTES", cam.tail_bytes);
    r.number(camera_env(i, "SHORT_BY"), "SHORT_BY", cam.short_by);
    r.number(camera_env(i, "SHORT_FROM"), "SHORT_FROM", cam.short_from);
    r.number(camera_env(i, "PACKET_SIZE"), "PACKET_SIZE", cam.packet_size);
    r.number(camera_env(i, "MODE"), "MODE", cam.mode);
    r.number(camera_env(i, "SEED"), "SEED", cam.seed);
    r.number(camera_env(i, "SPOTS"), "SPOTS", cam.spots);
    r.number(camera_env(i, "TRIGGER_POWER"), "TRIGGER_POWER", cam.trigger_power);
    if (const char* v = camera_env(i, "FPS")) {
      char* end = nullptr;
      cam.fps = std::strtod(v, &end);
      // The negated range test also refuses NaN. An empty value parses as 0 and fails the range.
      if (*end != '\0' || !(cam.fps > 0 && cam.fps <= 1000000)) r.fail(std::string("cannot read FPS=") + v);
    }
    if (const char* v = camera_env(i, "STALL_AFTER")) {
      std::uint64_t n = 0;
      // Assigned only when the variable is present, so an unset STALL_AFTER leaves the field at
      // its default.
      r.number(v, "STALL_AFTER", n);
      cam.stall_after = n;
    }
    if (const char* v = camera_env(i, "REFUSE_FORMAT7_0")) {
      auto code = parse_i64(v);
      // Only -1..-39 are accepted, the same range as the ORLUND_SIM_FAIL codes.
      if (!code || *code >= 0 || *code < -39) r.fail(std::string("cannot read REFUSE_FORMAT7_0=") + v);
      else cam.refuse_format7_0 = static_cast<std::int32_t>(*code);
    }
    if (const char* v = camera_env(i, "CODINGS")) {
      for (const auto& item : split(v, ',')) {
        std::uint32_t coding = 0;
        // An unreadable item is still appended, but the stored error makes read_config return
        // nullopt.
        r.number(item.c_str(), "CODINGS", coding);
        cam.codings.push_back(coding);
      }
    }
    // Without a CODINGS list, the camera offers just its single CODING.
    if (cam.codings.empty()) cam.codings.push_back(cam.coding);
    // libdc1394's enums can hold only these values; a larger one would be
    // undefined behaviour in the caller before it could refuse it.
    if (cam.coding > 511) r.fail("CODING above 511 does not fit dc1394color_coding_t");
    for (auto coding : cam.codings) {
      if (coding > 511) r.fail("CODINGS above 511 do not fit dc1394color_coding_t");
    }
    if (cam.filter > 1023) r.fail("FILTER above 1023 does not fit dc1394color_filter_t");
    if (cam.mode > 127) r.fail("MODE above 127 does not fit dc1394video_mode_t");
    // Each dimension must lie in 1..16384; zero is refused.
    if (cam.width == 0 || cam.height == 0 || cam.width > 16384 || cam.height > 16384)
      r.fail("WIDTH and HEIGHT must be 1..16384");
    read_feature(r, i, "GAIN", cam.gain);
    read_feature(r, i, "SHUTTER", cam.shutter);
    c.cameras.push_back(std::move(cam));
  }
  // For example, "f=-5@3" gives function "f", code -5 and nth 3. An item without '=' leaves rest
  // empty and is refused.
  for (const auto& item : split(env("ORLUND_SIM_FAIL"), ',')) {
    // function=code or function=code@n
    auto eq = item.find('=');
    Fault f;
    std::string rest = eq == std::string::npos ? "" : item.substr(eq + 1);
    std::string code_text;
    f.function = item.substr(0, eq);
    if (!split_nth(rest, code_text, f.nth)) {
      r.fail("cannot read ORLUND_SIM_FAIL item " + item);
      // A refused item is not appended; reading goes on so that every item is still parsed.
      continue;
    }
    auto code = parse_i64(code_text.c_str());
    if (!code || *code >= 0 || *code < -39) {
      r.fail("ORLUND_SIM_FAIL needs a libdc1394 error code (-1..-39): " + item);
      continue;
    }
    f.code = static_cast<std::int32_t>(*code);
    c.failures.push_back(f);
  }
  for (const auto& item : split(env("ORLUND_SIM_NULL"), ',')) {
    NullFault f;
    // An unreadable item is still appended, but the stored error discards the whole config.
    if (!split_nth(item, f.function, f.nth)) r.fail("cannot read ORLUND_SIM_NULL item " + item);
    c.nulls.push_back(f);
  }
  if (const char* v = env("ORLUND_SIM_CALL_LOG")) c.call_log = v;
  // Any error discards everything read; the error string holds the first message.
  if (!r.ok()) return std::nullopt;
  return c;
}

bool null_requested(const std::vector<NullFault>& nulls, const std::string& function, std::uint64_t nth) {
  for (const auto& n : nulls) {
    // An entry with nth 0 matches every call. Otherwise it matches only the call with that count,
    // so "f@2" matches nth 2 alone.
    if (n.function == function && (n.nth == 0 || n.nth == nth)) return true;
  }
  return false;
}

}  // namespace dc1394_sim
