// The answer's candidates on 127.0.0.1 for calls kept on one machine, and the switch that only a
// test sets.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import {
  kLoopbackSwitch, loopbackCandidates, loopbackRequested,
} from '../../web/lib/loopback_candidates.js';

const sdp = (...lines) => ['v=0', 'm=video 9 UDP/TLS/RTP/SAVPF 96', ...lines, ''].join('\r\n');

test('announces IPv4 UDP host candidates on 127.0.0.1 and drops other host candidates', () => {
  for (const [name, lines, expected] of [
    ['an IPv4 host candidate moves to 127.0.0.1',
      ['a=candidate:1 1 udp 2122260223 192.0.2.2 40000 typ host generation 0'],
      ['a=candidate:1 1 udp 2122260223 127.0.0.1 40000 typ host generation 0']],
    ['IPv6, TCP and mDNS host candidates go',
      ['a=candidate:2 1 udp 2122262783 2001:db8::2 40001 typ host',
        'a=candidate:3 1 tcp 1518280447 192.0.2.2 9 typ host tcptype active',
        'a=candidate:4 1 udp 2122260223 0b7e4c3a-1111-2222-3333-444455556666.local 40002 typ host'],
      []],
    ['relayed and reflexive candidates stay as they are',
      ['a=candidate:5 1 udp 41885439 127.0.0.1 50000 typ relay raddr 192.0.2.2 rport 40000',
        'a=candidate:6 1 udp 1686052607 198.51.100.7 40000 typ srflx raddr 192.0.2.2 rport 40000'],
      ['a=candidate:5 1 udp 41885439 127.0.0.1 50000 typ relay raddr 192.0.2.2 rport 40000',
        'a=candidate:6 1 udp 1686052607 198.51.100.7 40000 typ srflx raddr 192.0.2.2 rport 40000']],
    ['other lines stay', ['a=mid:0', 'a=end-of-candidates'], ['a=mid:0', 'a=end-of-candidates']],
  ]) {
    assert.equal(loopbackCandidates(sdp(...lines)), sdp(...expected), name);
  }
});

test('is off unless the switch is exactly true', () => {
  for (const [value, on] of [[undefined, false], ['true', false], [1, false], [true, true]]) {
    assert.equal(loopbackRequested({ [kLoopbackSwitch]: value }), on, `${value}`);
  }
  assert.equal(loopbackRequested(), false);
});
