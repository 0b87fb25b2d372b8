// The viewer page in headless Chromium, served by the real platform (--web-root) on 127.0.0.1
// and driven over the DevTools protocol on a pipe: what the page says when its deep link's
// token is refused, and when the device it calls is not online. Skipped without Chromium.
import assert from 'node:assert/strict';
import { spawn, spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { createServer } from 'node:net';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';

const platformProgram = process.env.VELANTI_PLATFORM;
const webRoot = process.env.VELANTI_WEB_ROOT;
const chromium =
  (spawnSync('/bin/sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout ?? '').trim();
const skip = !chromium ? 'chromium is not installed'
  : !platformProgram || !webRoot ? 'VELANTI_PLATFORM and VELANTI_WEB_ROOT name the platform and page'
    : false;

const kDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';
const kSecret = 'viewer-test-secret-of-enough-length-0123456789';

function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An HS256 token of the platform's secret; `lifetime` seconds from now (negative: expired).
function token(claims, lifetime) {
  const now = Math.floor(Date.now() / 1000);
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ ...claims, iat: now - 600, exp: now + lifetime })}`;
  return `${body}.${createHmac('sha256', kSecret).update(body).digest('base64url')}`;
}

function waitForOutput(child, text, ms) {
  return new Promise((resolve, reject) => {
    let seen = '';
    const timer = setTimeout(() => reject(new Error(`no "${text}" in: ${seen}`)), ms);
    const onData = (data) => {
      seen += data;
      if (seen.includes(text)) {
        clearTimeout(timer);
        resolve();
      }
    };
    child.stdout.on('data', onData);
    child.stderr.on('data', onData);
  });
}

// Chromium's DevTools protocol over --remote-debugging-pipe: JSON messages ended by NUL, sent
// on its descriptor 3 and received on its descriptor 4.
class Browser {
  constructor(profile) {
    this.child = spawn(chromium, [
      '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
      '--disable-background-networking', '--autoplay-policy=no-user-gesture-required',
      `--user-data-dir=${profile}`, '--remote-debugging-pipe', 'about:blank',
    ], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    this.next = 1;
    this.pending = new Map();
    let buffered = '';
    this.child.stdio[4].on('data', (data) => {
      buffered += data;
      let end;
      while ((end = buffered.indexOf('\0')) >= 0) {
        const message = JSON.parse(buffered.slice(0, end));
        buffered = buffered.slice(end + 1);
        const waiter = this.pending.get(message.id);
        if (waiter) {
          this.pending.delete(message.id);
          if (message.error) waiter.reject(new Error(message.error.message));
          else waiter.resolve(message.result);
        }
      }
    });
  }

  send(method, params = {}, sessionId = undefined) {
    const id = this.next++;
    this.child.stdio[3].write(`${JSON.stringify({ id, method, params, sessionId })}\0`);
    return new Promise((resolve, reject) => this.pending.set(id, { resolve, reject }));
  }

  async open(url) {
    const { targetId } = await this.send('Target.createTarget', { url });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    return {
      evaluate: async (expression) => (await this.send('Runtime.evaluate',
        { expression, returnByValue: true }, sessionId)).result.value,
    };
  }

  // Resolves once Chromium has exited, so its profile can be removed.
  close() {
    return stopped(this.child);
  }
}

function stopped(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  return exited;
}

// Polls `expression` in the page until it equals `expected` or `ms` pass; returns the last value.
async function waitFor(page, expression, expected, ms) {
  const end = Date.now() + ms;
  let value;
  while (Date.now() < end) {
    value = await page.evaluate(expression);
    if (value === expected) break;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
  return value;
}

describe('viewer page', { skip }, () => {
  let dir;
  let platform;
  let browser;
  let origin;

  before(async () => {
    dir = mkdtempSync(join(tmpdir(), 'velanti-viewer-'));
    const secretFile = join(dir, 'secret');
    writeFileSync(secretFile, kSecret, { mode: 0o600 });
    const port = await freePort();
    platform = spawn(platformProgram, ['--listen', '127.0.0.1', '--port', String(port),
      '--web-root', webRoot, '--auth-secret-file', secretFile]);
    await waitForOutput(platform, 'listening on', 10000);
    origin = `http://127.0.0.1:${port}`;
    browser = new Browser(join(dir, 'profile'));
  });

  after(async () => {
    if (browser) await browser.close();
    if (platform) await stopped(platform);
    rmSync(dir, { recursive: true, force: true });
  });

  const message = "document.getElementById('message').textContent";

  test('an expired token in the deep link shows the refusal', async () => {
    const page = await browser.open(
      `${origin}/#device=${kDevice}&token=${token({ calls: [kDevice] }, -300)}`);
    assert.equal(await waitFor(page, message,
      'The platform refused the access token: it is invalid or has expired.', 15000),
    'The platform refused the access token: it is invalid or has expired.');
    // The token left the address bar.
    assert.equal(await page.evaluate('location.hash'), '');
  });

  test('a valid token calling a device that is not online says so', async () => {
    const page = await browser.open(
      `${origin}/#device=${kDevice}&token=${token({ calls: [kDevice] }, 300)}`);
    assert.equal(await waitFor(page, message, 'The device is offline.', 15000),
      'The device is offline.');
  });
});
