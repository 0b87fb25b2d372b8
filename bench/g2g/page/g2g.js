// The browser side of the glass-to-glass benchmark: calls the device through the platform with
// the same records the SDK sends, answers its offer, and for every frame the <video> element
// presents reads the time code from that frame drawn to a canvas. Posts
// [{ code, presented, expected }] (milliseconds of the wrapping 32-bit clock) to /result.
import { loopbackCandidates } from './lib/loopback_candidates.js';
import * as records from './lib/signal_records.js';
import { readRgbaRow, sampleRow } from './lib/time_code.js';

const params = new URLSearchParams(location.search);
const wanted = Number(params.get('frames') ?? 300);
const skip = Number(params.get('skip') ?? 30);
const video = document.getElementById('video');
const canvas = document.getElementById('canvas');
const status = document.getElementById('status');

function report(text) {
  status.textContent = text;
}

async function post(path, body) {
  await fetch(path, { method: 'POST', body: JSON.stringify(body) });
}

function fail(text) {
  report(`failed: ${text}`);
  post('/result', { error: text });
}

// performance time → the wrapping Date.now() clock the codes carry.
function wallMs(performanceTime) {
  return Math.round(performance.timeOrigin + performanceTime) % 2 ** 32;
}

// The addresses of the candidate pair the connection uses, for the run's log.
let selectedPath = '';
let peerConnection = null;

// Where Chromium's time goes, from its receive statistics: milliseconds per frame in the jitter
// buffer (and its target), decoding, and from the first packet to the decoded frame.
async function receiveBreakdown() {
  const breakdown = {};
  (await peerConnection.getStats()).forEach((entry) => {
    if (entry.type !== 'inbound-rtp' || entry.kind !== 'video') return;
    const perFrame = (total, count) => (count > 0 ? (1000 * total) / count : null);
    breakdown.jitterBuffer = perFrame(entry.jitterBufferDelay, entry.jitterBufferEmittedCount);
    breakdown.jitterBufferTarget = perFrame(entry.jitterBufferTargetDelay,
                                            entry.jitterBufferEmittedCount);
    breakdown.decode = perFrame(entry.totalDecodeTime, entry.framesDecoded);
    breakdown.processing = perFrame(entry.totalProcessingDelay, entry.framesDecoded);
    breakdown.framesDropped = entry.framesDropped;
  });
  return breakdown;
}
async function notePath(connection) {
  const stats = await connection.getStats();
  stats.forEach((entry) => {
    if (entry.type !== 'candidate-pair' || !entry.nominated || entry.state !== 'succeeded') return;
    const local = stats.get(entry.localCandidateId);
    const remote = stats.get(entry.remoteCandidateId);
    selectedPath = `${local.address}:${local.port} -> ${remote.address}:${remote.port}`;
  });
}

function measure() {
  const samples = [];
  let seen = 0;
  let last = null;
  const context = canvas.getContext('2d', { willReadFrequently: true });
  const onFrame = (now, frame) => {
    if (canvas.width !== frame.width || canvas.height !== frame.height) {
      canvas.width = frame.width;
      canvas.height = frame.height;
    }
    context.drawImage(video, 0, 0, frame.width, frame.height);
    const row = sampleRow(frame.height);
    const code = readRgbaRow(context.getImageData(0, row, frame.width, 1).data, frame.width);
    if (code !== null && code !== last) {
      last = code;
      if (++seen > skip) {
        samples.push({
          code,
          presented: wallMs(frame.presentationTime),
          expected: wallMs(frame.expectedDisplayTime),
          received: frame.receiveTime === undefined ? null : wallMs(frame.receiveTime),
          callback: Date.now() % 2 ** 32,
        });
      }
    }
    report(`frames ${samples.length}/${wanted}`);
    if (samples.length >= wanted) {
      receiveBreakdown().then((breakdown) =>
        post('/result', { samples, path: selectedPath, answer: answerSdp, breakdown }));
    }
    else video.requestVideoFrameCallback(onFrame);
  };
  video.requestVideoFrameCallback(onFrame);
}

let answerSdp = '';

async function call() {
  const token = await (await fetch('/token', { cache: 'no-store' })).text();
  const link = new WebSocket(
    `ws://127.0.0.1:${params.get('platform')}/?access_token=${encodeURIComponent(token)}`);
  link.binaryType = 'arraybuffer';
  let connection = null;
  link.onopen = () => {
    const request = records.buildCall(params.get('device'));
    if (request === null) return fail('not a device identity');
    link.send(request);
    report('calling');
  };
  link.onclose = () => report('platform link closed');
  link.onmessage = async (message) => {
    if (!(message.data instanceof ArrayBuffer)) return;
    const bytes = new Uint8Array(message.data);
    const type = records.readRecordType(bytes);
    if (type === records.SIG_CALL_REPLY) {
      const reply = records.readCallReply(bytes);
      if (reply === null || reply.status !== records.kStatusAccepted) fail('the call was refused');
      return;
    }
    const offer = records.readOffer(bytes);
    if (offer === null || connection !== null) return;
    connection = new RTCPeerConnection({ iceServers: [] });
    peerConnection = connection;
    connection.ontrack = (event) => {
      if (event.track.kind !== 'video') return;
      // ?lowdelay=1: ask the receiver to show frames as soon as they are decoded (a playout
      // delay of 0 selects Chromium's low-latency rendering).
      if (params.get('lowdelay') === '1') {
        if ('jitterBufferTarget' in event.receiver) event.receiver.jitterBufferTarget = 0;
        event.receiver.playoutDelayHint = 0;
      }
      video.srcObject = new MediaStream([event.track]);
      video.play().catch((error) => fail(`play: ${error}`));
      measure();
    };
    connection.onconnectionstatechange = () => {
      if (connection.connectionState === 'connected') notePath(connection);
    };
    await connection.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
    await connection.setLocalDescription(await connection.createAnswer());
    // The platform carries one answer with its candidates: wait for all of them.
    if (connection.iceGatheringState !== 'complete') {
      await new Promise((resolve) => {
        connection.onicegatheringstatechange = () => {
          if (connection.iceGatheringState === 'complete') resolve();
        };
      });
    }
    // Chromium listens on the any-address (--force-webrtc-ip-handling-policy) and announces the
    // machine's default address; the benchmark keeps every packet on 127.0.0.1.
    answerSdp = loopbackCandidates(connection.localDescription.sdp);
    link.send(records.buildDescription(records.SIG_ANSWER, offer.peer, answerSdp));
    report('answered');
  };
}

call().catch((error) => fail(`${error}`));
