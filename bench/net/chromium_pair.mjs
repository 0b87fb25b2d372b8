// One run of Chromium to Chromium: two headless browsers (one process each), the first sending
// its synthetic camera and microphone, the second receiving; this harness carries the
// descriptions between them. The figures come from the browsers' getStats().
import { Browser } from './chromium.mjs';
import { sleep } from './processes.mjs';
import { countFromSamples, framesPerSecond, settleSeconds } from './figures.mjs';

const kConnectTimeoutMs = 30000;

// The sender's encoder starts at `kbps` (the browser's own start is lower and ramps up).
export function withStartBitrate(sdp, kbps) {
    return sdp.replace(/^(a=fmtp:\d+ .*)$/gm, (line) =>
        line.includes('x-google-start-bitrate') ? line : `${line};x-google-start-bitrate=${kbps}`);
}

export async function runChromiumPair({ pageUrl, seconds, startKbps }) {
    const browsers = [];
    try {
        const sender = await Browser.launch();
        browsers.push(sender);
        const receiver = await Browser.launch();
        browsers.push(receiver);
        const [a, b] = [await sender.open(pageUrl), await receiver.open(pageUrl)];

        const offer = await a.call('makeOffer');
        const answer = await b.call('makeAnswer', offer);
        await a.call('acceptAnswer', startKbps ? withStartBitrate(answer, startKbps) : answer);
        try {
            await a.waitFor('connected()', kConnectTimeoutMs);
            await b.waitFor('connected()', kConnectTimeoutMs);
        } catch {
            const states = await Promise.all([a, b].map((page) => page.evaluate('peer.pc.connectionState')));
            return { error: `not connected ${kConnectTimeoutMs / 1000} s after the offer (sender ${states[0]}, receiver ${states[1]})` };
        }
        const setupMs = await a.call('setupMs');
        // Frames sent before the receiver's side was up belong to the set-up time.
        const sentBefore = (await a.call('sentFigures')).framesSent;
        const decodedBefore = (await b.call('receivedFigures'))?.framesDecoded ?? 0;
        await sleep(seconds * 1000);

        await a.call('stopSending');
        await sleep(1000);
        const { framesSent } = await a.call('sentFigures');
        const { last, samples } = await b.call('finalFigures');
        const windowMs = last.at - 1000;
        const decodedAt = countFromSamples(samples.map((s) => ({ at: s.at, value: s.framesDecoded })));
        return {
            setupMs,
            delivered: last.framesDecoded - decodedBefore,
            sent: framesSent - sentBefore,
            deliveredRatio:
                framesSent > sentBefore ? (last.framesDecoded - decodedBefore) / (framesSent - sentBefore) : null,
            freezeCount: last.freezeCount,
            freezeMs: last.totalFreezesDuration * 1000,
            kbps: (8 * last.bytesReceived) / windowMs,
            settleS: settleSeconds(framesPerSecond(decodedAt, windowMs)),
            nackCount: last.nackCount,
        };
    } finally {
        for (const browser of browsers) await browser.close();
    }
}
