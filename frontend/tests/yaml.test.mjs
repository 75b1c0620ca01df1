// The page's YAML writer and reader against the program's own case table:
// the same texts, the same configurations, the same error messages.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

import { formatDoubleYaml } from '../src/yaml/float.js';
import { parseConfigYaml, toYamlString } from '../src/yaml/index.js';

const cases = JSON.parse(
  readFileSync(new URL('../../shared-types/tests/data/yaml_cases.json', import.meta.url), 'utf8'),
);

// Syntax errors are worded by the parser: libyaml's text in the table, the
// `yaml` package's here. Everything else must match the table exactly.
const SYNTAX_WORDING = new Map([
  [
    'a syntax error in the second document comes before a conversion error in the first',
    'Flow sequence must end with a ] at line 4 column 1',
  ],
  ['unclosed quote', 'Missing closing "quote at line 2 column 1'],
  [
    'unclosed bracket',
    'Flow sequence in block collection must be sufficiently indented and end with a ] at line 1 column 32',
  ],
  ['a tab where indentation is expected', 'Tabs are not allowed as indentation at line 2 column 1'],
  ['bad indentation', 'Nested mappings are not allowed in compact mappings at line 1 column 8'],
]);

const DEFAULT = {
  do_update_background_model: true,
  polarity: 'DetectAbsDiff',
  alpha: Math.fround(0.01),
  n_sigma: 7,
  bright_non_gaussian_cutoff: 255,
  bright_non_gaussian_replacement: 5,
  bg_update_interval: 100,
  diff_threshold: 30,
  threshold_fraction: 0.5,
  use_cmp: true,
  max_num_points: 1,
  feature_window_size: 30,
  clear_fraction: Math.fround(0.3),
  despeckle_threshold: 5,
  valid_region: 'Everything',
};
const FLOAT_FIELDS = new Set(['alpha', 'n_sigma', 'threshold_fraction', 'clear_fraction']);
const SPECIAL = { NaN: NaN, inf: Infinity, '-inf': -Infinity };

// The default with the fields a case gives, its floats as 32-bit values.
function configFrom(fields) {
  const cfg = { ...DEFAULT };
  for (const [k, v] of Object.entries(fields)) {
    assert.ok(k in DEFAULT, `unknown field ${k}`);
    cfg[k] = FLOAT_FIELDS.has(k) ? Math.fround(typeof v === 'string' ? SPECIAL[v] : v) : v;
  }
  return cfg;
}

// Floats bit for bit (-0 is not 0), any NaN matching any NaN.
function assertSameConfig(actual, expected) {
  assert.deepEqual(Object.keys(actual), Object.keys(DEFAULT));
  for (const k of Object.keys(DEFAULT)) {
    if (FLOAT_FIELDS.has(k)) {
      assert.ok(Object.is(actual[k], expected[k]), `${k}: ${actual[k]} is not ${expected[k]}`);
    } else {
      assert.deepEqual(actual[k], expected[k], k);
    }
  }
}

test('the case table is there', () => {
  assert.ok(cases.written.length > 0 && cases.read.length > 0);
});

describe('written cases', () => {
  for (const c of cases.written) {
    test(c.name, () => {
      const cfg = configFrom(c.config);
      assert.equal(toYamlString(cfg), c.yaml);
      const back = parseConfigYaml(c.yaml);
      assert.equal(back.error, undefined);
      assertSameConfig(back.value, cfg);
    });
  }
});

describe('read cases', () => {
  for (const c of cases.read) {
    test(c.name, () => {
      const result = parseConfigYaml(c.yaml);
      if ('error' in c) {
        assert.equal(result.value, undefined);
        assert.equal(result.error, SYNTAX_WORDING.get(c.name) ?? c.error);
      } else {
        assert.equal(result.error, undefined);
        assertSameConfig(result.value, configFrom(c.config));
      }
    });
  }

  test('every listed wording difference belongs to a syntax error case', () => {
    const names = new Map(cases.read.map((c) => [c.name, c]));
    for (const [name, text] of SYNTAX_WORDING) {
      assert.ok(names.get(name)?.error, `${name} is not an error case`);
      assert.notEqual(text, names.get(name).error, `${name} is worded the same: drop it from the list`);
    }
  });
});

// Texts beyond the shared table, with the program's messages for them.
const MORE_ERRORS = [
  [
    'an empty sequence entry at the end of the text is just after its dash',
    '-',
    '.[0]: invalid type: unit value, expected a boolean at line 1 column 2',
  ],
  [
    'a block mapping entry without a key',
    ': x',
    'did not find expected key while parsing a block mapping at line 1 column 1',
  ],
  [
    'a flow mapping entry without a key',
    '{: 1}',
    'did not find expected node content while parsing a flow node at line 1 column 2',
  ],
  [
    'a flow sequence pair without a key',
    '[: 1]',
    'did not find expected node content while parsing a flow node at line 1 column 2',
  ],
  [
    'an empty document is at the line after the last',
    '--- \n\n',
    'invalid type: unit value, expected struct ImPtDetectCfg at line 3 column 1',
  ],
  [
    'document end markers after a document are passed over',
    'a: 1\n...\n...\n',
    'missing field `do_update_background_model` at line 1 column 1',
  ],
  [
    'an empty flow value is at the next token',
    'valid_region: {Circle: }',
    'valid_region.Circle: invalid type: unit value, expected struct CircleParams at line 1 column 24',
  ],
  [
    'a flow key without a value',
    'valid_region: {Circle}',
    'valid_region.Circle: invalid type: unit value, expected struct CircleParams at line 1 column 22',
  ],
  [
    'an empty tagged value is at its tag',
    'valid_region: !!null',
    'valid_region: invalid value: string "", expected null at line 1 column 15',
  ],
  [
    'columns count characters',
    '{\ud83d\ude00: 1, use_cmp: x}',
    'use_cmp: invalid type: string "x", expected a boolean at line 1 column 17',
  ],
  [
    'a control character',
    'alpha: \u0001',
    'control characters are not allowed (#x1) at line 1 column 8',
  ],
  [
    'nesting too deep',
    '['.repeat(300),
    'nesting deeper than 256 levels at line 1 column 257',
  ],
  [
    'an explicit key without a value',
    '? alpha',
    'alpha: invalid type: unit value, expected f32 at line 2 column 1',
  ],
  [
    'a tagged empty document',
    '--- !!str\n',
    'invalid type: string "", expected struct ImPtDetectCfg at line 1 column 5',
  ],
  [
    'an explicit flow key without a value',
    'valid_region: {Circle: {? radius}}',
    'valid_region.Circle.radius: invalid type: unit value, expected u16 at line 1 column 33',
  ],
  [
    'control characters in the description of a string',
    'use_cmp: "\\x01\\u00e9"',
    'use_cmp: invalid type: string "\\u{1}\u00e9", expected a boolean at line 1 column 10',
  ],
];

// Texts the `yaml` package reads but the program refuses, with its messages.
const DEFAULT_TEXT = cases.written[0].yaml;
const REFUSED_LIKE_THE_PROGRAM = [
  [
    'a tab on a blank line after a plain value',
    DEFAULT_TEXT.replace('\nn_sigma', '\n\t\nn_sigma'),
    'found a tab character that violates indentation while scanning a plain scalar at line 5 column 1',
  ],
  [
    'a tab on a blank line after a quoted value',
    "alpha: 'x'\n \t\n",
    'found character that cannot start any token while scanning for the next token at line 2 column 2',
  ],
  [
    'a tab before a comment at the start',
    '\t# c\nalpha: 1',
    'found character that cannot start any token while scanning for the next token at line 1 column 1',
  ],
  [
    'a tab left of a nested value\'s indentation',
    'valid_region:\n  Circle:\n    radius: 1\n  \t\n',
    'found a tab character that violates indentation while scanning a plain scalar at line 4 column 3',
  ],
  [
    'an anchor name with a dot',
    DEFAULT_TEXT.replace('valid_region: Everything', 'valid_region: &e.x Everything'),
    'did not find expected alphabetic or numeric character while scanning an anchor at line 16 column 17',
  ],
  [
    'an alias name that starts with a tag',
    'b: *!!strx',
    'did not find expected alphabetic or numeric character while scanning an alias at line 1 column 5',
  ],
];

test('more read errors', () => {
  for (const [name, text, error] of [...MORE_ERRORS, ...REFUSED_LIKE_THE_PROGRAM]) {
    assert.equal(parseConfigYaml(text).error, error, name);
  }
});

test('a tab after the indentation of a plain value is white space', () => {
  const result = parseConfigYaml(DEFAULT_TEXT.replace('\nn_sigma', '\n  \t# note\nn_sigma'));
  assert.equal(result.error, undefined);
  assertSameConfig(result.value, DEFAULT);
});

describe('writer', () => {
  // The program's texts for these values: its Grisu2 keeps a last digit that
  // the shortest form would change, or a digit more than the shortest form.
  const FLOATS = [
    [Math.fround(0.236), '0.23600000143051148'],
    [Math.fround(4.3241344735001154e-19), '4.3241344735001156e-19'],
    [Math.fround(1e21), '1.0000000200408774e21'],
    [2 ** -149, '1.401298464324817e-45'],
    [3.4028234663852886e38, '3.4028234663852887e38'],
    [-Math.fround(1e-6), '-9.999999974752428e-7'],
    [Math.fround(123456789), '123456792.0'],
  ];
  const DOUBLES = [
    [1.467132411530781, '1.4671324115307812'],
    [3.213438754094799e-20, '3.2134387540947987e-20'],
    [0.01, '0.01'],
    [1e21, '1e21'],
    [1e-7, '1e-7'],
    [5e-324, '5e-324'],
    [1.7976931348623157e308, '1.7976931348623157e308'],
    [-0, '-0.0'],
  ];

  test('32-bit floats take the digits of their 64-bit widening', () => {
    for (const [value, text] of FLOATS) {
      assert.equal(toYamlString({ ...DEFAULT, alpha: value }).split('\n')[3], `alpha: ${text}`);
    }
  });

  test('64-bit Grisu2 digits', () => {
    for (const [value, text] of DOUBLES) assert.equal(formatDoubleYaml(value), text, String(value));
  });

  test('null floats of the state are written as NaN', () => {
    const text = toYamlString({ ...DEFAULT, alpha: null, clear_fraction: null });
    const expected = cases.written[0].yaml
      .replace(/^alpha: .*$/m, 'alpha: .nan')
      .replace(/^clear_fraction: .*$/m, 'clear_fraction: .nan');
    assert.notEqual(expected, cases.written[0].yaml);
    assert.equal(text, expected);
  });

  test('random configurations read back bit for bit', () => {
    let seed = 20261214n;
    const next = () => {
      seed = (seed * 6364136223846793005n + 1442695040888963407n) & ((1n << 64n) - 1n);
      return Number(seed >> 32n);
    };
    const view = new DataView(new ArrayBuffer(4));
    const anyFloat = () => {
      switch (next() % 4) {
        case 0:
          return [Infinity, -Infinity, NaN, -0][next() % 4];
        case 1:
          view.setUint32(0, next() & 0x807fffff); // zero or subnormal
          return view.getFloat32(0);
        default:
          view.setUint32(0, next());
          return view.getFloat32(0);
      }
    };
    for (let n = 0; n < 2000; ++n) {
      const cfg = {
        do_update_background_model: next() % 2 === 0,
        polarity: ['DetectLight', 'DetectDark', 'DetectAbsDiff'][next() % 3],
        alpha: anyFloat(),
        n_sigma: anyFloat(),
        bright_non_gaussian_cutoff: next() % 256,
        bright_non_gaussian_replacement: next() % 256,
        bg_update_interval: next() % 65536,
        diff_threshold: next() % 256,
        threshold_fraction: anyFloat(),
        use_cmp: next() % 2 === 0,
        max_num_points: next() % 65536,
        feature_window_size: next() % 65536,
        clear_fraction: anyFloat(),
        despeckle_threshold: next() % 256,
        valid_region:
          next() % 2 === 0
            ? 'Everything'
            : {
                Circle: {
                  center_x: (next() % 65536) - 32768,
                  center_y: (next() % 65536) - 32768,
                  radius: next() % 65536,
                },
              },
      };
      const text = toYamlString(cfg);
      const back = parseConfigYaml(text);
      assert.equal(back.error, undefined, text);
      assertSameConfig(back.value, cfg);
    }
  });
});
