// The viewer's camera and microphone: which senders the answer opens, what is asked of the
// browser for a call, and what turning them off leaves. On stand-ins for the browser's objects.
import assert from 'node:assert/strict';
import { test } from 'node:test';

import { allowSending, startSending, stopSending } from '../../web/lib/outgoing_media.js';

function fakeConnection(kinds) {
  const transceivers = kinds.map((kind) => ({
    direction: 'recvonly',
    stopped: kind.endsWith('!'),
    receiver: { track: { kind: kind.replace('!', '') } },
    sender: {
      track: null,
      async replaceTrack(track) {
        this.track = track;
      },
    },
  }));
  return { transceivers, getTransceivers: () => transceivers };
}

function fakeDevices() {
  const asked = [];
  return {
    asked,
    async getUserMedia(constraints) {
      asked.push(constraints);
      const tracks = ['audio', 'video'].filter((kind) => constraints[kind])
        .map((kind) => ({ kind, stopped: false, stop() { this.stopped = true; } }));
      return { getTracks: () => tracks };
    },
  };
}

test('the answer may send on audio and video only, and asks only for what the call carries', async () => {
  for (const [kinds, wanted, directions] of [
    [['video', 'audio', 'application'], { audio: true, video: true }, ['sendrecv', 'sendrecv', 'recvonly']],
    [['audio'], { audio: true, video: false }, ['sendrecv']],
    [['video', 'audio!'], { audio: false, video: true }, ['sendrecv', 'recvonly']],
  ]) {
    const connection = fakeConnection(kinds);
    allowSending(connection);
    assert.deepEqual(connection.transceivers.map((t) => t.direction), directions, `${kinds}`);
    const devices = fakeDevices();
    const stream = await startSending(connection, devices);
    assert.deepEqual(devices.asked, [wanted], `${kinds}`);
    // Each sender carries the track of its own kind.
    for (const t of connection.transceivers.filter((x) => x.direction === 'sendrecv')) {
      assert.equal(t.sender.track.kind, t.receiver.track.kind);
    }
    await stopSending(connection, stream);
    assert.ok(connection.transceivers.every((t) => t.sender.track === null));
    assert.ok(stream.getTracks().every((track) => track.stopped));
  }
});

test('refuses without media devices, and for a call with neither audio nor video', async () => {
  for (const [name, connection, devices, error] of [
    ['an insecure page has no media devices', fakeConnection(['video']), undefined, 'SecurityError'],
    ['a chat-only call', fakeConnection(['application']), fakeDevices(), 'NotFoundError'],
  ]) {
    await assert.rejects(startSending(connection, devices), { name: error }, name);
  }
});
