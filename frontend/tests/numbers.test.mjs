import { test } from 'node:test';
import assert from 'node:assert/strict';
import { numberText, readFloat32 } from '../src/numbers.js';
import { callbackBody, camArg, payload } from '../src/wire.js';

test('number texts on the wire', () => {
  const cases = [
    [12, '12.0'],
    [12.3, '12.300000190734863'],
    [1e21, '1.0000000200408773e+21'],
    [1e-7, '1.0000000116860974e-7'],
    [-0, '-0.0'],
    [0, '0.0'],
    [-12, '-12.0'],
    [127, '127.0'],
    [0.5, '0.5'],
    [16777217, '16777216.0'],
    [NaN, 'null'],
    [Infinity, 'null'],
    [-Infinity, 'null'],
    [1e39, 'null'], // beyond the 32-bit range
  ];
  for (const [x, want] of cases) assert.equal(numberText(x), want, `numberText(${x})`);
});

test('callback bodies', () => {
  assert.equal(callbackBody('to_camera', camArg('SetGain', payload.number(12))), '{"args":{"SetGain":12.0},"name":"to_camera"}');
  assert.equal(callbackBody('clear_background', payload.number(127)), '{"args":127.0,"name":"clear_background"}');
  assert.equal(
    callbackBody('to_camera', camArg('SetExposureAuto', payload.text('Continuous'))),
    '{"args":{"SetExposureAuto":"Continuous"},"name":"to_camera"}',
  );
  assert.equal(
    callbackBody('to_camera', camArg('CamArgSetIsTracking', payload.bool(true))),
    '{"args":{"CamArgSetIsTracking":true},"name":"to_camera"}',
  );
  assert.equal(callbackBody('take_current_image_as_background', 'null'), '{"args":null,"name":"take_current_image_as_background"}');
  assert.equal(
    callbackBody('to_camera', camArg('CamArgSetExpConfig', payload.text('---\na: "b"\\\n\t\u0001\u007fμ/'))),
    '{"args":{"CamArgSetExpConfig":"---\\na: \\"b\\"\\\\\\n\\t\\u0001\u007fμ/"},"name":"to_camera"}',
  );
  // A lone surrogate cannot travel as UTF-8: it goes as an escape.
  assert.equal(payload.text('a\ud800b\ud83d\ude00'), '"a\\ud800b\ud83d\ude00"');
});

test('the number grammar', () => {
  // [text, what it reads as, or undefined when it does not read]
  const cases = [
    ['12', 12],
    ['+12', 12],
    ['-12', -12],
    ['12.', 12],
    ['12.5', 12.5],
    ['.5', 0.5],
    ['-.5', -0.5],
    ['0', 0],
    ['-0', -0],
    ['1e3', 1000],
    ['1E+3', 1000],
    ['1.5e-3', Math.fround(0.0015)],
    ['12.3', Math.fround(12.3)],
    ['007', 7],
    // Halfway between 1 and the next 32-bit float, and just either side
    // (64-bit rounding alone would give 1 for all three).
    ['1.000000059604644775390625', 1],
    ['1.00000005960464477539062501', 1.00000011920928955078125],
    ['1.00000005960464477539062499', 1],
    ['1.000000178813934326171875', 1.0000002384185791015625], // halfway, to even
    ['-1.00000005960464477539062501', -1.00000011920928955078125],
    // Halfway between the largest 32-bit float and 2^128 (overflow).
    ['340282356779733661637539395458142568448', Infinity],
    ['340282356779733661637539395458142568447.9999999999', 3.4028234663852886e38],
    // Halfway between the two smallest subnormals, just above.
    ['2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046875000001E-45', 2.802596928649634e-45],
    ['2.101947696487225606385594374934874196920392912814773657635602425834686624028790902229957282543182373046874999999E-45', 1.401298464324817e-45],
    ['1e39', Infinity],
    ['-1e39', -Infinity],
    ['1e-50', 0],
    ['inf', Infinity],
    ['+Infinity', Infinity],
    ['-INF', -Infinity],
    ['-iNfInItY', -Infinity],
    ['nan', NaN],
    ['NaN', NaN],
    ['-nan', NaN],
    ['', undefined],
    ['12abc', undefined],
    [' 12', undefined],
    ['12 ', undefined],
    ['0x10', undefined],
    ['.', undefined],
    ['+', undefined],
    ['-', undefined],
    ['e5', undefined],
    ['1e', undefined],
    ['1e+', undefined],
    ['1.2.3', undefined],
    ['1,5', undefined],
    ['++1', undefined],
    ['infinit', undefined],
    ['nanx', undefined],
    ['Infinityx', undefined],
    ['1_000', undefined],
    ['١٢', undefined], // digits of another script
  ];
  for (const [text, want] of cases) {
    const got = readFloat32(text);
    if (want === undefined) assert.equal(got, undefined, `"${text}" must not read`);
    else assert.ok(Object.is(got, want), `"${text}" reads as ${got}, want ${want}`);
  }
});
