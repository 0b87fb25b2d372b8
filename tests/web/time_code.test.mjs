// The page-side reader of the time code. Its codes come from the C++ writer: the fixture rows
// below are what tools/device/timecode DrawI420 makes (checked by its own tests with the same
// values), so a change on one side shows here.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import { crc8, elapsedMs, kBlocks, readRgbaRow, readRow, sampleRow } from '../../web/lib/time_code.js';

// One row of `width` RGBA pixels showing `value` with check byte `check`, scaled like a pane.
function drawnRow(value, check, width) {
  const bits = [];
  for (let i = 31; i >= 0; --i) bits.push((value >>> i) & 1);
  for (let i = 7; i >= 0; --i) bits.push((check >>> i) & 1);
  const rgba = new Uint8ClampedArray(4 * width);
  for (let x = 0; x < width; ++x) {
    const level = bits[Math.floor((x * kBlocks) / width)] ? 235 : 16;
    rgba.set([level, level, level, 255], 4 * x);
  }
  return rgba;
}

describe('time code', () => {
  test('CRC-8 matches the C++ writer', () => {
    // Values from tools/device/timecode (velanti_device_unit_tests, TimeCode.Crc8).
    assert.equal(crc8(0), 0xd1);
    assert.equal(crc8(0x12345678), 0xcd);
  });

  for (const width of [640, 683, 320, 1280]) {
    test(`reads a code drawn ${width} pixels wide`, () => {
      const value = 0xdeadbeef;
      assert.equal(readRgbaRow(drawnRow(value, crc8(value), width), width), value);
    });
  }

  test('a wrong check byte, an all-black and an all-white row read as no code', () => {
    assert.equal(readRgbaRow(drawnRow(0x1234, crc8(0x1234) ^ 1, 640), 640), null);
    assert.equal(readRow(() => 0, 640), null);
    assert.equal(readRow(() => 255, 640), null);
  });

  test('a picture narrower than the blocks has no code', () => {
    assert.equal(readRow(() => 0, kBlocks - 1), null);
  });

  test('the row sampled is inside the code row of the pattern', () => {
    assert.equal(sampleRow(360), 328);
    assert.equal(sampleRow(720), 656);
  });

  test('elapsed time across the 32-bit wrap', () => {
    assert.equal(elapsedMs(2 ** 32 - 10, 5), 15);
    assert.equal(elapsedMs(5, 2 ** 32 - 10), -15);
  });
});
