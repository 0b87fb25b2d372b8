// Child processes whose output lines are read as they come, each stamped with this process's
// clock when it arrives (the programs flush every line).
import { spawn } from 'node:child_process';
import { rmSync } from 'node:fs';
import { createInterface } from 'node:readline';
import { performance } from 'node:perf_hooks';

// Every child this harness started and has not seen exit: ended when the harness is interrupted.
const liveChildren = new Set();

export function track(child) {
    liveChildren.add(child);
    child.once('exit', () => liveChildren.delete(child));
    return child;
}

// Folders holding a run's secrets, removed when the harness is interrupted as well.
const liveFolders = new Set();

export function trackFolder(path) {
    liveFolders.add(path);
    return () => {
        liveFolders.delete(path);
        rmSync(path, { recursive: true, force: true });
    };
}

export function endEverything() {
    for (const child of liveChildren) child.kill('SIGKILL');
    for (const path of liveFolders) rmSync(path, { recursive: true, force: true });
}

export class Program {
    constructor(path, args, env = {}) {
        this.lines = [];
        this.watchers = [];
        this.startedAt = performance.now();
        this.child = track(
            spawn(path, args, { env: { ...process.env, ...env }, stdio: ['ignore', 'pipe', 'pipe'] }),
        );
        this.exited = new Promise((resolve) => this.child.once('exit', (code) => resolve(code)));
        const stderr = [];
        this.stderr = stderr;
        this.child.stderr.on('data', (chunk) => stderr.push(chunk));
        createInterface({ input: this.child.stdout }).on('line', (text) => {
            const line = { at: performance.now(), text };
            this.lines.push(line);
            for (const watcher of [...this.watchers]) watcher(line);
        });
    }

    // Resolves with the first line (already read or coming) that `test` accepts; rejects after
    // timeoutMs or when the program exits first.
    waitForLine(test, timeoutMs) {
        const seen = this.lines.find((line) => test(line.text));
        if (seen) return Promise.resolve(seen);
        return new Promise((resolve, reject) => {
            const stop = (outcome) => {
                clearTimeout(timer);
                this.watchers = this.watchers.filter((w) => w !== watcher);
                outcome();
            };
            const watcher = (line) => test(line.text) && stop(() => resolve(line));
            const timer = setTimeout(() => stop(() => reject(new Error('timed out'))), timeoutMs);
            this.watchers.push(watcher);
            this.exited.then(() => stop(() => reject(new Error('exited'))));
        });
    }

    // SIGTERM, then SIGKILL if it has not ended within graceMs.
    async stop(graceMs = 5000) {
        if (this.child.exitCode !== null || this.child.signalCode !== null) return this.exited;
        this.child.kill('SIGTERM');
        const timer = setTimeout(() => this.child.kill('SIGKILL'), graceMs);
        const code = await this.exited;
        clearTimeout(timer);
        return code;
    }
}

export const sleep = (ms) => new Promise((resolve) => setTimeout(resolve, ms));

// key=value pairs of velanti-device's summary line.
export function summaryFields(text) {
    const fields = {};
    for (const pair of text.replace(/^summary /, '').split(' ')) {
        const [key, value] = pair.split('=');
        fields[key] = /^-?\d+$/.test(value) ? Number(value) : value;
    }
    return fields;
}
