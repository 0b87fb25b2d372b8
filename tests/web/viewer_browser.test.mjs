// The viewer page in headless Chromium, served by the real platform (--web-root) on 127.0.0.1
// and driven over the DevTools protocol on a pipe: what the page says when its deep link's
// token is refused, and when the device it calls is not online. Skipped without Chromium.
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { mkdtempSync, rmSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { after, before, describe, test } from 'node:test';
import {
  Browser, chromium, freePort, makeToken, stopped, waitFor, waitForOutput,
} from './chromium_pipe.mjs';

const platformProgram = process.env.VELANTI_PLATFORM;
const webRoot = process.env.VELANTI_WEB_ROOT;
const skip = !chromium ? 'chromium is not installed'
  : !platformProgram || !webRoot ? 'VELANTI_PLATFORM and VELANTI_WEB_ROOT name the platform and page'
    : false;

const kDevice = '11223344-5566-7788-99AA-BBCCDDEEFF00';
const kSecret = 'viewer-test-secret-of-enough-length-0123456789';

const token = (claims, lifetime) => makeToken(kSecret, claims, lifetime);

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
