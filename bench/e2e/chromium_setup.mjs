// Set-up between the SDK and Chromium: velanti-device publishes over WHIP (the SDK over the core
// RTC library makes the offer) and a headless Chromium answers it. Figure per round, read in the
// browser: offer received → Chromium's connectionState "connected" (answering, gathering, the
// answer's way back, the SDK applying it, ICE and DTLS). Rounds alternate between the programs
// given, so their medians come from the same run on the same load. ICE on 127.0.0.1 only.
//
//   node bench/e2e/chromium_setup.mjs ROUNDS NAME=LIBRARY_PATH [NAME=LIBRARY_PATH ...]
//   (VELANTI_DEVICE names velanti-device; LIBRARY_PATH is put in front of its libraries, empty
//   for the ones it was built with)
import { spawn } from 'node:child_process';
import { Browser, findChromium } from '../net/chromium.mjs';
import { servePeerPage } from '../net/page_server.mjs';
import { serveWhip } from '../../tests/browser/whip_to_chromium.mjs';

const rounds = Number(process.argv[2] ?? 10);
const variants = process.argv.slice(3).map((text) => {
    const [name, libraryPath = ''] = text.split('=');
    return { name, libraryPath, setups: [], failed: 0 };
});
const devicePath = process.env.VELANTI_DEVICE;
if (!findChromium() || !devicePath || !(rounds > 0) || variants.length === 0) {
    console.error('usage: VELANTI_DEVICE=… node chromium_setup.mjs ROUNDS NAME=LIBRARY_PATH …');
    process.exit(2);
}

// The page's own answer, timed from the offer's arrival.
const kTimedAnswer = `(() => {
    const answer = makeAnswer;
    window.makeAnswer = async (offer) => {
        peer.offerReceivedAt = performance.now();
        return answer(offer);
    };
    return true;
})()`;

function median(values) {
    const sorted = [...values].sort((a, b) => a - b);
    return sorted.length ? sorted[Math.floor(sorted.length / 2)] : NaN;
}

async function timeRound(browser, pageUrl, variant) {
    const page = await browser.open(pageUrl);
    await page.evaluate(kTimedAnswer);
    const whip = await serveWhip(page);
    const env = { ...process.env, VELANTI_RTC_LOCAL_ADDRESSES: '127.0.0.1' };
    if (variant.libraryPath) env.LD_LIBRARY_PATH = variant.libraryPath;
    const device = spawn(devicePath, ['whip', whip.url, '--duration', '3'], {
        env,
        stdio: 'ignore',
    });
    try {
        await page.waitFor('peer.connectedAt > 0', 15000);
        return await page.evaluate('peer.connectedAt - peer.offerReceivedAt');
    } finally {
        device.kill('SIGTERM');
        await new Promise((resolve) => device.once('exit', resolve));
        await whip.close();
        await page.evaluate('peer.pc && peer.pc.close()').catch(() => {});
    }
}

const pageServer = await servePeerPage();
const browser = await Browser.launch();
try {
    for (let round = 1; round <= rounds; ++round) {
        // The order turns every round, so that no program always follows the same one.
        for (let k = 0; k < variants.length; ++k) {
            const variant = variants[(round + k) % variants.length];
            try {
                const ms = await timeRound(browser, pageServer.url, variant);
                variant.setups.push(ms);
                console.log(`round ${round} ${variant.name}: ${ms.toFixed(1)} ms`);
            } catch (error) {
                variant.failed += 1;
                console.log(`round ${round} ${variant.name}: failed (${error.message})`);
            }
        }
    }
} finally {
    await browser.close();
    await pageServer.close();
}
for (const { name, setups, failed } of variants)
    console.log(`${name}: Chromium offer received -> connected, median ${median(setups).toFixed(1)} ms ` +
        `(min ${Math.min(...setups).toFixed(1)}, n=${setups.length}, ${failed} failed)`);
