// The viewer's deep link and the WebSocket address it leads to.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { linkAddress, readDeepLink } from '../../web/lib/deep_link.js';

const kDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';

test('reads the device and token of a fragment', () => {
  for (const [hash, device, token] of [
    [`#device=${kDevice}&token=a.b.c`, kDevice, 'a.b.c'],
    [`#token=a.b.c&device=${kDevice.toLowerCase()}`, kDevice, 'a.b.c'],
    [`#device=${kDevice}`, kDevice, null],
    ['#token=a.b.c', null, 'a.b.c'],
    ['#device=not-an-id&token=', null, null],
    ['', null, null],
    [undefined, null, null],
  ]) {
    assert.deepEqual(readDeepLink(hash), { device, token }, `${hash}`);
  }
});

test('links back to the page host, secure when the page is, token escaped', () => {
  assert.equal(linkAddress({ protocol: 'http:', host: '127.0.0.1:19000' }, 'a.b+c'),
               'ws://127.0.0.1:19000/?access_token=a.b%2Bc');
  assert.equal(linkAddress({ protocol: 'https:', host: 'p.example' }, null), 'wss://p.example/');
});
