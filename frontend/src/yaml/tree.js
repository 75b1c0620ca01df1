// A YAML text parsed into one tree per document, the way the program's own
// reader (over libyaml's events) sees it, so that the page names the same
// node, at the same line and column, in every message.
//
// The `yaml` package supplies the concrete syntax tree, the syntax errors and
// the tag directives. The trees are built here from the syntax tree rather
// than from the package's documents, because a node's position must be where
// libyaml starts it: at its tag or anchor when it has one, at the first key of
// a block mapping, just after the ":" or "-" of an empty value, and after the
// end of the text at the start of the next line.

import { CST, Composer, LineCounter, Parser } from 'yaml';

import { scannerError } from './strictness.js';

// Deeper collections are refused: no configuration needs more than a few
// levels, and the limit keeps the recursion below bounded.
export const MAX_DEPTH = 256;

// A failure with its whole message (position included), as the reader
// reports it.
export class YamlReadError extends Error {
  constructor(text, offset = -1) {
    super(text);
    this.text = text;
    this.offset = offset; // where the problem lies in the text, when known
  }
}

// Where libyaml's stream end lies: after the text, at the start of the next
// line unless the last line is empty.
const END = Infinity;

const NO_PROPS = Object.freeze({ anchor: null, tag: null, first: null });
const TRIVIA = new Set(['space', 'newline', 'comment', 'byte-order-mark']);
const INDICATORS = new Set(['doc-start', 'seq-item-ind', 'explicit-key-ind', 'map-value-ind', 'comma']);

// The text with its line starts; positions are counted as libyaml counts
// them: lines and columns from 1, columns in characters.
class Source {
  constructor(text) {
    this.text = text;
    this.lineCounter = new LineCounter();
  }

  // Where `offset` lies, END included.
  position(offset) {
    const text = this.text;
    if (offset === END) {
      const breaks = this.lineCounter.lineStarts.length - 1;
      const lastLineEmpty = text.length === 0 || text[text.length - 1] === '\n';
      return { line: breaks + (lastLineEmpty ? 1 : 2), column: 1 };
    }
    const { line } = this.lineCounter.linePos(offset);
    const start = this.lineCounter.lineStarts[line - 1] ?? 0;
    let column = 1;
    for (let i = start; i < offset; ++i) {
      const c = text.charCodeAt(i);
      // the second half of a surrogate pair is the same character
      if (!(c >= 0xdc00 && c <= 0xdfff && i > start && isHighSurrogate(text.charCodeAt(i - 1)))) ++column;
    }
    return { line, column };
  }

  suffix(offset) {
    const p = this.position(offset);
    return ` at line ${p.line} column ${p.column}`;
  }

  // The first offset at or after `offset` that is not white space, a line
  // break or a comment: where libyaml's next token starts; END if none.
  nextToken(offset) {
    const text = this.text;
    let i = offset;
    while (i < text.length) {
      const c = text[i];
      if (c === ' ' || c === '\t' || c === '\n' || c === '\r' || c === '\ufeff') {
        ++i;
      } else if (c === '#') {
        while (i < text.length && text[i] !== '\n' && text[i] !== '\r') ++i;
      } else {
        break;
      }
    }
    return i < text.length ? i : END;
  }
}

function isHighSurrogate(c) {
  return c >= 0xd800 && c <= 0xdbff;
}

// libyaml's reader refuses these characters before it scans anything.
function firstForbiddenCharacter(text) {
  for (let i = 0; i < text.length; ++i) {
    const c = text.codePointAt(i);
    const allowed =
      c === 0x09 ||
      c === 0x0a ||
      c === 0x0d ||
      (c >= 0x20 && c <= 0x7e) ||
      c === 0x85 ||
      (c >= 0xa0 && c <= 0xd7ff) ||
      (c >= 0xe000 && c <= 0xfffd) ||
      (c >= 0x10000 && c <= 0x10ffff);
    if (!allowed) return { offset: i, code: c };
    if (c > 0xffff) ++i;
  }
  return null;
}

// The anchor and tag written before a node: those after the last indicator
// in the tokens that precede it.
function propsOf(tokens) {
  const props = { anchor: null, tag: null, first: null };
  for (const t of tokens ?? []) {
    if (INDICATORS.has(t.type)) {
      props.anchor = props.tag = props.first = null;
    } else if (t.type === 'anchor' || t.type === 'tag') {
      props[t.type] = t;
      if (props.first === null) props.first = t.offset;
    }
  }
  return props;
}

function findToken(tokens, type) {
  return (tokens ?? []).find((t) => t.type === type) ?? null;
}

// The first token of a list that is not trivia (an indicator or a property).
function firstSignificant(tokens) {
  return (tokens ?? []).find((t) => !TRIVIA.has(t.type)) ?? null;
}

// Where a key token ends, for the empty value that follows it.
function tokenEnd(token) {
  switch (token.type) {
    case 'flow-collection': {
      const close = (token.end ?? []).find((t) => t.type === 'flow-map-end' || t.type === 'flow-seq-end');
      return close ? close.offset + 1 : token.offset + 1;
    }
    default:
      return token.offset + (token.source?.length ?? 0);
  }
}

function isEmptyScalar(token) {
  return token == null || (token.type === 'scalar' && token.source === '');
}

// Builds the trees of the documents of one stream.
class TreeBuilder {
  constructor(source) {
    this.source = source;
    this.anchors = new Map();
    this.open = new Set(); // collections not yet ended: an alias to one has no finite reading
    this.depth = 0;
    this.directives = null;
  }

  fail(offset, message) {
    throw new YamlReadError(message + this.source.suffix(offset), offset);
  }

  document(doc, directives) {
    this.anchors = new Map(); // anchors belong to one document
    this.directives = directives;
    const docStart = findToken(doc.start, 'doc-start');
    const props = propsOf(doc.start);
    if (doc.value) return this.node(doc.value, props);
    const at = props.first ?? this.source.nextToken(docStart ? docStart.offset + docStart.source.length : doc.offset);
    return this.empty(props, at);
  }

  // A node written as `token` with `props` before it.
  node(token, props) {
    switch (token.type) {
      case 'alias':
        return this.alias(token);
      case 'scalar':
      case 'single-quoted-scalar':
      case 'double-quoted-scalar':
      case 'block-scalar':
        return this.scalar(token, props);
      case 'block-map':
        return this.collection(props, 'map', this.blockMapStart(token), (n) => this.blockMap(token, n));
      case 'block-seq': {
        const first = findToken(token.items[0]?.start, 'seq-item-ind');
        return this.collection(props, 'seq', first ? first.offset : token.offset, (n) => this.blockSeq(token, n));
      }
      case 'flow-collection': {
        const kind = token.start.type === 'flow-map-start' ? 'map' : 'seq';
        return this.collection(props, kind, token.start.offset, (n) => this.flow(token, n));
      }
      default:
        // Only after a syntax error, which is reported instead.
        return this.empty(props, token.offset ?? 0);
    }
  }

  alias(token) {
    const name = token.source.substring(1);
    const target = this.anchors.get(name);
    if (target === undefined) this.fail(token.offset, `unknown anchor \`${name}\``);
    if (this.open.has(target)) this.fail(token.offset, `alias \`${name}\` refers to a node that contains it`);
    return target;
  }

  tagOf(props) {
    if (!props.tag) return '';
    return this.directives.tagName(props.tag.source, () => {}) ?? '';
  }

  anchor(props, node) {
    if (props.anchor) this.anchors.set(props.anchor.source.substring(1), node);
  }

  scalar(token, props) {
    if (isEmptyScalar(token)) return this.empty(props, token.offset);
    const resolved = CST.resolveAsScalar(token, true, () => {});
    const style = token.type === 'scalar' ? 'plain' : token.type === 'block-scalar' ? 'block' : 'quoted';
    const node = {
      kind: 'scalar',
      offset: props.first ?? token.offset,
      text: resolved ? resolved.value : '',
      style,
      tag: this.tagOf(props),
    };
    this.anchor(props, node);
    return node;
  }

  // An empty plain scalar (null unless tagged) at `at`, or at its properties.
  empty(props, at) {
    const node = { kind: 'scalar', offset: props.first ?? at, text: '', style: 'plain', tag: this.tagOf(props) };
    this.anchor(props, node);
    return node;
  }

  collection(props, kind, start, fill) {
    const offset = props.first ?? start;
    if (this.depth >= MAX_DEPTH) this.fail(offset, `nesting deeper than ${MAX_DEPTH} levels`);
    const node = { kind, offset, children: [] };
    this.anchor(props, node);
    this.open.add(node);
    ++this.depth;
    fill(node);
    --this.depth;
    this.open.delete(node);
    return node;
  }

  // A block mapping starts at its first key, properties and "?" included.
  blockMapStart(token) {
    const item = token.items[0];
    if (!item) return token.offset;
    const first = firstSignificant(item.start);
    if (first) return first.offset;
    if (item.key) return item.key.offset;
    return findToken(item.sep, 'map-value-ind')?.offset ?? token.offset;
  }

  blockMap(token, node) {
    for (const item of token.items) {
      const explicit = findToken(item.start, 'explicit-key-ind');
      const colon = findToken(item.sep, 'map-value-ind');
      const keyProps = propsOf(item.start);
      let key;
      if (!isEmptyScalar(item.key)) key = this.node(item.key, keyProps);
      else if (explicit) key = this.empty(keyProps, explicit.offset + 1);
      else if (keyProps.first !== null || !colon) key = this.empty(keyProps, colon ? colon.offset : token.offset);
      else this.fail(colon.offset, 'did not find expected key while parsing a block mapping');
      const valueProps = propsOf(item.sep);
      let value;
      if (!isEmptyScalar(item.value)) value = this.node(item.value, valueProps);
      else if (colon) value = this.empty(valueProps, colon.offset + 1);
      else value = this.empty(valueProps, this.source.nextToken(item.key ? tokenEnd(item.key) : key.offset));
      node.children.push(key, value);
    }
  }

  blockSeq(token, node) {
    for (const item of token.items) {
      const dash = findToken(item.start, 'seq-item-ind');
      const props = propsOf(item.start);
      const value = isEmptyScalar(item.value)
        ? this.empty(props, dash ? dash.offset + 1 : token.offset)
        : this.node(item.value, props);
      node.children.push(value);
    }
  }

  flow(token, node) {
    const isMap = node.kind === 'map';
    for (const item of token.items) {
      const explicit = findToken(item.start, 'explicit-key-ind');
      const colon = findToken(item.sep, 'map-value-ind');
      if (!isMap && !explicit && !colon && item.key == null) {
        // a plain element of a sequence
        node.children.push(
          isEmptyScalar(item.value)
            ? this.empty(propsOf(item.start), this.source.nextToken(item.value?.offset ?? token.start.offset + 1))
            : this.node(item.value, propsOf(item.start)),
        );
        continue;
      }
      // A pair; inside a sequence it is a mapping of its own, starting where
      // its key does.
      const keyProps = propsOf(item.start);
      if (item.key == null && !explicit && keyProps.first === null && colon) {
        this.fail(colon.offset, 'did not find expected node content while parsing a flow node');
      }
      const readPair = (pair) => {
        let key;
        if (!isEmptyScalar(item.key)) key = this.node(item.key, keyProps);
        else if (explicit) key = this.empty(keyProps, this.source.nextToken(explicit.offset + 1));
        else key = this.empty(keyProps, colon ? colon.offset : this.source.nextToken(token.start.offset + 1));
        const valueProps = propsOf(item.sep);
        let value;
        if (!isEmptyScalar(item.value)) {
          value = this.node(item.value, valueProps);
        } else {
          const after = colon ? colon.offset + 1 : item.key ? tokenEnd(item.key) : key.offset;
          value = this.empty(valueProps, this.source.nextToken(after));
        }
        pair.children.push(key, value);
      };
      if (isMap) {
        readPair(node);
      } else {
        const keyAt = keyProps.first ?? explicit?.offset ?? item.key?.offset ?? colon?.offset ?? token.start.offset;
        node.children.push(this.collection(NO_PROPS, 'map', keyAt, readPair));
      }
    }
  }
}

// Parses every document of `text`. Throws YamlReadError for the first
// problem in the text: a syntax error, an alias to an unknown anchor or to a
// node that contains it, or nesting deeper than MAX_DEPTH.
export function parseStream(text) {
  const source = new Source(text);
  const tokens = Array.from(new Parser(source.lineCounter.addNewLine).parse(text));
  const forbidden = firstForbiddenCharacter(text);
  if (forbidden) {
    throw new YamlReadError(
      `control characters are not allowed (#x${forbidden.code.toString(16)})${source.suffix(forbidden.offset)}`,
    );
  }
  const composer = new Composer({ schema: 'failsafe', uniqueKeys: false, prettyErrors: false });
  const composed = Array.from(composer.compose(tokens, true, text.length));

  // The first syntax error, the parser's or one that only libyaml finds. One
  // at the end of the text is met at libyaml's stream end.
  let syntax = scannerError(tokens, source);
  for (const doc of composed) {
    for (const e of doc.errors) {
      if (syntax === null || e.pos[0] < syntax.offset) syntax = { offset: e.pos[0], at: e.pos[0], message: e.message };
    }
  }
  const syntaxError = () =>
    new YamlReadError(syntax.message + source.suffix(syntax.at >= text.length ? END : syntax.at));

  const documents = [];
  const builder = new TreeBuilder(source);
  try {
    let index = 0;
    for (let i = 0; i < tokens.length; ++i) {
      const token = tokens[i];
      if (token.type !== 'document') continue;
      const directives = composed[index++].directives;
      const implicitEmpty =
        !findToken(token.start, 'doc-start') && !token.value && propsOf(token.start).first === null;
      if (implicitEmpty) {
        // A "..." with no document before it: libyaml wants node content
        // first; after a document such markers are passed over.
        if (documents.length === 0) {
          const end = tokens.slice(i + 1).find((t) => t.type === 'doc-end');
          const at = end ? end.offset : token.offset;
          builder.fail(at, 'did not find expected node content while parsing a block node');
        }
        continue;
      }
      documents.push(builder.document(token, directives));
    }
  } catch (error) {
    if (!(error instanceof YamlReadError) && syntax === null) throw error;
    // The earlier of the two problems is the one libyaml meets first.
    if (syntax !== null && !(error instanceof YamlReadError && error.offset < syntax.offset)) throw syntaxError();
    throw error;
  }
  if (syntax !== null) throw syntaxError();
  return { documents, source };
}
