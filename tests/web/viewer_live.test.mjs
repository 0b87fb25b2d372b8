// The viewer page calling a live device: the real platform serves the page (--web-root) and
// carries the call, `velanti-device serve --echo` sends its test pattern and PCMU audio and
// answers chat, and headless Chromium opens the deep link the way a user would. All on
// 127.0.0.1: the test switches on the page's loopback candidates through the DevTools protocol
// before the page's scripts run. The relayed case goes through a real coturn with the
// time-limited credentials the platform hands the page. Skipped without Chromium.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Browser, chromium, freePort, kLoopbackWebRtcFlags, makeToken, stopped, waitFor, waitUntil,
  watchOutput,
} from './chromium_pipe.mjs';

const platformProgram = process.env.VELANTI_PLATFORM;
const deviceProgram = process.env.VELANTI_DEVICE;
const webRoot = process.env.VELANTI_WEB_ROOT;
const turnserver =
  (spawnSync('/bin/sh', ['-c', 'command -v turnserver'], { encoding: 'utf8' }).stdout ?? '').trim();
const skip = !chromium ? 'chromium is not installed'
  : !platformProgram || !deviceProgram || !webRoot
    ? 'VELANTI_PLATFORM, VELANTI_DEVICE and VELANTI_WEB_ROOT name the programs and page' : false;

const kDevice = '0A1B2C3D-4E5F-6071-8293-A4B5C6D7E8F9';
const kOtherDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';
const kDeviceWidth = 640; // velanti-device's test pattern
const kSecret = 'viewer-live-test-secret-of-enough-length-0123456789';

// Run in the page before its scripts: the loopback switch the page reads, and a record of the
// peer connections it makes so the test can read their statistics. `policy` forces an ICE
// transport policy on them.
function pageSetup(policy = null) {
  return `
globalThis.__velantiLoopbackCandidates = true;
globalThis.__connections = [];
const PageConnection = RTCPeerConnection;
globalThis.RTCPeerConnection = class extends PageConnection {
  constructor(config = {}) {
    super(${policy ? `{ ...config, iceTransportPolicy: ${JSON.stringify(policy)} }` : 'config'});
    globalThis.__connections.push(this);
  }
};`;
}

const kMessage = "document.getElementById('message').textContent";
const kFrames = "document.getElementById('video').getVideoPlaybackQuality().totalVideoFrames";
const kAudioPackets = `(async () => {
  const connection = globalThis.__connections.at(-1);
  if (!connection) return 0;
  let packets = 0;
  (await connection.getStats()).forEach((entry) => {
    if (entry.type === 'inbound-rtp' && entry.kind === 'audio') packets += entry.packetsReceived;
  });
  return packets;
})()`;
const kChat = "[...document.querySelectorAll('#chat-log li')].map((item) => item.textContent)";

// Waits until the page's `expression` (a number) has risen by at least `by` from a first
// reading above zero; returns [first, last].
async function rising(page, expression, by, ms) {
  const first = await waitUntil(page, expression, (value) => value > 0, ms);
  assert.ok(first > 0, `${expression} stayed at ${first}`);
  const last = await waitUntil(page, expression, (value) => value >= first + by, ms);
  assert.ok(last >= first + by, `${expression} went from ${first} to ${last} only`);
  return [first, last];
}

async function assertPlays(page) {
  await rising(page, kFrames, 10, 30000);
  assert.equal(await page.evaluate("document.getElementById('video').videoWidth"), kDeviceWidth);
  await rising(page, kAudioPackets, 20, 15000);
}

// The platform (and its secret) in `dir`, serving the page; `args` add to its command line.
async function startPlatform(dir, args = []) {
  const secretFile = join(dir, 'secret');
  writeFileSync(secretFile, kSecret, { mode: 0o600 });
  const port = await freePort();
  const platform = spawn(platformProgram, ['--listen', '127.0.0.1', '--port', String(port),
    '--web-root', webRoot, '--auth-secret-file', secretFile, ...args]);
  await watchOutput(platform).until('listening on', 10000);
  return { platform, port, origin: `http://127.0.0.1:${port}` };
}

// velanti-device serving kDevice with --echo; resolves once it is linked.
async function startDevice(dir, port) {
  const tokenFile = join(dir, 'device.token');
  writeFileSync(tokenFile, makeToken(kSecret, { sub: kDevice }, 600), { mode: 0o600 });
  const device = spawn(deviceProgram, ['serve', '--id', kDevice, '--echo', '--stats',
    '--platform', `127.0.0.1:${port}`, '--access-token-file', tokenFile],
  { env: { ...process.env, VELANTI_RTC_LOCAL_ADDRESSES: '127.0.0.1' } });
  const output = watchOutput(device);
  await output.until('link up', 15000);
  return { device, output };
}

// The counters of each of velanti-device's `stats` lines so far (--stats prints one a second).
function deviceCounters(output) {
  return output.text().split('\n').filter((line) => line.startsWith('stats '))
    .map((line) => Object.fromEntries(line.split(' ').slice(1).map((pair) => pair.split('='))
      .map(([key, value]) => [key, Number(value)])));
}

// Polls until `accept(lines)` holds for the device's stats lines or `ms` pass; returns the lines.
async function waitForCounters(output, accept, ms) {
  const end = Date.now() + ms;
  for (;;) {
    const lines = deviceCounters(output);
    if ((lines.length > 0 && accept(lines)) || Date.now() >= end) return lines;
    await new Promise((resolve) => setTimeout(resolve, 200));
  }
}

const deepLink = (origin, claims) =>
  `${origin}/#device=${kDevice}&token=${makeToken(kSecret, claims, 600)}`;

describe('viewer calling a live device', { skip }, () => {
  let dir;
  let platform;
  let device;
  let browser;
  let origin;
  let page;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velanti-viewer-live-'));
    let port;
    ({ platform, port, origin } = await startPlatform(dir));
    device = await startDevice(dir, port);
    // Chromium's own synthetic camera and microphone, granted without asking.
    browser = new Browser(join(dir, 'profile'), [...kLoopbackWebRtcFlags,
      '--use-fake-device-for-media-stream', '--use-fake-ui-for-media-stream']);
  });

  after(async () => {
    if (browser) await browser.close();
    if (device) await stopped(device.device);
    if (platform) await stopped(platform);
    rmSync(dir, { recursive: true, force: true });
  });

  test('the deep link plays the device\'s picture and sound', async () => {
    page = await browser.open(deepLink(origin, { calls: [kDevice] }), [pageSetup()]);
    await assertPlays(page);
    assert.equal(await page.evaluate(kMessage), `In a call with ${kDevice}.`);
    // Path, bitrate (from the second second of statistics on), frame rate and round-trip time.
    const kFigures = /^direct · \d+ kbit\/s · \d+ fps · RTT \d+ ms$/;
    assert.match(await waitUntil(page, "document.getElementById('stats').textContent",
      (text) => kFigures.test(text), 10000), kFigures);
  });

  test('a chat message reaches the device and its reply shows on the page', async () => {
    const text = 'hello from the page ✓';
    await page.evaluate(`document.getElementById('chat-text').value = ${JSON.stringify(text)};
      document.getElementById('chat-form').requestSubmit()`);
    await device.output.until(`: ${text}`, 10000);
    const chat = await waitUntil(page, kChat, (lines) => lines.length >= 2, 10000);
    assert.deepEqual(chat, [`you: ${text}`, `device: echo: ${text}`]);
  });

  test('the camera and microphone reach the device only while turned on', async () => {
    const received = (c) => c.video_received_frames + c.audio_received_frames;
    // The device has been sending to the page for a while, and received nothing.
    const idle = (await waitForCounters(device.output, (l) => l.at(-1).video_sent_frames > 30, 10000)).at(-1);
    assert.equal(received(idle), 0, JSON.stringify(idle));

    const button = "document.getElementById('send-media')";
    await page.evaluate(`${button}.click()`);
    assert.equal(await waitFor(page, `${button}.textContent`, 'Turn off camera and microphone', 10000),
      'Turn off camera and microphone');
    const sending = (await waitForCounters(device.output, (l) =>
      l.at(-1).video_received_frames >= 10 && l.at(-1).audio_received_frames >= 10, 20000)).at(-1);
    assert.ok(sending.video_received_frames >= 10 && sending.audio_received_frames >= 10,
      JSON.stringify(sending));
    // What arrives is the codec the device announced, and the microphone's sound is not silence.
    assert.equal(sending.video_received_mismatched + sending.audio_received_mismatched, 0);
    assert.ok(sending.audio_received_rms > 0);

    await page.evaluate(`${button}.click()`);
    assert.equal(await waitFor(page, `${button}.textContent`, 'Turn on camera and microphone', 10000),
      'Turn on camera and microphone');
    // Once two stats lines in a row agree (what was under way has arrived), three more seconds
    // bring nothing.
    const settled = await waitForCounters(device.output, (l) => l.length >= 2 &&
      received(l.at(-1)) === received(l.at(-2)), 15000);
    const count = settled.length;
    const later = await waitForCounters(device.output, (l) => l.length >= count + 3, 10000);
    assert.ok(later.length >= count + 3, 'the device printed no more stats lines');
    assert.equal(received(later.at(-1)), received(settled.at(-1)));
  });

  test('hang-up ends the call, and a click on the device calls it again', async () => {
    await page.evaluate("document.getElementById('hang-up').click()");
    assert.equal(await page.evaluate(kMessage), 'Call ended.');
    assert.equal(await page.evaluate("document.getElementById('call').hidden"), true);
    assert.equal(await page.evaluate("document.getElementById('video').srcObject"), null);

    const button = `[...document.querySelectorAll('#device-list button')]
      .find((item) => item.textContent === ${JSON.stringify(kDevice)})`;
    assert.equal(await waitFor(page, `${button}?.className ?? null`, 'online', 10000), 'online');
    await page.evaluate(`${button}.click()`);
    assert.equal(await waitFor(page, 'globalThis.__connections.length', 2, 15000), 2);
    await assertPlays(page);
    assert.equal(await page.evaluate(kMessage), `In a call with ${kDevice}.`);
    // The new call's chat starts empty.
    assert.deepEqual(await page.evaluate(kChat), []);
  });

  test('a call the token does not allow is refused with a plain message', async () => {
    const refused = await browser.open(deepLink(origin, { calls: [kOtherDevice] }), [pageSetup()]);
    const expected = 'Your access token does not allow calling this device.';
    assert.equal(await waitFor(refused, kMessage, expected, 15000), expected);
    assert.equal(await refused.evaluate('globalThis.__connections.length'), 0);
    await refused.close();
  });

  test('the platform going away leaves the answered call playing', async () => {
    await stopped(platform);
    platform = null;
    const expected = 'The platform ended the connection; the call goes on. Sign in again after it to call another device.';
    assert.equal(await waitFor(page, kMessage, expected, 15000), expected);
    assert.equal(await page.evaluate("document.getElementById('sign-in').hidden"), true);
    assert.equal(await page.evaluate("document.getElementById('devices').hidden"), true);
    await rising(page, kFrames, 10, 15000);
  });

  test('the device going offline ends the call with a plain message', async () => {
    await stopped(device.device);
    const expected = 'The call ended: the device went offline or the connection was lost.';
    assert.equal(await waitFor(page, kMessage, expected, 30000), expected);
    assert.equal(await page.evaluate("document.getElementById('call').hidden"), true);
    // The platform left during the call: the page asks for a sign-in once the call is over.
    assert.equal(await page.evaluate("document.getElementById('sign-in').hidden"), false);
  });
});

// coturn on 127.0.0.1 with time-limited credentials of `secret` (the platform mints them),
// relaying between loopback peers; the arguments of the relay tests' own coturn helper.
async function startTurn(port, secret) {
  const relayBase = Math.floor((20000 + Math.floor(Math.random() * 20000)) / 100) * 100;
  const turn = spawn(turnserver, ['-n', '--listening-ip=127.0.0.1', '--relay-ip=127.0.0.1',
    `--listening-port=${port}`, `--min-port=${relayBase}`, `--max-port=${relayBase + 99}`,
    '--use-auth-secret', `--static-auth-secret=${secret}`, '--realm=velanti.test', '--no-tls',
    '--no-dtls', '--no-cli', '--allow-loopback-peers', '--log-file=stdout', '--simple-log',
    '--no-rfc5780', '--no-stun-backward-compatibility', `--pidfile=${join(tmpdir(),
      `velanti-viewer-turn-${port}.pid`)}`]);
  await watchOutput(turn).until('Total General servers', 10000);
  return turn;
}

describe('viewer through the relay', { skip: skip || (!turnserver && 'coturn is not installed') }, () => {
  let dir;
  let turn;
  let platform;
  let device;
  let browser;
  let origin;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velanti-viewer-relay-'));
    const turnSecret = 'viewer-relay-turn-secret';
    const turnSecretFile = join(dir, 'turn.secret');
    writeFileSync(turnSecretFile, turnSecret, { mode: 0o600 });
    const turnPort = await freePort();
    turn = await startTurn(turnPort, turnSecret);
    let port;
    ({ platform, port, origin } = await startPlatform(dir, [
      '--turn', `127.0.0.1:${turnPort}`, '--turn-secret-file', turnSecretFile, '--turn-ttl', '600']));
    device = await startDevice(dir, port);
    browser = new Browser(join(dir, 'profile'), kLoopbackWebRtcFlags);
  });

  after(async () => {
    if (browser) await browser.close();
    if (device) await stopped(device.device);
    if (platform) await stopped(platform);
    if (turn) await stopped(turn);
    rmSync(dir, { recursive: true, force: true });
  });

  test('with relayed candidates only, the call plays and shows a relayed path', async () => {
    const page = await browser.open(deepLink(origin, { calls: [kDevice] }), [pageSetup('relay')]);
    await assertPlays(page);
    assert.match(await waitUntil(page, "document.getElementById('stats').textContent",
      (text) => text.startsWith('relayed'), 10000), /^relayed · /);
    // The page took its TURN server and credentials from the platform's offer record.
    const servers = await page.evaluate('globalThis.__connections[0].getConfiguration().iceServers');
    assert.equal(servers.length, 1);
    assert.match(servers[0].urls[0] ?? servers[0].urls, /^turn:127\.0\.0\.1:\d+$/);
    assert.match(servers[0].username, /^\d+:/);
  });
});
