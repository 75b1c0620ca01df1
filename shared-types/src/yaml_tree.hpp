#pragma once
// A YAML stream parsed into one tree per document, over libyaml's events.
//
// Nodes live in one arena owned by the stream, so an alias is simply a second
// reference to the node its anchor names: the tree is a DAG that is never
// copied, and dropping it never recurses however deep it was.

#include <cstddef>
#include <deque>
#include <string>
#include <string_view>
#include <vector>

#include "errors/result.hpp"
#include "shared_types/yaml_error.hpp"

namespace shared_types::yaml {

// Deeper collections are refused: no configuration needs more than a few
// levels, and the limit keeps hostile input bounded.
inline constexpr std::size_t kMaxDepth = 256;
// More %TAG directives are refused too: libyaml checks each new one against
// all before it, so a few megabytes of them would take minutes.
inline constexpr std::size_t kMaxTagDirectives = 256;

struct Position {
  std::size_t line = 1;    // from 1
  std::size_t column = 1;  // from 1, in characters
};

enum class NodeKind { Scalar, Sequence, Mapping };
enum class ScalarStyle { Plain, Quoted, Block };

struct Node {
  NodeKind kind = NodeKind::Scalar;
  Position position;
  // Scalars only.
  std::string text;
  ScalarStyle style = ScalarStyle::Plain;
  std::string tag;  // resolved tag, "" when none was written
  // Sequences: the elements. Mappings: key, value, key, value, ...
  std::vector<const Node*> children;

  std::size_t entry_count() const { return children.size() / 2; }
  const Node& key(std::size_t i) const { return *children[2 * i]; }
  const Node& value(std::size_t i) const { return *children[2 * i + 1]; }
};

class Stream {
 public:
  Stream() = default;
  // Moving keeps the arena's nodes in place; a copy would dangle.
  Stream(Stream&&) = default;
  Stream& operator=(Stream&&) = default;
  Stream(const Stream&) = delete;
  Stream& operator=(const Stream&) = delete;

  // The root of each document, in order.
  const std::vector<const Node*>& documents() const { return documents_; }

 private:
  friend errors::Result<Stream, YamlError> parse(std::string_view text);
  std::deque<Node> nodes_;
  std::vector<const Node*> documents_;
};

// Parses every document of `text`. Fails with the first syntax error, an
// alias to an unknown anchor or to a node that contains it, nesting deeper
// than kMaxDepth, or more than kMaxTagDirectives %TAG directives; the message
// ends with the position suffix.
errors::Result<Stream, YamlError> parse(std::string_view text);

// " at line L column C".
std::string position_suffix(Position p);

}  // namespace shared_types::yaml
