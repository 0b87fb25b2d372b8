// A headless Chromium driven over the DevTools protocol on a pipe (--remote-debugging-pipe: the
// browser reads commands on descriptor 3 and writes replies on descriptor 4, each message ended by
// a NUL byte), so no port, WebSocket client or npm package is needed.
import { spawn, spawnSync } from 'node:child_process';
import { mkdtempSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { track, trackFolder } from './processes.mjs';

const kCandidates = ['chromium', 'chromium-browser', 'google-chrome'];

// The browser program on PATH (VELANTI_CHROMIUM names another), or null when none is installed.
export function findChromium() {
    const names = process.env.VELANTI_CHROMIUM ? [process.env.VELANTI_CHROMIUM] : kCandidates;
    for (const name of names) {
        const found = spawnSync('sh', ['-c', 'command -v "$0"', name], { encoding: 'utf8' });
        if (found.status === 0 && found.stdout.trim()) return found.stdout.trim();
    }
    return null;
}

// Every peer connection stays on 127.0.0.1: loopback candidates are allowed and host addresses
// are not hidden behind mDNS names, which a peer without an mDNS resolver could not reach.
const kFlags = [
    '--headless=new',
    '--remote-debugging-pipe',
    '--no-first-run',
    '--no-default-browser-check',
    '--disable-gpu',
    '--mute-audio',
    '--allow-loopback-in-peer-connection',
    '--disable-features=WebRtcHideLocalIpsWithMdns',
    // The synthetic camera runs at 20 fps unless told otherwise.
    '--use-fake-device-for-media-stream=fps=30',
    '--use-fake-ui-for-media-stream',
    '--autoplay-policy=no-user-gesture-required',
    '--disable-background-timer-throttling',
    '--disable-renderer-backgrounding',
];

export class Browser {
    #child;
    #removeProfile;
    #nextId = 0;
    #pending = new Map();
    #buffered = Buffer.alloc(0);
    #exited;

    // Starts the browser with a profile of its own (removed by close()).
    static async launch(program = findChromium()) {
        if (!program) throw new Error('no Chromium installed');
        const browser = new Browser();
        const profile = mkdtempSync(join(tmpdir(), 'velanti-chromium-'));
        browser.#removeProfile = trackFolder(profile);
        const flags = [...kFlags, `--user-data-dir=${profile}`];
        // The browser refuses to sandbox itself as root.
        if (process.getuid?.() === 0) flags.push('--no-sandbox');
        browser.#child = track(
            spawn(program, [...flags, 'about:blank'], {
                stdio: ['ignore', 'ignore', 'ignore', 'pipe', 'pipe'],
            }),
        );
        browser.#exited = new Promise((resolve) => browser.#child.once('exit', resolve));
        browser.#exited.then(() => browser.#failAll(new Error('Chromium exited')));
        browser.#child.stdio[4].on('data', (chunk) => browser.#read(chunk));
        browser.#child.stdio[3].on('error', () => {});
        await browser.send('Target.getTargets');
        return browser;
    }

    #read(chunk) {
        this.#buffered = Buffer.concat([this.#buffered, chunk]);
        for (let end; (end = this.#buffered.indexOf(0)) >= 0; ) {
            const message = JSON.parse(this.#buffered.subarray(0, end).toString('utf8'));
            this.#buffered = this.#buffered.subarray(end + 1);
            const waiter = message.id !== undefined && this.#pending.get(message.id);
            if (!waiter) continue; // events: nothing here subscribes to them
            this.#pending.delete(message.id);
            if (message.error) waiter.reject(new Error(`${waiter.method}: ${message.error.message}`));
            else waiter.resolve(message.result);
        }
    }

    #failAll(error) {
        for (const waiter of this.#pending.values()) waiter.reject(error);
        this.#pending.clear();
    }

    // One protocol command; resolves with its result.
    send(method, params = {}, sessionId = undefined) {
        return new Promise((resolve, reject) => {
            const id = ++this.#nextId;
            this.#pending.set(id, { resolve, reject, method });
            this.#child.stdio[3].write(JSON.stringify({ id, method, params, sessionId }) + '\0');
        });
    }

    // A new tab showing `url`, once its document has loaded.
    async open(url) {
        const { targetId } = await this.send('Target.createTarget', { url: 'about:blank' });
        const { sessionId } = await this.send('Target.attachToTarget', { targetId, flatten: true });
        const page = new Page(this, sessionId);
        await this.send('Page.enable', {}, sessionId);
        await this.send('Page.navigate', { url }, sessionId);
        await page.waitFor('document.readyState === "complete"', 10000);
        return page;
    }

    async close() {
        if (this.#child.exitCode === null && this.#child.signalCode === null) {
            this.send('Browser.close').catch(() => {});
            const timer = setTimeout(() => this.#child.kill('SIGKILL'), 3000);
            await this.#exited;
            clearTimeout(timer);
        }
        this.#removeProfile();
    }
}

export class Page {
    constructor(browser, sessionId) {
        this.browser = browser;
        this.sessionId = sessionId;
    }

    // The value of `expression` (awaited when it is a promise); a thrown error becomes ours.
    async evaluate(expression) {
        const reply = await this.browser.send(
            'Runtime.evaluate',
            { expression, awaitPromise: true, returnByValue: true },
            this.sessionId,
        );
        if (reply.exceptionDetails) {
            const detail = reply.exceptionDetails.exception?.description ?? reply.exceptionDetails.text;
            throw new Error(`in the page: ${detail}`);
        }
        return reply.result.value;
    }

    // Calls window.<name>(...args) in the page; the arguments travel as JSON.
    call(name, ...args) {
        return this.evaluate(`${name}(...${JSON.stringify(args)})`);
    }

    async waitFor(expression, timeoutMs) {
        const deadline = Date.now() + timeoutMs;
        while (!(await this.evaluate(`Boolean(${expression})`).catch(() => false))) {
            if (Date.now() > deadline) throw new Error(`timed out waiting for ${expression}`);
            await new Promise((resolve) => setTimeout(resolve, 50));
        }
    }
}
