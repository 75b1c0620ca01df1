// The YAML form of the detection configuration: a hand-made writer (the text
// is fixed to the byte) and a reader that converts the first document's tree.

#include <array>
#include <cmath>
#include <functional>
#include <limits>
#include <optional>
#include <span>
#include <string>

#include "shared_types/float_format.hpp"
#include "shared_types/im_pt_detect_cfg.hpp"
#include "shared_types/json_decode.hpp"
#include "yaml_scalar.hpp"
#include "yaml_tree.hpp"

namespace shared_types {

// ---------------------------------------------------------------- writing

std::string ImPtDetectCfg::to_yaml_string() const {
  // The text starts with the document marker, and each field goes on its own line as "name:
  // value", e.g. "---\ndo_update_background_model: true\npolarity: DetectLight"; no trailing
  // newline is added.
  std::string out = "---";
  // Starts a line and returns the whole text, so the caller appends the value after the colon; a
  // nested name carries its own indent, as for the circle below.
  auto line = [&out](std::string_view name) -> std::string& {
    out += '\n';
    out += name;
    out += ':';
    return out;
  };
  auto boolean = [&](std::string_view name, bool v) { line(name) += v ? " true" : " false"; };
  auto integer = [&](std::string_view name, long v) { line(name).append(" ").append(std::to_string(v)); };
  // append_yaml_float writes NaN as .nan and infinities as .inf or -.inf, and other values in the
  // JSON layout, e.g. 0.5 as 0.5 and 2 as 2.0.
  auto f32 = [&](std::string_view name, float v) {
    line(name) += ' ';
    append_yaml_float(out, v);
  };

  boolean("do_update_background_model", do_update_background_model);
  line("polarity").append(" ").append(variant_name(polarity));
  f32("alpha", alpha);
  f32("n_sigma", n_sigma);
  integer("bright_non_gaussian_cutoff", bright_non_gaussian_cutoff);
  integer("bright_non_gaussian_replacement", bright_non_gaussian_replacement);
  integer("bg_update_interval", bg_update_interval);
  integer("diff_threshold", diff_threshold);
  f32("threshold_fraction", threshold_fraction);
  boolean("use_cmp", use_cmp);
  integer("max_num_points", max_num_points);
  integer("feature_window_size", feature_window_size);
  f32("clear_fraction", clear_fraction);
  integer("despeckle_threshold", despeckle_threshold);
  // A circle is a block mapping two levels deep: "valid_region:", then "  Circle:", then each
  // field indented four spaces; otherwise the line holds the bare scalar Everything.
  if (const CircleParams* c = valid_region.circle()) {
    line("valid_region");
    line("  Circle");
    integer("    center_x", c->center_x);
    integer("    center_y", c->center_y);
    integer("    radius", c->radius);
  } else {
    line("valid_region") += " Everything";
  }
  return out;
}

// ---------------------------------------------------------------- reading

namespace {

using yaml::Node;
using yaml::NodeKind;
using yaml::Scalar;

// Position is the field number: the switch in config() dispatches on it, a sequence form must list
// its values in this order, and an unsigned mapping key selects by it.
constexpr std::array<std::string_view, 15> kCfgFields{
    "do_update_background_model",
    "polarity",
    "alpha",
    "n_sigma",
    "bright_non_gaussian_cutoff",
    "bright_non_gaussian_replacement",
    "bg_update_interval",
    "diff_threshold",
    "threshold_fraction",
    "use_cmp",
    "max_num_points",
    "feature_window_size",
    "clear_fraction",
    "despeckle_threshold",
    "valid_region",
};
constexpr std::array<std::string_view, 3> kCircleFields{"center_x", "center_y", "radius"};
constexpr std::array<std::string_view, 3> kPolarityNames{"DetectLight", "DetectDark", "DetectAbsDiff"};
constexpr std::array<std::string_view, 2> kShapeNames{"Everything", "Circle"};

template <class T>
using Result = errors::Result<T, YamlError>;

using json_decode::invalid_length;
using json_decode::invalid_type;
using json_decode::invalid_value;
using json_decode::kMap;
using json_decode::kSequence;
using json_decode::unknown_variant;

// Only called for nodes already known not to be scalars, so anything but a sequence is a mapping.
std::string_view kind_name(const Node& n) { return n.kind == NodeKind::Sequence ? kSequence : kMap; }

// Keys are joined with dots, e.g. "valid_region" and "Circle" give "valid_region.Circle"; at the
// top the key stands alone.
std::string entry_path(const std::string& path, std::string_view key) {
  return path.empty() ? std::string(key) : path + "." + std::string(key);
}
// The index goes in brackets, with "." standing for the top-level node, e.g. ".[3]" or
// "valid_region.Circle[0]".
std::string element_path(const std::string& path, std::size_t i) {
  return (path.empty() ? std::string(".") : path) + "[" + std::to_string(i) + "]";
}

// One enumeration as the reader sees it.
struct EnumSpec {
  std::string_view name;
  std::span<const std::string_view> variants;
  std::size_t payload_variant;  // the index of the one variant with a payload, or variants.size()
};
// ContrastPolarity has no payload variant, so its marker equals the name count; for Shape only
// Circle, at position 1, carries fields.
constexpr EnumSpec kPolarity{"ContrastPolarity", kPolarityNames, kPolarityNames.size()};
constexpr EnumSpec kShape{"Shape", kShapeNames, 1};

// The chosen variant; for the payload variant also its value and path.
struct Variant {
  std::size_t index = 0;
  const Node* payload = nullptr;
  std::string payload_path;
};

// Converts a parsed YAML tree into the configuration and reports each failure as one YamlError
// with the node's path and position; it keeps a reference to the root, so the tree must outlive
// it.
class Converter {
 public:
  explicit Converter(const Node& root) : root_(root) {}

  Result<ImPtDetectCfg> config() {
    ImPtDetectCfg cfg;
    // Maps a field number to its member and expected type; for integers the accepted range comes
    // from the member's own type, and the text only names the type in messages.
    auto field = [&](std::size_t i, const Node& n, const std::string& p) -> Result<void> {
      switch (i) {
        case 0: return boolean(n, p, cfg.do_update_background_model);
        case 1: return polarity(n, p, cfg.polarity);
        case 2: return f32(n, p, cfg.alpha);
        case 3: return f32(n, p, cfg.n_sigma);
        case 4: return integer(n, p, "u8", cfg.bright_non_gaussian_cutoff);
        case 5: return integer(n, p, "u8", cfg.bright_non_gaussian_replacement);
        case 6: return integer(n, p, "u16", cfg.bg_update_interval);
        case 7: return integer(n, p, "u8", cfg.diff_threshold);
        case 8: return f32(n, p, cfg.threshold_fraction);
        case 9: return boolean(n, p, cfg.use_cmp);
        case 10: return integer(n, p, "u16", cfg.max_num_points);
        case 11: return integer(n, p, "u16", cfg.feature_window_size);
        case 12: return f32(n, p, cfg.clear_fraction);
        case 13: return integer(n, p, "u8", cfg.despeckle_threshold);
        default: return shape(n, p, cfg.valid_region);
      }
    };
    // Every field must be given, so each member of the returned `cfg` comes from the text.
    ORLUND_TRY(structure(root_, "", "ImPtDetectCfg", kCfgFields, field));
    return cfg;
  }

 private:
  using FieldReader = std::function<Result<void>(std::size_t, const Node&, const std::string&)>;

  // The message with the node's path in front (unless it is the top-level
  // node's) and the node's position after it.
  static YamlError at(const Node& n, const std::string& path, const std::string& message) {
    // E.g. "alpha: <message><position>" for a field; errors about the root carry no path prefix.
    return YamlError((path.empty() ? std::string() : path + ": ") + message + yaml::position_suffix(n.position));
  }
  // Reports against the root node with an empty path, whichever node is being read; variant() uses
  // it for mapping-shape errors.
  YamlError at_top(const std::string& message) const { return at(root_, "", message); }

  // yaml::resolve decides the scalar's kind (bool, unsigned, signed, float, string or null); its
  // error text gets the node's path and position.
  static Result<Scalar> scalar(const Node& n, const std::string& path) {
    auto s = yaml::resolve(n);
    if (!s) return errors::fail(at(n, path, s.error()));
    return *s;
  }
  static Result<std::string> description(const Node& n, const std::string& path) {
    auto d = yaml::describe(n);
    if (!d) return errors::fail(at(n, path, d.error()));
    return *d;
  }
  // Resolves a scalar; a collection fails as the wrong type for `expected`.
  static Result<Scalar> scalar_for(const Node& n, const std::string& path, std::string_view expected) {
    if (n.kind != NodeKind::Scalar) {
      return errors::fail(at(n, path, invalid_type(kind_name(n), expected)));
    }
    return scalar(n, path);
  }

  // Only a Bool scalar passes; numbers, strings and null fail as the wrong type and leave `out`
  // untouched.
  static Result<void> boolean(const Node& n, const std::string& path, bool& out) {
    const Scalar s = ORLUND_TRY(scalar_for(n, path, "a boolean"));
    if (s.kind != Scalar::Kind::Bool) return errors::fail(at(n, path, invalid_type(yaml::describe(s), "a boolean")));
    out = s.boolean;
    return {};
  }

  template <class T>
  static Result<void> integer(const Node& n, const std::string& path, std::string_view expected, T& out) {
    const Scalar s = ORLUND_TRY(scalar_for(n, path, expected));
    // Unsigned values are checked against the member type's maximum, signed ones against its
    // minimum and maximum, and `out` is written only when in range. E.g. 300 into a std::uint8_t
    // member fails as an invalid value, as does -1 into any unsigned member, while 3.0 fails as
    // the wrong type.
    bool in_range = false;
    if (s.kind == Scalar::Kind::Unsigned) {
      in_range = s.u <= static_cast<std::uint64_t>(std::numeric_limits<T>::max());
      if (in_range) out = static_cast<T>(s.u);
    } else if (s.kind == Scalar::Kind::Signed) {
      in_range = s.i >= std::numeric_limits<T>::min() && s.i <= std::numeric_limits<T>::max();
      if (in_range) out = static_cast<T>(s.i);
    } else {
      return errors::fail(at(n, path, invalid_type(yaml::describe(s), expected)));
    }
    if (!in_range) return errors::fail(at(n, path, invalid_value(yaml::describe(s), expected)));
    return {};
  }

  // Integers are accepted and converted, e.g. 2 becomes 2.0f; a double is narrowed to float, so
  // precision beyond float's is lost.
  static Result<void> f32(const Node& n, const std::string& path, float& out) {
    const Scalar s = ORLUND_TRY(scalar_for(n, path, "f32"));
    switch (s.kind) {
      case Scalar::Kind::Unsigned: out = static_cast<float>(s.u); return {};
      case Scalar::Kind::Signed: out = static_cast<float>(s.i); return {};
      case Scalar::Kind::Float: out = static_cast<float>(s.f); return {};
      default: return errors::fail(at(n, path, invalid_type(yaml::describe(s), "f32")));
    }
  }

  // A struct as a mapping of its fields (by name or position number) or as a
  // sequence of all of them in order.
  template <std::size_t N>
  Result<void> structure(const Node& n, const std::string& path, std::string_view name,
                         const std::array<std::string_view, N>& fields, const FieldReader& read) const {
    // Sequence form: elements are read in field order before the length is checked, so a bad
    // element is reported ahead of a wrong count; too few and too many elements give different
    // messages.
    if (n.kind == NodeKind::Sequence) {
      const std::size_t count = n.children.size();
      for (std::size_t i = 0; i < N && i < count; ++i) ORLUND_TRY(read(i, *n.children[i], element_path(path, i)));
      if (count < N) {
        return errors::fail(at(n, path, invalid_length(count, json_decode::struct_with_elements(name, N))));
      }
      if (count > N) {
        return errors::fail(at(n, path, invalid_length(count, "sequence of " + std::to_string(N) + " elements")));
      }
      return {};
    }
    // Any other node fails as the wrong type, named by yaml::describe.
    if (n.kind != NodeKind::Mapping) {
      const std::string found = ORLUND_TRY(description(n, path));
      return errors::fail(at(n, path, invalid_type(found, "struct " + std::string(name))));
    }
    // Marks the fields seen, so a repeated key fails (reported at the mapping, not the key) and a
    // field never given is found after the loop; the first missing one in field order is named.
    std::array<bool, N> given{};
    for (std::size_t e = 0; e < n.entry_count(); ++e) {
      const Node& key = n.key(e);
      const std::optional<std::size_t> index = ORLUND_TRY(field_index(key, path, fields));
      // An unknown key's value is never examined, so even a malformed value under it passes.
      if (!index) continue;  // unknown: skipped without looking at the value
      if (given[*index]) return errors::fail(at(n, path, json_decode::duplicate_field(fields[*index])));
      given[*index] = true;
      // The value's path uses the key text as written, so a field chosen by number gets paths like
      // "2" rather than "alpha".
      ORLUND_TRY(read(*index, n.value(e), entry_path(path, key.text)));
    }
    for (std::size_t i = 0; i < N; ++i) {
      if (!given[i]) return errors::fail(at(n, path, json_decode::missing_field(fields[i])));
    }
    return {};
  }

  // The field a mapping key selects; nothing for an unknown name.
  template <std::size_t N>
  static Result<std::optional<std::size_t>> field_index(const Node& key, const std::string& path,
                                                        const std::array<std::string_view, N>& fields) {
    // A key may be a field name or its number, e.g. 2 selects alpha; a collection key, a number
    // past the last field, or any other scalar kind fails.
    if (key.kind != NodeKind::Scalar) {
      return errors::fail(at(key, path, invalid_type(kind_name(key), "field identifier")));
    }
    const Scalar s = ORLUND_TRY(scalar(key, path));
    if (s.kind == Scalar::Kind::String) {
      for (std::size_t i = 0; i < N; ++i) {
        if (fields[i] == s.text) return std::optional<std::size_t>(i);
      }
      return std::optional<std::size_t>();
    }
    if (s.kind == Scalar::Kind::Unsigned) {
      if (s.u < N) return std::optional<std::size_t>(static_cast<std::size_t>(s.u));
      return errors::fail(
          at(key, path, invalid_value(yaml::describe(s), "field index 0 <= i < " + std::to_string(N))));
    }
    return errors::fail(at(key, path, invalid_type(yaml::describe(s), "field identifier")));
  }

  // An enumeration as a scalar (name or position number), or as a mapping
  // with one entry: the variant name and its payload.
  Result<Variant> variant(const Node& n, const std::string& path, const EnumSpec& spec) const {
    const std::size_t count = spec.variants.size();
    if (n.kind == NodeKind::Sequence) {
      return errors::fail(at(n, path, invalid_type(kSequence, "string or singleton map")));
    }
    if (n.kind == NodeKind::Scalar) {
      const Scalar s = ORLUND_TRY(scalar(n, path));
      Variant v;
      // Scalar form: a name or a position, e.g. "DetectDark" or 1; the payload variant cannot be
      // written this way, so a bare Circle fails as a unit where a newtype variant was expected.
      if (s.kind == Scalar::Kind::String) {
        v.index = count;
        for (std::size_t i = 0; i < count; ++i) {
          if (spec.variants[i] == s.text) v.index = i;
        }
        if (v.index == count) return errors::fail(at(n, path, unknown_variant(s.text, spec.variants)));
      } else if (s.kind == Scalar::Kind::Unsigned) {
        if (s.u >= count) {
          return errors::fail(
              at(n, path, invalid_value(yaml::describe(s), "variant index 0 <= i < " + std::to_string(count))));
        }
        v.index = static_cast<std::size_t>(s.u);
      } else {
        return errors::fail(at(n, path, invalid_type(yaml::describe(s), "variant identifier")));
      }
      if (v.index == spec.payload_variant) {
        return errors::fail(at(n, path, invalid_type(json_decode::kUnitVariant, "newtype variant")));
      }
      return v;
    }

    // A mapping. With no entry at all there is no variant to read.
    if (n.entry_count() == 0) return errors::fail(at_top(invalid_length(0, "map containing 1 entry")));
    // Mapping form: only the first entry is examined here, and an empty mapping fails; the key
    // text is compared to the names directly, so a numeric key such as 1 is an unknown variant
    // rather than a position.
    const Node& key = n.key(0);
    if (key.kind != NodeKind::Scalar) {
      return errors::fail(at(key, path, invalid_type(kind_name(key), "variant of enum `" + std::string(spec.name) + "`")));
    }
    Variant v;
    v.index = count;
    for (std::size_t i = 0; i < count; ++i) {
      if (spec.variants[i] == key.text) v.index = i;
    }
    if (v.index == count) return errors::fail(at_top(unknown_variant(key.text, spec.variants)));
    v.payload_path = entry_path(path, key.text);
    const Node& value = n.value(0);
    // The payload variant keeps a pointer to its value for the caller; any other variant must have
    // a Null value.
    if (v.index == spec.payload_variant) {
      v.payload = &value;
    } else {
      // A variant without payload takes null only.
      const Scalar s = ORLUND_TRY(scalar_for(value, v.payload_path, "unit"));
      if (s.kind != Scalar::Kind::Null) {
        return errors::fail(at(value, v.payload_path, invalid_type(yaml::describe(s), "unit")));
      }
    }
    return v;
  }

  // The entries after the first are only counted; the payload is read first.
  Result<void> single_entry(const Node& n) const {
    // Called after the variant and its payload are read, so an error inside the payload wins over
    // the extra entries; a mapping with two keys fails at the root.
    if (n.kind == NodeKind::Mapping && n.entry_count() > 1) {
      return errors::fail(at_top(invalid_length(n.entry_count(), "map containing 1 entry")));
    }
    return {};
  }

  Result<void> polarity(const Node& n, const std::string& path, ContrastPolarity& out) const {
    // The position found is cast to the enum, so kPolarityNames must keep the enumerators' value
    // order; e.g. 2 or DetectAbsDiff gives the third value.
    const Variant v = ORLUND_TRY(variant(n, path, kPolarity));
    ORLUND_TRY(single_entry(n));
    out = static_cast<ContrastPolarity>(v.index);
    return {};
  }

  Result<void> shape(const Node& n, const std::string& path, Shape& out) const {
    const Variant v = ORLUND_TRY(variant(n, path, kShape));
    // Without a payload the variant can only be Everything, the one variant here that takes none.
    if (v.payload == nullptr) {
      ORLUND_TRY(single_entry(n));
      out = Shape::everything();
      return {};
    }
    CircleParams c;
    // The circle follows the same struct rules, so both {center_x: 10, center_y: -4, radius: 30}
    // and [10, -4, 30] are accepted, with errors under paths like "valid_region.Circle.radius".
    auto field = [&](std::size_t i, const Node& fn, const std::string& p) -> Result<void> {
      switch (i) {
        case 0: return integer(fn, p, "i16", c.center_x);
        case 1: return integer(fn, p, "i16", c.center_y);
        default: return integer(fn, p, "u16", c.radius);
      }
    };
    ORLUND_TRY(structure(*v.payload, v.payload_path, "CircleParams", kCircleFields, field));
    ORLUND_TRY(single_entry(n));
    out = Shape::circle(c);
    return {};
  }

  const Node& root_;
};

}  // namespace

// Parses the whole text before converting; a stream without documents fails, and only the first
// document is converted, so a conversion error in it is reported before the error about a second
// document.
errors::Result<ImPtDetectCfg, YamlError> ImPtDetectCfg::from_yaml_str(std::string_view text) {
  const yaml::Stream stream = ORLUND_TRY(yaml::parse(text));
  const auto& docs = stream.documents();
  if (docs.empty()) return errors::fail(YamlError("EOF while parsing a value"));
  const ImPtDetectCfg cfg = ORLUND_TRY(Converter(*docs.front()).config());
  if (docs.size() > 1) {
    return errors::fail(YamlError("deserializing from YAML containing more than one document is not supported"));
  }
  return cfg;
}

}  // namespace shared_types
