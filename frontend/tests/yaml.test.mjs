// The page's YAML writer and reader against the program's own case table:
// the same texts, the same configurations, the same error messages.

import assert from 'node:assert/strict';
import { readFileSync } from 'node:fs';
import { describe, test } from 'node:test';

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
