#include "yaml_tree.hpp"

#include <yaml.h>

#include <charconv>
#include <map>
#include <optional>
#include <unordered_set>

namespace shared_types::yaml {

std::string position_suffix(Position p) {
  return " at line " + std::to_string(p.line) + " column " + std::to_string(p.column);
}

namespace {

Position from_mark(const yaml_mark_t& m) { return {m.line + 1, m.column + 1}; }

// libyaml's reader reports a byte offset only; count characters up to it the
// way its scanner counts them (a line break ends a line, columns count
// characters, not bytes).
Position position_of_offset(std::string_view text, std::size_t offset) {
  Position p;
  for (std::size_t i = 0; i < offset && i < text.size(); ++i) {
    const auto c = static_cast<unsigned char>(text[i]);
    if (c == '\n' || (c == '\r' && (i + 1 >= text.size() || text[i + 1] != '\n'))) {
      ++p.line;
      p.column = 1;
    } else if ((c & 0xC0) != 0x80 && c != '\r') {
      ++p.column;
    }
  }
  return p;
}

std::string parser_error_text(const yaml_parser_t& parser, std::string_view text) {
  std::string msg = parser.problem != nullptr ? parser.problem : "unknown YAML error";
  if (parser.error == YAML_READER_ERROR) {
    if (parser.problem_value != -1) {
      char hex[16];
      const auto r = std::to_chars(hex, hex + sizeof hex, static_cast<unsigned>(parser.problem_value), 16);
      msg += " (#x" + std::string(hex, r.ptr) + ")";
    }
    return msg + position_suffix(position_of_offset(text, parser.problem_offset));
  }
  if (parser.context != nullptr) msg += std::string(" ") + parser.context;
  return msg + position_suffix(from_mark(parser.problem_mark));
}

struct Parser {
  yaml_parser_t p;
  Parser() { yaml_parser_initialize(&p); }
  ~Parser() { yaml_parser_delete(&p); }
  Parser(const Parser&) = delete;
  Parser& operator=(const Parser&) = delete;
};

struct Event {
  yaml_event_t e{};
  ~Event() { yaml_event_delete(&e); }
};

std::string as_text(const yaml_char_t* s) { return s != nullptr ? reinterpret_cast<const char*>(s) : ""; }

std::size_t count_of(std::string_view text, std::string_view what) {
  std::size_t n = 0;
  for (auto at = text.find(what); at != std::string_view::npos; at = text.find(what, at + what.size())) ++n;
  return n;
}

// Where the %TAG directive after the first kMaxTagDirectives is, if there is
// one. Only texts that spell "%TAG" often enough are scanned (libyaml's
// scanner is linear; its parser is what takes quadratic time); a scanner error
// is left for the parser to report.
std::optional<Position> excess_tag_directive(std::string_view text, const unsigned char* input) {
  if (count_of(text, "%TAG") <= kMaxTagDirectives) return std::nullopt;
  Parser scanner;
  yaml_parser_set_input_string(&scanner.p, input, text.size());
  yaml_parser_set_encoding(&scanner.p, YAML_UTF8_ENCODING);
  std::size_t seen = 0;
  for (;;) {
    yaml_token_t token{};
    if (yaml_parser_scan(&scanner.p, &token) == 0) return std::nullopt;
    const auto type = token.type;
    const Position at = from_mark(token.start_mark);
    yaml_token_delete(&token);
    if (type == YAML_STREAM_END_TOKEN) return std::nullopt;
    if (type == YAML_TAG_DIRECTIVE_TOKEN && ++seen > kMaxTagDirectives) return at;
  }
}

}  // namespace

errors::Result<Stream, YamlError> parse(std::string_view text) {
  // libyaml insists on a non-null buffer, even an empty one.
  static constexpr unsigned char kEmpty[1] = {0};
  const auto* input = text.empty() ? kEmpty : reinterpret_cast<const unsigned char*>(text.data());
  if (const auto at = excess_tag_directive(text, input)) {
    return errors::fail(YamlError("more than " + std::to_string(kMaxTagDirectives) + " %TAG directives" +
                                  position_suffix(*at)));
  }

  Parser parser;
  yaml_parser_set_input_string(&parser.p, input, text.size());
  // Only UTF-8: without this a byte-order mark would switch libyaml to UTF-16.
  yaml_parser_set_encoding(&parser.p, YAML_UTF8_ENCODING);

  Stream stream;
  std::map<std::string, const Node*> anchors;
  std::vector<Node*> open;  // the collections not yet ended, outermost first
  // An alias inside the node it names has no finite reading.
  std::unordered_set<const Node*> open_set;
  const Node* root = nullptr;

  auto fail = [](std::string message) { return errors::fail(YamlError(std::move(message))); };

  // Adds a finished or opened node to its parent, or makes it the root.
  auto attach = [&](const Node* n) {
    if (open.empty()) {
      root = n;
    } else {
      open.back()->children.push_back(n);
    }
  };

  for (;;) {
    Event ev;
    if (yaml_parser_parse(&parser.p, &ev.e) == 0) return fail(parser_error_text(parser.p, text));
    const yaml_event_t& e = ev.e;
    switch (e.type) {
      case YAML_STREAM_START_EVENT:
      case YAML_NO_EVENT:
        break;
      case YAML_DOCUMENT_START_EVENT:
        anchors.clear();  // anchors belong to one document
        root = nullptr;
        break;
      case YAML_DOCUMENT_END_EVENT:
        stream.documents_.push_back(root);
        break;
      case YAML_STREAM_END_EVENT:
        return stream;
      case YAML_ALIAS_EVENT: {
        const std::string name = as_text(e.data.alias.anchor);
        const auto it = anchors.find(name);
        const Position at = from_mark(e.start_mark);
        if (it == anchors.end()) return fail("unknown anchor `" + name + "`" + position_suffix(at));
        if (open_set.contains(it->second)) {
          return fail("alias `" + name + "` refers to a node that contains it" + position_suffix(at));
        }
        attach(it->second);
        break;
      }
      case YAML_SCALAR_EVENT: {
        Node& n = stream.nodes_.emplace_back();
        n.kind = NodeKind::Scalar;
        n.position = from_mark(e.start_mark);
        n.text.assign(reinterpret_cast<const char*>(e.data.scalar.value), e.data.scalar.length);
        switch (e.data.scalar.style) {
          case YAML_SINGLE_QUOTED_SCALAR_STYLE:
          case YAML_DOUBLE_QUOTED_SCALAR_STYLE:
            n.style = ScalarStyle::Quoted;
            break;
          case YAML_LITERAL_SCALAR_STYLE:
          case YAML_FOLDED_SCALAR_STYLE:
            n.style = ScalarStyle::Block;
            break;
          default:
            n.style = ScalarStyle::Plain;
        }
        n.tag = as_text(e.data.scalar.tag);
        if (e.data.scalar.anchor != nullptr) anchors[as_text(e.data.scalar.anchor)] = &n;
        attach(&n);
        break;
      }
      case YAML_SEQUENCE_START_EVENT:
      case YAML_MAPPING_START_EVENT: {
        const Position at = from_mark(e.start_mark);
        if (open.size() >= kMaxDepth) {
          return fail("nesting deeper than " + std::to_string(kMaxDepth) + " levels" + position_suffix(at));
        }
        Node& n = stream.nodes_.emplace_back();
        const bool seq = e.type == YAML_SEQUENCE_START_EVENT;
        n.kind = seq ? NodeKind::Sequence : NodeKind::Mapping;
        n.position = at;
        const yaml_char_t* anchor = seq ? e.data.sequence_start.anchor : e.data.mapping_start.anchor;
        if (anchor != nullptr) anchors[as_text(anchor)] = &n;
        attach(&n);
        open.push_back(&n);
        open_set.insert(&n);
        break;
      }
      case YAML_SEQUENCE_END_EVENT:
      case YAML_MAPPING_END_EVENT: {
        open_set.erase(open.back());
        open.pop_back();
        break;
      }
    }
  }
}

}  // namespace shared_types::yaml
