// Headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: JSON
// messages ended by NUL, sent on its descriptor 3 and received on its descriptor 4), and the
// processes around a viewer test: free ports, access tokens, waiting for a program's output.
import { spawn, spawnSync } from 'node:child_process';
import { createHmac } from 'node:crypto';
import { createServer } from 'node:net';

export const chromium =
  (spawnSync('/bin/sh', ['-c', 'command -v chromium'], { encoding: 'utf8' }).stdout ?? '').trim();

const kFlags = [
  '--headless=new', '--no-sandbox', '--disable-gpu', '--no-first-run', '--disable-extensions',
  '--disable-background-networking', '--autoplay-policy=no-user-gesture-required',
  '--disable-background-timer-throttling', '--disable-renderer-backgrounding', '--mute-audio',
];

// WebRTC on one any-address socket with plain IPv4 host candidates (no mDNS names): with the
// page's loopback switch on, its answer announces them on 127.0.0.1 and the call stays there.
export const kLoopbackWebRtcFlags = [
  '--force-webrtc-ip-handling-policy=default_public_interface_only',
  '--disable-features=WebRtcHideLocalIpsWithMdns',
];

export function freePort() {
  return new Promise((resolve) => {
    const server = createServer().listen(0, '127.0.0.1', () => {
      const { port } = server.address();
      server.close(() => resolve(port));
    });
  });
}

// An HS256 access token signed with `secret`; `lifetime` seconds from now (negative: expired).
export function makeToken(secret, claims, lifetime) {
  const now = Math.floor(Date.now() / 1000);
  const part = (value) => Buffer.from(JSON.stringify(value)).toString('base64url');
  const body = `${part({ alg: 'HS256', typ: 'JWT' })}.${part({ ...claims, iat: now - 600, exp: now + lifetime })}`;
  return `${body}.${createHmac('sha256', secret).update(body).digest('base64url')}`;
}

// Collects a child's stdout and stderr; `until(text, ms)` resolves once `text` has appeared in
// it (counting from the start), and rejects with what was seen after `ms`.
export function watchOutput(child) {
  let seen = '';
  const waiters = new Set();
  const onData = (data) => {
    seen += data;
    for (const waiter of waiters) waiter();
  };
  child.stdout.on('data', onData);
  child.stderr.on('data', onData);
  return {
    text: () => seen,
    until(text, ms) {
      return new Promise((resolve, reject) => {
        const check = () => {
          if (!seen.includes(text)) return;
          waiters.delete(check);
          clearTimeout(timer);
          resolve();
        };
        const timer = setTimeout(() => {
          waiters.delete(check);
          reject(new Error(`no "${text}" in: ${seen.slice(-2000)}`));
        }, ms);
        waiters.add(check);
        check();
      });
    },
  };
}

export function waitForOutput(child, text, ms) {
  return watchOutput(child).until(text, ms);
}

// Resolves once the child has exited (SIGTERM sent if it still runs).
export function stopped(child) {
  if (child.exitCode !== null || child.signalCode !== null) return Promise.resolve();
  const exited = new Promise((resolve) => child.once('exit', resolve));
  child.kill();
  return exited;
}

export class Browser {
  constructor(profile, extraFlags = []) {
    this.child = spawn(chromium, [...kFlags, ...extraFlags, `--user-data-dir=${profile}`,
      '--remote-debugging-pipe', 'about:blank'], { stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'] });
    this.next = 1;
    this.pending = new Map();
    this.child.stdio[3].on('error', () => {});
    this.child.once('exit', () => {
      for (const waiter of this.pending.values()) waiter.reject(new Error('Chromium exited'));
      this.pending.clear();
    });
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

  // A new tab at `url`. `beforeScripts` run in every document of the tab before its own
  // scripts (what a test switches on or observes in the page).
  async open(url, beforeScripts = []) {
    const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
    const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
    await this.send('Page.enable', {}, sessionId);
    for (const source of beforeScripts) {
      await this.send('Page.addScriptToEvaluateOnNewDocument', { source }, sessionId);
    }
    await this.send('Page.navigate', { url }, sessionId);
    const page = {
      evaluate: async (expression) => {
        const reply = await this.send('Runtime.evaluate',
          { expression, returnByValue: true, awaitPromise: true }, sessionId);
        if (reply.exceptionDetails) {
          throw new Error(`in the page: ${reply.exceptionDetails.exception?.description ??
            reply.exceptionDetails.text}`);
        }
        return reply.result.value;
      },
      send: (method, params = {}) => this.send(method, params, sessionId),
      close: () => this.send('Target.closeTarget', { targetId }),
    };
    // The new document, loaded (until then the tab still shows about:blank).
    const loaded = await waitUntil(page, `location.href !== 'about:blank' &&
      document.readyState === 'complete'`, (value) => value, 10000);
    if (!loaded) throw new Error(`${url.replace(/token=[^&]*/, 'token=…')} did not load`);
    return page;
  }

  // Resolves once Chromium has exited, so its profile can be removed.
  close() {
    return stopped(this.child);
  }
}

// Polls `expression` in the page until `accept(value)` holds or `ms` pass; returns the last value.
export async function waitUntil(page, expression, accept, ms) {
  const end = Date.now() + ms;
  let value;
  for (;;) {
    value = await page.evaluate(expression);
    if (accept(value) || Date.now() >= end) return value;
    await new Promise((resolve) => setTimeout(resolve, 100));
  }
}

// Polls until `expression` equals `expected`; returns the last value.
export function waitFor(page, expression, expected, ms) {
  return waitUntil(page, expression, (value) => value === expected, ms);
}
