#!/usr/bin/env node
// The browser viewer's start: link opened → first frame painted in the page, median of N
// openings of the deep link, and the page's total size in bytes. Everything real and on
// 127.0.0.1: the platform serves web/ (--web-root) and carries the calls, velanti-device serves
// its test pattern (H.264 640×360, PCMU), headless Chromium opens the deep link in a new tab
// each round. The page runs unchanged; the DevTools protocol adds, before its scripts, the
// loopback switch and a watcher of its peer connection and <video> element.
//   bench/web/first_frame.mjs [--rounds N] [--build DIR]     (defaults: 10, build/dev)
// Prints, per round and as medians: link opened → first frame painted (the frame's
// presentationTime from requestVideoFrameCallback, from the navigation's start), link opened →
// connected, and connected → first frame (the figure the desktop program's bench/app
// calls_bench prints as connected → first remote picture drawn); and the steps before
// connected: the device's offer arriving, the answer ready (the page's candidates gathered),
// the connection up.
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { loadavg, tmpdir } from 'node:os';
import { dirname, join, resolve } from 'node:path';
import { fileURLToPath } from 'node:url';
import {
  Browser, chromium, freePort, kLoopbackWebRtcFlags, makeToken, stopped, waitUntil, watchOutput,
} from '../../tests/web/chromium_pipe.mjs';

const root = resolve(dirname(fileURLToPath(import.meta.url)), '../..');
let rounds = 10;
let build = join(root, 'build/dev');
const args = process.argv.slice(2);
for (let i = 0; i < args.length; i += 2) {
  if (args[i] === '--rounds' && /^[1-9]\d*$/.test(args[i + 1] ?? '')) rounds = Number(args[i + 1]);
  else if (args[i] === '--build' && args[i + 1]) build = resolve(args[i + 1]);
  else {
    console.error('usage: bench/web/first_frame.mjs [--rounds N] [--build DIR]');
    process.exit(2);
  }
}
if (!chromium) {
  console.error('first_frame: chromium is not installed (scripts/bootstrap installs it)');
  process.exit(1);
}

const kDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';
const kSecret = `bench-${Math.random().toString(36).slice(2)}-secret-of-enough-length`;

// Before the page's scripts: the loopback switch, when the first peer connection reports
// 'connected', and the first frame the <video> element presents.
const kWatch = `
globalThis.__velantiLoopbackCandidates = true;
globalThis.__bench = { offer: null, gathered: null, connected: null, painted: null };
const PageConnection = RTCPeerConnection;
globalThis.RTCPeerConnection = class extends PageConnection {
  constructor(config) {
    super(config);
    // The page makes its connection when the device's offer arrives.
    __bench.offer ??= performance.now();
    this.addEventListener('icegatheringstatechange', () => {
      if (this.iceGatheringState === 'complete') __bench.gathered ??= performance.now();
    });
    this.addEventListener('connectionstatechange', () => {
      if (this.connectionState === 'connected' && __bench.connected === null) {
        __bench.connected = performance.now();
      }
    });
  }
};
document.addEventListener('DOMContentLoaded', () => {
  document.getElementById('video').requestVideoFrameCallback((now, frame) => {
    __bench.painted = frame.presentationTime;
  });
});`;

const kPageBytes = `(() => {
  const entries = [...performance.getEntriesByType('navigation'),
    ...performance.getEntriesByType('resource')];
  // What the page itself loaded: a missing favicon's answer is not part of it.
  return entries.filter((entry) => (entry.responseStatus ?? 200) === 200)
    .map((entry) => ({ name: new URL(entry.name).pathname,
    bytes: entry.decodedBodySize, transferred: entry.transferSize }));
})()`;

const median = (values) => {
  const sorted = [...values].sort((a, b) => a - b);
  const middle = Math.floor(sorted.length / 2);
  return sorted.length % 2 ? sorted[middle] : (sorted[middle - 1] + sorted[middle]) / 2;
};

const dir = mkdtempSync(join(tmpdir(), 'velanti-web-bench-'));
const children = [];
let browser = null;
try {
  const secretFile = join(dir, 'secret');
  writeFileSync(secretFile, kSecret, { mode: 0o600 });
  const port = await freePort();
  const platform = spawn(join(build, 'server/velanti-platform'), ['--listen', '127.0.0.1',
    '--port', String(port), '--web-root', join(root, 'web'), '--auth-secret-file', secretFile]);
  children.push(platform);
  await watchOutput(platform).until('listening on', 10000);

  const deviceToken = join(dir, 'device.token');
  writeFileSync(deviceToken, makeToken(kSecret, { sub: kDevice }, 3600), { mode: 0o600 });
  const device = spawn(join(build, 'tools/device/velanti-device'), ['serve', '--id', kDevice,
    '--platform', `127.0.0.1:${port}`, '--access-token-file', deviceToken],
  { env: { ...process.env, VELANTI_RTC_LOCAL_ADDRESSES: '127.0.0.1' } });
  children.push(device);
  await watchOutput(device).until('link up', 15000);

  browser = new Browser(join(dir, 'profile'), kLoopbackWebRtcFlags);
  const link = `http://127.0.0.1:${port}/#device=${kDevice}&token=${makeToken(kSecret, { calls: [kDevice] }, 3600)}`;
  const samples = [];
  let pageBytes = null;
  for (let round = 1; round <= rounds; ++round) {
    const load = loadavg()[0].toFixed(1);
    const page = await browser.open(link, [kWatch]);
    const figures = await waitUntil(page, 'globalThis.__bench', (b) => b?.painted !== null, 30000);
    if (figures?.painted == null) throw new Error(`round ${round}: no frame painted in 30 s`);
    if (pageBytes === null) pageBytes = await page.evaluate(kPageBytes);
    const sample = {
      painted: figures.painted,
      offer: figures.offer,
      gathered: figures.gathered - figures.offer,
      toConnected: figures.connected - figures.gathered,
      connected: figures.connected,
      connectedToPainted: figures.painted - figures.connected,
    };
    samples.push(sample);
    console.log(`round ${String(round).padStart(2)}: link opened → first frame painted ` +
      `${sample.painted.toFixed(0)} ms: offer at ${sample.offer.toFixed(0)}, answer ready ` +
      `${sample.gathered.toFixed(0)} later, connected ${sample.toConnected.toFixed(0)} later ` +
      `(at ${sample.connected.toFixed(0)}), painted ${sample.connectedToPainted.toFixed(0)} ` +
      `later; load ${load}`);
    await page.close();
    // The device sees the closed tab's peer go before the next call.
    await new Promise((done) => setTimeout(done, 1000));
  }
  console.log();
  console.log(`median of ${rounds}: link opened → first frame painted ` +
    `${median(samples.map((s) => s.painted)).toFixed(0)} ms; link opened → connected ` +
    `${median(samples.map((s) => s.connected)).toFixed(0)} ms; connected → first frame painted ` +
    `${median(samples.map((s) => s.connectedToPainted)).toFixed(0)} ms`);
  console.log(`  medians of the steps: link opened → offer ` +
    `${median(samples.map((s) => s.offer)).toFixed(0)} ms, offer → answer ready (candidates ` +
    `gathered) ${median(samples.map((s) => s.gathered)).toFixed(0)} ms, answer ready → ` +
    `connected ${median(samples.map((s) => s.toConnected)).toFixed(0)} ms`);
  console.log(`page (first opening): ${pageBytes.reduce((sum, e) => sum + e.bytes, 0)} bytes in ` +
    `${pageBytes.length} files: ${pageBytes.map((e) => `${e.name} ${e.bytes}`).join(', ')}`);
} finally {
  if (browser) await browser.close();
  for (const child of children.reverse()) await stopped(child);
  rmSync(dir, { recursive: true, force: true });
}
