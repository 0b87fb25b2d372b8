// The page-side signalling records against the layouts the SDK and the platform use.
import assert from 'node:assert/strict';
import { describe, test } from 'node:test';

import * as records from '../../web/lib/signal_records.js';

const kDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';
const kDeviceWire = [0x44, 0x33, 0x22, 0x11, 0x88, 0x77, 0x66, 0x55,
                     0xcc, 0xbb, 0xaa, 0x99, 0x00, 0xff, 0xee, 0xdd];

function le32(value) {
  return [value & 0xff, (value >>> 8) & 0xff, (value >>> 16) & 0xff, value >>> 24];
}

describe('PeerUuid text', () => {
  test('round trip keeps upper-case digits and reads lower-case ones alike', () => {
    assert.deepEqual(records.parsePeerUuid(kDevice), [0x11223344, 0x55667788, 0x99aabbcc, 0xddeeff00]);
    assert.equal(records.formatPeerUuid(records.parsePeerUuid(kDevice.toLowerCase())), kDevice);
  });
  for (const [name, text] of [
    ['35 characters', kDevice.slice(1)],
    ['37 characters', `${kDevice}0`],
    ['a dash moved', '1122334-45566-7788-99AA-BBCCDDEEFF00'],
    ['a non-hex digit', '11223344-5566-7788-99AA-BBCCDDEEFF0G'],
    ['not a string', 42],
  ]) {
    test(`refuses ${name}`, () => assert.equal(records.parsePeerUuid(text), null));
  }
});

describe('builders', () => {
  test('SIG_CALL is 60 bytes: header, the device on the wire, 36 zero bytes', () => {
    const call = records.buildCall(kDevice);
    assert.deepEqual([...call], [0x3c, 0, 0, 0, 0x03, 0, 0x01, 0, ...kDeviceWire, ...new Array(36).fill(0)]);
    assert.equal(records.buildCall('not a uuid'), null);
  });

  test('SIG_ANSWER carries its SDP with the UTF-8 length and a NUL, and reads back', () => {
    const sdp = 'v=0\r\ns=é\r\n';
    const answer = records.buildDescription(records.SIG_ANSWER, records.parsePeerUuid(kDevice), sdp);
    const length = new TextEncoder().encode(sdp).length;
    assert.equal(answer.length, 27 + length);
    assert.deepEqual([...answer.subarray(0, 8)], [...le32(27 + length), ...le32(records.SIG_ANSWER)]);
    assert.deepEqual([...answer.subarray(24, 26)], [length, 0]);
    assert.equal(answer[answer.length - 1], 0);
    assert.deepEqual(records.readAnswer(answer), { peer: records.parsePeerUuid(kDevice), sdp });
  });
});

// A platform record with header, peer and the given bytes from offset 24 on.
function platformRecord(type, tail) {
  const bytes = new Uint8Array(24 + tail.length);
  bytes.set(le32(bytes.length), 0);
  bytes.set(le32(type), 4);
  bytes.set(kDeviceWire, 8);
  bytes.set(tail, 24);
  return bytes;
}

describe('readers', () => {
  test('a record whose length field differs from its size has no type', () => {
    const call = records.buildCall(kDevice);
    assert.equal(records.readRecordType(call), records.SIG_CALL);
    assert.equal(records.readRecordType(call.subarray(0, 59)), null);
    assert.equal(records.readRecordType(new Uint8Array(7)), null);
  });

  test('SIG_CALL_REPLY names the device, the caller and the status', () => {
    const caller = [0x01, 0x02, 0x03, 0x04, ...new Array(12).fill(0)];
    const reply = records.readCallReply(platformRecord(records.SIG_CALL_REPLY, [...caller, ...le32(2)]));
    assert.equal(records.formatPeerUuid(reply.device), kDevice);
    assert.equal(records.formatPeerUuid(reply.caller), '04030201-0000-0000-0000-000000000000');
    assert.equal(reply.status, records.kStatusNotAllowed);
    assert.equal(records.readCallReply(platformRecord(records.SIG_CALL_REPLY, caller)), null);
  });

  test('SIG_OFFER: the SDP ends at its NUL or at the record', () => {
    const sdp = [...new TextEncoder().encode('v=0')];
    for (const tail of [[0, 0, ...sdp, 0], [0, 0, ...sdp]]) {
      const offer = records.readOffer(platformRecord(records.SIG_OFFER, tail));
      assert.equal(offer.sdp, 'v=0');
      assert.equal(records.formatPeerUuid(offer.peer), kDevice);
    }
  });

  test('SIG_OFFER_ICE: ICE entries within the block, unknown kinds take no text', () => {
    const text = (s) => [...new TextEncoder().encode(s), 0];
    const block = [...text('a:3478'), ...text('u')];
    const sdp = text('v=0');
    const kinds = [0, 9, 2, 0, 0, 0, 0, 0];
    const tail = [sdp.length, 0, block.length, 0, 3, ...kinds, ...block, ...sdp];
    const offer = records.readOffer(platformRecord(records.SIG_OFFER_ICE, tail));
    assert.equal(offer.sdp, 'v=0');
    assert.deepEqual(offer.ice, [{ kind: 0, text: 'a:3478' }, { kind: 2, text: 'u' }]);
    // One byte more than 37 + B + L: not an offer.
    assert.equal(records.readOffer(platformRecord(records.SIG_OFFER_ICE, [...tail, 0])), null);
  });

  test('SIG_ANSWER with an empty SDP is refused', () => {
    assert.equal(records.readAnswer(platformRecord(records.SIG_ANSWER, [0, 0, 0])), null);
  });
});

describe('device list', () => {
  test('query is the header alone', () => {
    assert.deepEqual([...records.buildDeviceListQuery()], [8, 0, 0, 0, 1, 0, 2, 0]);
  });
  test('reads the total and sixteen bytes per device', () => {
    // Two devices, seven online in all: the platform's own layout.
    const bytes = new Uint8Array([...le32(44), ...le32(records.SIG_DEVICE_LIST), ...le32(7),
                                  ...kDeviceWire, ...le32(1), ...le32(2), ...le32(3), ...le32(4)]);
    assert.deepEqual(records.readDeviceList(bytes), {
      total: 7, devices: [kDevice, '00000001-0000-0002-0000-000300000004'],
    });
    assert.deepEqual(records.readDeviceList(bytes.subarray(0, 12).map((b, i) => (i === 0 ? 12 : b))),
                     { total: 7, devices: [] });
    const ragged = bytes.slice(0, 43);
    ragged[0] = 43;
    assert.equal(records.readDeviceList(ragged), null);
  });
});
