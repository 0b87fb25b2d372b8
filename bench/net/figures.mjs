// The figures of one run, computed the same way for both kinds of peer, and the table.

export const kFreezeGapMs = 200;
// Settled: every second from then on delivers at least this many frames.
export const kSettledFps = 20;

// Gaps longer than kFreezeGapMs between consecutive frame times (ms): their count and total.
export function freezes(frameTimesMs) {
    let count = 0;
    let totalMs = 0;
    for (let i = 1; i < frameTimesMs.length; ++i) {
        const gap = frameTimesMs[i] - frameTimesMs[i - 1];
        if (gap > kFreezeGapMs) {
            ++count;
            totalMs += gap;
        }
    }
    return { count, totalMs };
}

// Frames delivered in each whole second of [0, endMs), from the cumulative count at any time.
export function framesPerSecond(countAt, endMs) {
    const bins = [];
    for (let start = 0; start + 1000 <= endMs; start += 1000) bins.push(countAt(start + 1000) - countAt(start));
    return bins;
}

// The start (s) of the first second after which every second delivers kSettledFps frames or
// more; null when the last second does not.
export function settleSeconds(bins) {
    let settled = null;
    for (let i = bins.length - 1; i >= 0 && bins[i] >= kSettledFps; --i) settled = i;
    return settled;
}

// Cumulative count at a time from sorted frame times.
export function countFromTimes(frameTimesMs) {
    return (t) => {
        let low = 0;
        let high = frameTimesMs.length;
        while (low < high) {
            const mid = (low + high) >> 1;
            if (frameTimesMs[mid] < t) low = mid + 1;
            else high = mid;
        }
        return low;
    };
}

// Cumulative count at a time from samples { at, value } (sorted), linear between samples.
export function countFromSamples(samples) {
    return (t) => {
        if (samples.length === 0) return 0;
        if (t <= samples[0].at) return samples[0].value * Math.max(0, t / Math.max(samples[0].at, 1));
        for (let i = 1; i < samples.length; ++i) {
            const [a, b] = [samples[i - 1], samples[i]];
            if (t <= b.at) return a.value + ((b.value - a.value) * (t - a.at)) / Math.max(b.at - a.at, 1);
        }
        return samples[samples.length - 1].value;
    };
}

export function median(values) {
    const present = values.filter((v) => v !== null && v !== undefined && !Number.isNaN(v));
    if (present.length === 0) return null;
    const sorted = [...present].sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    return sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
}

// Medians of every figure over the runs of one side and scenario. A run that never connected
// counts in `failed` and leaves the figures out.
export function summarise(runs) {
    const ok = runs.filter((run) => !run.error);
    const pick = (key) => median(ok.map((run) => run[key]));
    const settled = ok.map((run) => run.settleS);
    return {
        rounds: runs.length,
        failed: runs.length - ok.length,
        setupMs: pick('setupMs'),
        delivered: pick('delivered'),
        sent: pick('sent'),
        deliveredRatio: pick('deliveredRatio'),
        freezeCount: pick('freezeCount'),
        freezeMs: pick('freezeMs'),
        kbps: pick('kbps'),
        // Not settled counts as never: the median is over the runs, with "never" above any time.
        settleS: settled.length === 0 ? null : medianWithNever(settled),
    };
}

function medianWithNever(values) {
    const sorted = values.map((v) => (v === null ? Infinity : v)).sort((a, b) => a - b);
    const mid = sorted.length >> 1;
    const m = sorted.length % 2 ? sorted[mid] : (sorted[mid - 1] + sorted[mid]) / 2;
    return m;
}

const fmt = {
    ms: (v) => (v === null ? '—' : `${Math.round(v)}`),
    ratio: (s) =>
        s.deliveredRatio === null ? '—' : `${(100 * s.deliveredRatio).toFixed(1)} % (${Math.round(s.delivered)}/${Math.round(s.sent)})`,
    freezes: (s) => (s.freezeCount === null ? '—' : `${s.freezeCount} / ${(s.freezeMs / 1000).toFixed(2)} s`),
    kbps: (v) => (v === null ? '—' : `${Math.round(v)}`),
    settle: (v, capped) => (!capped ? '' : v === null ? '—' : v === Infinity ? 'not settled' : `${v.toFixed(0)} s`),
};

// One markdown table: each figure for velanti-device (V) and Chromium (C) side by side.
export function markdownTable(rows) {
    const header = [
        'scenario',
        'set-up ms V', 'set-up ms C',
        'delivered/sent V', 'delivered/sent C',
        'freezes / time V', 'freezes / time C',
        'kbit/s V', 'kbit/s C',
        'settle V', 'settle C',
    ];
    const lines = [`| ${header.join(' | ')} |`, `|${header.map(() => '---').join('|')}|`];
    for (const { scenario, device, chromium } of rows) {
        const capped = Boolean(scenario.capKbit);
        const cells = [scenario.name];
        const columns = [
            // The set-up column also says how many runs never connected (left out of every median).
            (s) => fmt.ms(s.setupMs) + (s.failed ? ` (${s.failed} of ${s.rounds} failed)` : ''),
            fmt.ratio,
            fmt.freezes,
            (s) => fmt.kbps(s.kbps),
            (s) => fmt.settle(s.settleS, capped),
        ];
        for (const get of columns) {
            for (const side of [device, chromium]) {
                if (!side) cells.push('n/a');
                else if (side.failed === side.rounds) cells.push('no call');
                else cells.push(get(side));
            }
        }
        lines.push(`| ${cells.join(' | ')} |`);
    }
    return lines.join('\n');
}
