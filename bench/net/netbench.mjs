// The network benchmark: the same impairments for a velanti-device pair and for Chromium to
// Chromium, each scenario a few rounds, the medians in one markdown table. Runs inside a private
// network namespace (bench/net/run makes one); refuses to touch any other.
import { existsSync } from 'node:fs';
import { parseArgs } from 'node:util';
import { applyImpairment, clearImpairment, inPrivateNamespace, prepareLoopback } from './impairment.mjs';
import { deviceTakesVideoBitrate, runDevicePair } from './device_pair.mjs';
import { runChromiumPair } from './chromium_pair.mjs';
import { findChromium } from './chromium.mjs';
import { servePeerPage } from './page_server.mjs';
import { markdownTable, summarise } from './figures.mjs';
import { endEverything } from './processes.mjs';

// The cap scenarios start the sender at 1.5 Mbit/s, well above the cap.
const kCapStartKbps = 1500;
export const kScenarios = [
    { name: 'clean' },
    { name: 'loss 2 %', lossPercent: 2 },
    { name: 'loss 5 %', lossPercent: 5 },
    { name: 'loss 10 %', lossPercent: 10 },
    { name: 'cap 500 kbit/s', capKbit: 500 },
    { name: 'cap 300 kbit/s', capKbit: 300 },
    { name: 'loss 5 % + cap 500 kbit/s', lossPercent: 5, capKbit: 500 },
];

const usage = `usage: bench/net/run [--build DIR] [--rounds N] [--seconds S] [--only TEXT] [--side device|chromium] [--json FILE]
  --build    build tree with server/velanti-platform and tools/device/velanti-device (default build/dev)
  --rounds   runs per scenario and side; the table shows medians (default 3)
  --seconds  media time after connecting, per run (default 20)
  --only     run the scenarios whose name contains TEXT
  --side     run one side only
  --device-source SOURCE  what the device sends (its --source: default the test pattern; a file
             or rtsp:// URL measures a pre-encoded source, which cannot follow the target)
  --json     also write every run's figures to FILE`;

function fail(text) {
    console.error(`netbench: ${text}`);
    process.exit(2);
}

const kOptions = {
    build: { type: 'string', default: 'build/dev' },
    rounds: { type: 'string', default: '3' },
    seconds: { type: 'string', default: '20' },
    only: { type: 'string' },
    side: { type: 'string' },
    'device-source': { type: 'string', default: 'test' },
    json: { type: 'string' },
    help: { type: 'boolean', short: 'h' },
};
let opts;
try {
    opts = parseArgs({ options: kOptions }).values;
} catch (error) {
    fail(`${error.message}\n${usage}`);
}
if (opts.help) {
    console.log(usage);
    process.exit(0);
}
const rounds = Number(opts.rounds);
const seconds = Number(opts.seconds);
if (!(rounds >= 1 && Number.isInteger(rounds))) fail('--rounds takes a whole number of 1 or more');
if (!(seconds >= 5)) fail('--seconds takes 5 or more');
if (opts.side && !['device', 'chromium'].includes(opts.side)) fail('--side takes device or chromium');
const scenarios = kScenarios.filter((s) => !opts.only || s.name.includes(opts.only));
if (scenarios.length === 0) fail(`no scenario's name contains "${opts.only}"`);
if (!inPrivateNamespace())
    fail('this process sees network interfaces other than lo; run it through bench/net/run, which makes a private namespace');

const platformPath = `${opts.build}/server/velanti-platform`;
const devicePath = `${opts.build}/tools/device/velanti-device`;
const runDevice = opts.side !== 'chromium';
const runChromium = opts.side !== 'device' && findChromium() !== null;
if (runDevice && !(existsSync(platformPath) && existsSync(devicePath)))
    fail(`${platformPath} or ${devicePath} is missing: build the targets velanti-platform and velanti-device`);
if (opts.side === 'chromium' && !runChromium) fail('no Chromium installed (apt-get install chromium)');
if (!runChromium && opts.side !== 'device') console.error('netbench: no Chromium installed; its column stays empty');
const deviceStartKbps = runDevice && deviceTakesVideoBitrate(devicePath) ? kCapStartKbps : 0;
if (runDevice && !deviceStartKbps)
    console.error('netbench: this velanti-device has no --video-bitrate; its cap scenarios start at its default rate');

prepareLoopback();
for (const signal of ['SIGINT', 'SIGTERM']) {
    process.once(signal, () => {
        endEverything();
        process.exit(130);
    });
}
const page = runChromium ? await servePeerPage() : null;
const rows = [];
const everyRun = [];
try {
    for (const scenario of scenarios) {
        const runs = { device: [], chromium: [] };
        for (let round = 1; round <= rounds; ++round) {
            const capped = Boolean(scenario.capKbit);
            const sides = [];
            if (runDevice)
                sides.push(['device', () => runDevicePair({ platformPath, devicePath, seconds,
                    startKbps: capped ? deviceStartKbps : 0, source: opts['device-source'] })]);
            if (runChromium)
                sides.push(['chromium', () => runChromiumPair({ pageUrl: page.url, seconds,
                    startKbps: capped ? kCapStartKbps : 0 })]);
            for (const [side, run] of sides) {
                applyImpairment(scenario);
                let figures;
                try {
                    figures = await run();
                } catch (error) {
                    figures = { error: error.message };
                } finally {
                    clearImpairment();
                }
                runs[side].push(figures);
                everyRun.push({ scenario: scenario.name, side, round, ...figures });
                console.error(`netbench: ${scenario.name}, ${side}, round ${round}: ${JSON.stringify(figures)}`);
            }
        }
        rows.push({
            scenario,
            device: runDevice ? summarise(runs.device) : null,
            chromium: runChromium ? summarise(runs.chromium) : null,
        });
    }
} finally {
    clearImpairment();
    await page?.close();
}
if (opts.json) {
    const { writeFileSync } = await import('node:fs');
    writeFileSync(opts.json, JSON.stringify(everyRun, null, 1));
}
console.log(markdownTable(rows));
console.log(`\nV: velanti-device pair through velanti-platform (H.264 test pattern 640x360 30 fps, ` +
    `x264 ${deviceStartKbps ? `started at ${deviceStartKbps} kbit/s under a cap` : 'at its default rate'}); ` +
    `C: Chromium to Chromium (H.264, synthetic camera 640x360 30 fps${runChromium ? '' : ', not run'}). ` +
    `Medians of ${rounds} rounds, ${seconds} s of media each.`);
