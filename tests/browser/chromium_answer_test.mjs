// Chromium answers an offer made by velanti-device's WHIP publisher (the SDK over the core RTC
// library): the answer keeps NACK, RTX and transport-wide congestion feedback for the video, and
// the browser decodes the published video. Exits 77 (skipped) when no Chromium is installed.
import { test, after, before } from 'node:test';
import assert from 'node:assert/strict';
import { spawn } from 'node:child_process';
import { Browser, findChromium } from '../../bench/net/chromium.mjs';
import { servePeerPage } from '../../bench/net/page_server.mjs';
import { feedbackOf, loopbackCandidatesOnly, mediaSection, serveWhip } from './whip_to_chromium.mjs';

const devicePath = process.env.VELANTI_DEVICE;
if (!findChromium()) {
    console.log('chromium is not installed: skipped');
    process.exit(77);
}
if (!devicePath) {
    console.error('VELANTI_DEVICE must name the velanti-device program');
    process.exit(1);
}

const kDecodedFrames = 30;

let browser, pageServer, page, whip, device, deviceOutput = '';

before(async () => {
    pageServer = await servePeerPage();
    browser = await Browser.launch();
    page = await browser.open(pageServer.url);
    whip = await serveWhip(page);
    device = spawn(devicePath, ['whip', whip.url, '--duration', '30'], {
        env: { ...process.env, VELANTI_RTC_LOCAL_ADDRESSES: '127.0.0.1' },
        stdio: ['ignore', 'pipe', 'pipe'],
    });
    device.stdout.on('data', (chunk) => (deviceOutput += chunk));
    device.stderr.on('data', (chunk) => (deviceOutput += chunk));
});

after(async () => {
    device?.kill('SIGTERM');
    await browser?.close();
    await whip?.close();
    await pageServer?.close();
});

test('the published video is decoded by Chromium', async () => {
    const decoded = `(peer.samples.at(-1)?.framesDecoded ?? 0) >= ${kDecodedFrames}`;
    await page.waitFor(decoded, 30000).catch((error) => {
        throw new Error(`${error.message}; velanti-device said:\n${deviceOutput}`);
    });
    const figures = await page.call('receivedFigures');
    assert.ok(figures.framesDecoded >= kDecodedFrames);
    assert.ok(figures.bytesReceived > 0);
});

test('the answer keeps NACK, RTX and transport-wide congestion feedback for the video', () => {
    assert.equal(whip.answers.length, 1);
    const feedback = feedbackOf(mediaSection(whip.answers[0], 'video'));
    assert.deepEqual(feedback, {
        payloadType: feedback.payloadType,
        nack: true,
        rtx: true,
        transportCcFeedback: true,
        transportCcExtension: true,
    });
});

// The helpers' own cases: a fault in them would make the check above pass or fail for nothing.
test('feedback lines are read for the first picture codec of the video section', () => {
    const section = (...lines) =>
        ['v=0', 'm=audio 9 UDP/TLS/RTP/SAVPF 0', 'a=rtcp-fb:0 nack', ...lines].join('\r\n');
    const transportCc =
        'a=extmap:3 http://www.ietf.org/id/draft-holmer-rmcat-transport-wide-cc-extensions-01';
    const cases = [
        {
            name: 'everything kept, behind a RED payload',
            sdp: section('m=video 9 UDP/TLS/RTP/SAVPF 118 102 103', 'a=rtpmap:118 red/90000',
                transportCc, 'a=rtpmap:102 H264/90000', 'a=rtcp-fb:102 transport-cc',
                'a=rtcp-fb:102 nack', 'a=rtcp-fb:102 nack pli', 'a=rtpmap:103 rtx/90000',
                'a=fmtp:103 apt=102'),
            feedback: { payloadType: '102', nack: true, rtx: true, transportCcFeedback: true,
                transportCcExtension: true },
        },
        {
            name: 'feedback and RTX for another codec only',
            sdp: section('m=video 9 UDP/TLS/RTP/SAVPF 102 96 103', 'a=rtpmap:102 H264/90000',
                'a=rtpmap:96 VP8/90000', 'a=rtcp-fb:96 nack', 'a=rtcp-fb:96 transport-cc',
                'a=rtpmap:103 rtx/90000', 'a=fmtp:103 apt=96'),
            feedback: { payloadType: '102', nack: false, rtx: false, transportCcFeedback: false,
                transportCcExtension: false },
        },
        {
            name: 'no video section',
            sdp: section(),
            feedback: { payloadType: undefined, nack: false, rtx: false, transportCcFeedback: false,
                transportCcExtension: false },
        },
    ];
    for (const { name, sdp, feedback } of cases)
        assert.deepEqual(feedbackOf(mediaSection(sdp, 'video')), feedback, name);
});

test('only loopback candidates stay in an answer', () => {
    const sdp = ['v=0', 'a=candidate:1 1 udp 2122260223 10.1.2.3 5000 typ host',
        'a=candidate:2 1 udp 2122260223 127.0.0.1 5001 typ host', 'a=end-of-candidates'].join('\r\n');
    assert.equal(loopbackCandidatesOnly(sdp),
        ['v=0', 'a=candidate:2 1 udp 2122260223 127.0.0.1 5001 typ host', 'a=end-of-candidates'].join('\r\n'));
});
