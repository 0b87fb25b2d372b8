// The network benchmark's figures: freezes, frames per second and the settling time are
// computed by these functions for both kinds of peer, so a fault here skews both columns.
import { test } from 'node:test';
import assert from 'node:assert/strict';
import {
    countFromSamples,
    countFromTimes,
    framesPerSecond,
    freezes,
    markdownTable,
    settleSeconds,
    summarise,
} from '../../bench/net/figures.mjs';

const every = (stepMs, fromMs, toMs) => {
    const times = [];
    for (let t = fromMs; t < toMs; t += stepMs) times.push(t);
    return times;
};

test('freezes are gaps longer than 200 ms, with their whole length counted', () => {
    const cases = [
        { name: 'steady 30 fps', times: every(33, 0, 3000), count: 0, totalMs: 0 },
        { name: 'exactly 200 ms is no freeze', times: [0, 200, 400], count: 0, totalMs: 0 },
        { name: 'one 500 ms gap', times: [0, 33, 533, 566], count: 1, totalMs: 500 },
        { name: 'two gaps', times: [0, 300, 333, 1333], count: 2, totalMs: 1300 },
        { name: 'no frames', times: [], count: 0, totalMs: 0 },
    ];
    for (const { name, times, count, totalMs } of cases)
        assert.deepEqual(freezes(times), { count, totalMs }, name);
});

test('settling: the first second after which every second delivers 20 frames or more', () => {
    const cases = [
        { bins: [30, 30, 30], settled: 0 },
        { bins: [5, 12, 25, 30], settled: 2 },
        { bins: [30, 10, 30, 30], settled: 2 }, // a dip after a good start moves it later
        { bins: [30, 30, 19], settled: null }, // the last second is short: never settled
        { bins: [], settled: null },
    ];
    for (const { bins, settled } of cases) assert.equal(settleSeconds(bins), settled, `${bins}`);
});

test('frames per second come from frame times and from sampled counters alike', () => {
    const times = [...every(100, 0, 1000), ...every(40, 1000, 2000)];
    assert.deepEqual(framesPerSecond(countFromTimes(times), 2500), [10, 25]);
    // Counters sampled every 100 ms at 25 frames a second, read between samples.
    const samples = every(100, 100, 3100).map((at) => ({ at, value: at / 40 }));
    assert.deepEqual(framesPerSecond(countFromSamples(samples), 3000), [25, 25, 25]);
});

test('medians leave failed runs out and count a run that never settled as the longest', () => {
    const run = (setupMs, settleS) => ({ setupMs, settleS, delivered: 1, sent: 1, deliveredRatio: 1,
        freezeCount: 0, freezeMs: 0, kbps: 1 });
    const summary = summarise([run(100, 2), run(300, null), { error: 'no connection' }, run(200, null)]);
    assert.equal(summary.failed, 1);
    assert.equal(summary.setupMs, 200);
    assert.equal(summary.settleS, Infinity);
    const table = markdownTable([{ scenario: { name: 'cap', capKbit: 300 }, device: summary, chromium: null }]);
    assert.match(table, /\| cap \| 200 \(1 of 4 failed\) \| n\/a \|/);
    assert.match(table, /\| not settled \| n\/a \|$/);
});
