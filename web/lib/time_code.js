// The time code velanti-device draws into its test pattern (tools/device/timecode/time_code.h):
// 40 blocks across the picture in one row whose top is at 320/360 of the height and whose
// height is 16/360; a white block is a 1. Blocks 0..31 hold a millisecond clock (CLOCK_REALTIME,
// which Date.now() reads too, modulo 2^32), most significant bit first; blocks 32..39 its CRC-8
// (polynomial 0x07, initial 0xFF).

export const kValueBits = 32;
export const kCheckBits = 8;
export const kBlocks = kValueBits + kCheckBits;
export const kRowTop = 320; // in 1/360 of the height
export const kRowHeight = 16;
export const kHeightUnits = 360;

export function crc8(value) {
  let crc = 0xff;
  for (let shift = 24; shift >= 0; shift -= 8) {
    crc ^= (value >>> shift) & 0xff;
    for (let bit = 0; bit < 8; ++bit) crc = (crc & 0x80 ? (crc << 1) ^ 0x07 : crc << 1) & 0xff;
  }
  return crc;
}

// The picture row (in pixels) to sample in a picture `height` pixels high.
export function sampleRow(height) {
  const top = Math.floor((height * kRowTop) / kHeightUnits);
  const bottom = Math.floor((height * (kRowTop + kRowHeight)) / kHeightUnits);
  return Math.floor((top + bottom) / 2);
}

// The value in a row of pixels read at sampleRow(height); `luma(x)` gives the brightness 0..255
// of pixel x of that row. null when the row holds no valid code.
export function readRow(luma, width) {
  if (width < kBlocks) return null;
  let value = 0;
  let check = 0;
  for (let block = 0; block < kBlocks; ++block) {
    const left = Math.floor((width * block) / kBlocks);
    const right = Math.floor((width * (block + 1)) / kBlocks);
    const bit = luma(Math.floor((left + right) / 2)) >= 128 ? 1 : 0;
    if (block < kValueBits) value = ((value << 1) | bit) >>> 0;
    else check = (check << 1) | bit;
  }
  return check === crc8(value) ? value : null;
}

// The value in one row of RGBA pixels (ImageData.data of a width x 1 rectangle).
export function readRgbaRow(rgba, width) {
  return readRow((x) => (rgba[4 * x] + rgba[4 * x + 1] + rgba[4 * x + 2]) / 3, width);
}

// Milliseconds from `earlier` to `later` on the wrapping 32-bit clock.
export function elapsedMs(earlier, later) {
  return ((later - earlier) | 0);
}

// The clock the codes carry.
export function nowMs() {
  return Date.now() % 2 ** 32;
}
