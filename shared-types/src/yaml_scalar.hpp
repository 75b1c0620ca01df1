#pragma once
// What a YAML scalar means, from its raw text, its style and its tag, and how
// a found value is described in error messages.

#include <cstdint>
#include <string>
#include <string_view>

#include "errors/result.hpp"
#include "yaml_tree.hpp"

namespace shared_types::yaml {

struct Scalar {
  enum class Kind { Null, Bool, Unsigned, Signed, Float, String };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::uint64_t u = 0;
  std::int64_t i = 0;
  double f = 0.0;
  std::string_view text;  // the raw text, for strings
};

// Resolves a scalar node. A core-schema tag whose text does not parse as its
// kind fails with the invalid-value message (without path or position).
errors::Result<Scalar, std::string> resolve(const Node& scalar);

// "boolean `true`", "integer `5`", "floating point `1.5`", "string \"x\"",
// "unit value".
std::string describe(const Scalar& s);
// As above for a scalar; "sequence" and "map" for collections. Fails as
// resolve does.
errors::Result<std::string, std::string> describe(const Node& node);

}  // namespace shared_types::yaml
