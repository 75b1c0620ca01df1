// Texts that the `yaml` package reads but libyaml's scanner refuses, found
// in the package's syntax tree so that the page refuses them as the program
// does: a tab in the leading white space of a blank or comment line of block
// context, and an anchor or alias name with a character that is not an ASCII
// letter, digit, "-" or "_".

const NAME_CHAR = /[0-9A-Za-z_-]/;
// Characters at which libyaml ends a name and goes on scanning: what it then
// finds is not foreseen here.
const NAME_ENDS = new Set([':', '?', '%', '@', '`']);
const NEXT_TOKEN = 'while scanning for the next token';
const PLAIN = 'while scanning a plain scalar';

// The first problem of this kind in the tokens: { offset, at, message } or
// null; `offset` is where libyaml meets it, `at` where it reports it.
export function scannerError(tokens, source) {
  const found = [];
  const plainLines = new Map(); // line index -> indentation a tab must not fall below
  const covered = []; // [from, to] offsets of flow collections, quoted and block scalars
  const blockScalarLines = new Set(); // where a block scalar's header stands

  const lineOf = (offset) => source.lineCounter.linePos(offset).line - 1;
  const lineEnd = (line) => {
    const next = source.lineCounter.lineStarts[line + 1];
    return next === undefined ? source.text.length : next - 1;
  };

  const name = (token) => {
    const text = token.source.substring(1);
    const bad = [...text].findIndex((c) => !NAME_CHAR.test(c));
    if (text === '' || bad < 0 || (bad > 0 && NAME_ENDS.has([...text][bad]))) return;
    const what = token.type === 'anchor' ? 'an anchor' : 'an alias';
    // met when the token is, reported at the character
    found.push({
      offset: token.offset,
      at: token.offset + 1 + [...text].slice(0, bad).join('').length,
      message: `did not find expected alphabetic or numeric character while scanning ${what}`,
    });
  };

  // A plain scalar of block context goes on over the blank lines after it,
  // where a tab left of its indentation is refused.
  const plain = (token, indent) => {
    const end = token.offset + token.source.length;
    const first = lineOf(token.offset);
    const last = lineOf(end);
    for (let l = first; l < last; ++l) plainLines.set(l, indent);
    if (source.text.slice(end, lineEnd(last) + 1).trim() === '') plainLines.set(last, indent);
  };

  const walk = (node, blockIndent, inFlow) => {
    if (Array.isArray(node)) {
      for (const n of node) walk(n, blockIndent, inFlow);
      return;
    }
    if (node === null || typeof node !== 'object') return;
    switch (node.type) {
      case 'anchor':
      case 'alias':
        name(node);
        return;
      case 'scalar':
        if (!inFlow && node.source !== '') plain(node, blockIndent + 1);
        return;
      case 'single-quoted-scalar':
      case 'double-quoted-scalar':
        covered.push([node.offset, node.offset + node.source.length]);
        return;
      case 'block-scalar': {
        const header = node.props[node.props.length - 1];
        covered.push([node.offset, header.offset + header.source.length + node.source.length]);
        blockScalarLines.add(lineOf(node.offset));
        return;
      }
      case 'flow-collection': {
        const close = node.end?.find((t) => t.type === 'flow-map-end' || t.type === 'flow-seq-end');
        covered.push([node.offset, close ? close.offset : source.text.length]);
        walk(node.items, blockIndent, true);
        return;
      }
      case 'block-map':
      case 'block-seq':
        walk(node.items, node.indent, inFlow);
        return;
      case 'document':
        walk([node.start, node.value, node.end], -1, false);
        return;
      default:
        for (const key of ['start', 'key', 'sep', 'value']) walk(node[key], blockIndent, inFlow);
    }
  };
  walk(tokens, -1, false);

  // Lines in order: after a plain scalar its indentation applies, elsewhere a
  // tab cannot start a token at all. Lines inside a flow collection or a
  // quoted or block scalar are left alone, and so are the blank lines after
  // one that spans lines or after a block scalar (which takes them in).
  const inCovered = (offset) => covered.some(([from, to]) => offset > from && offset <= to);
  let state = null; // null, a plain scalar's indentation, or 'skip'
  const starts = source.lineCounter.lineStarts;
  for (let l = 0; l < starts.length; ++l) {
    const start = starts[l];
    if (inCovered(start)) {
      state = 'skip';
      continue;
    }
    const line = source.text.slice(start, lineEnd(l));
    const blanks = line.match(/^[ \t]*/)[0];
    const rest = line.slice(blanks.length);
    if (rest !== '' && !rest.startsWith('#')) {
      state = plainLines.get(l) ?? (blockScalarLines.has(l) ? 'skip' : null);
      continue;
    }
    const tab = blanks.indexOf('\t');
    if (state !== 'skip' && tab >= 0) {
      const at = start + tab;
      if (state === null) {
        found.push({ offset: at, at, message: `found character that cannot start any token ${NEXT_TOKEN}` });
      } else if (tab < state) {
        found.push({ offset: at, at, message: `found a tab character that violates indentation ${PLAIN}` });
      }
    }
    if (rest.startsWith('#') && state !== 'skip') state = null;
  }

  return found.reduce((a, b) => (a === null || b.offset < a.offset ? b : a), null);
}
