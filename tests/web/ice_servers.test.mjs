// The page's STUN and TURN servers from the ICE entries of the platform's offer record, read by
// the same rules as devices.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  ICE_STUN, ICE_TURN, ICE_TURN_ALT, ICE_TURN_CREDENTIAL, ICE_TURN_USER, iceServersFrom,
} from '../../web/lib/ice_servers.js';

const stun = (text) => ({ kind: ICE_STUN, text });
const turn = (text) => ({ kind: ICE_TURN, text });
const user = (text) => ({ kind: ICE_TURN_USER, text });
const credential = (text) => ({ kind: ICE_TURN_CREDENTIAL, text });

test('ICE entries become the connection\'s servers', () => {
  for (const [name, entries, servers] of [
    ['none', [], []],
    ['no entries at all', undefined, []],
    ['STUN servers each on their own', [stun('127.0.0.1:3478'), stun('stun.example:19302')],
      [{ urls: 'stun:127.0.0.1:3478' }, { urls: 'stun:stun.example:19302' }]],
    // The platform's order: STUN, the user once, then each TURN server and the credential.
    ['time-limited TURN, two servers',
      [stun('s.example:3478'), user('1765900000:0A1B2C3D'), turn('127.0.0.1:3478'),
        credential('abc+/='), turn('[::1]:3479'), credential('abc+/=')],
      [{ urls: 'stun:s.example:3478' },
        { urls: ['turn:127.0.0.1:3478', 'turn:[::1]:3479'], username: '1765900000:0A1B2C3D',
          credential: 'abc+/=' }]],
    ['the alternative TURN kind counts as TURN',
      [{ kind: ICE_TURN_ALT, text: 't.example:443' }, user('u'), credential('c')],
      [{ urls: ['turn:t.example:443'], username: 'u', credential: 'c' }]],
    ['a second URL before the credential replaces the first',
      [user('u'), turn('first.example:1'), turn('second.example:2'), credential('c')],
      [{ urls: ['turn:second.example:2'], username: 'u', credential: 'c' }]],
    ['a TURN URL no credential completes is left out',
      [user('u'), turn('t.example:1'), credential('c'), turn('t.example:2')],
      [{ urls: ['turn:t.example:1'], username: 'u', credential: 'c' }]],
    ['TURN without a user name is left out (the browser refuses it)',
      [turn('t.example:1'), credential('c')], []],
    ['texts that are not host:port are left out',
      [stun('stun:x.example:1'), stun('x.example'), stun('a b:1'), user('u'),
        turn('t.example:1?transport=tcp'), credential('c')], []],
    ['unknown kinds are ignored', [{ kind: 9, text: 'x.example:1' }, stun('s.example:1')],
      [{ urls: 'stun:s.example:1' }]],
  ]) {
    assert.deepEqual(iceServersFrom(entries), servers, name);
  }
});
