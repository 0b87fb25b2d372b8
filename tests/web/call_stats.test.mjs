// What the viewer shows of a call from a getStats() report.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { formatStats, summarizeStats } from '../../web/lib/call_stats.js';

function report(entries) {
  return new Map(entries.map((entry) => [entry.id, entry]));
}

function sample(localType, bytes, at) {
  return report([
    { id: 'p', type: 'candidate-pair', nominated: true, state: 'succeeded', localCandidateId: 'l',
      remoteCandidateId: 'r', currentRoundTripTime: 0.012 },
    { id: 'q', type: 'candidate-pair', nominated: false, state: 'failed', localCandidateId: 'x',
      remoteCandidateId: 'r' },
    { id: 'l', type: 'local-candidate', candidateType: localType },
    { id: 'x', type: 'local-candidate', candidateType: 'relay' },
    { id: 'r', type: 'remote-candidate', candidateType: 'host' },
    { id: 'v', type: 'inbound-rtp', kind: 'video', bytesReceived: bytes, timestamp: at,
      framesPerSecond: 25 },
    { id: 'a', type: 'inbound-rtp', kind: 'audio', bytesReceived: 1000, timestamp: at },
  ]);
}

test('path from the selected pair only, bitrate over both media between two samples', () => {
  const first = summarizeStats(sample('host', 0, 1000), null);
  assert.equal(first.path, 'direct');
  assert.equal(first.bitrate, null);
  const second = summarizeStats(sample('host', 62500, 2000), first);
  assert.equal(second.bitrate, 500000);
  assert.equal(formatStats(second), 'direct · 500 kbit/s · 25 fps · RTT 12 ms');
  assert.equal(summarizeStats(sample('relay', 0, 1000), null).path, 'relayed');
  assert.equal(formatStats(summarizeStats(new Map(), null)), 'connecting');
});
