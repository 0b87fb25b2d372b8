// A WHIP endpoint on 127.0.0.1 whose answers come from a headless Chromium: a POSTed offer is
// answered by the browser's peer page, so a publisher's media ends in the browser's decoder.
import { createServer } from 'node:http';

// Only loopback candidates leave the answer: the browser also gathers the machine's other
// addresses, and no test traffic may go there.
export function loopbackCandidatesOnly(sdp) {
    return sdp
        .split('\r\n')
        .filter((line) => !line.startsWith('a=candidate:') || / 127\.0\.0\.1 /.test(line))
        .join('\r\n');
}

// Resolves with { url, answers, close() }; answers lists every answer returned.
export function serveWhip(page) {
    const answers = [];
    const server = createServer((request, response) => {
        const chunks = [];
        request.on('data', (chunk) => chunks.push(chunk));
        request.on('end', async () => {
            if (request.method === 'OPTIONS' || request.method === 'DELETE') {
                response.writeHead(request.method === 'OPTIONS' ? 204 : 200).end();
                return;
            }
            if (request.method !== 'POST' || request.url !== '/whip') {
                response.writeHead(405).end();
                return;
            }
            try {
                const answer = loopbackCandidatesOnly(
                    await page.call('makeAnswer', Buffer.concat(chunks).toString('utf8')));
                answers.push(answer);
                response
                    .writeHead(201, { 'content-type': 'application/sdp', location: '/whip/session' })
                    .end(answer);
            } catch (error) {
                response.writeHead(500, { 'content-type': 'text/plain' }).end(String(error.message));
            }
        });
    });
    return new Promise((resolve, reject) => {
        server.once('error', reject);
        server.listen(0, '127.0.0.1', () =>
            resolve({
                url: `http://127.0.0.1:${server.address().port}/whip`,
                answers,
                close: () => new Promise((done) => server.close(done)),
            }),
        );
    });
}

// The lines of the m-section of `kind` ("video", "audio") in an SDP.
export function mediaSection(sdp, kind) {
    const sections = sdp.split(/\r\n(?=m=)/);
    const section = sections.find((s) => s.startsWith(`m=${kind} `));
    return section ? section.split('\r\n') : [];
}

// Payloads that repair or protect another one rather than carry a picture.
const kRepairCodecs = new Set(['rtx', 'red', 'ulpfec', 'flexfec-03']);

// What a video m-section says about loss recovery and congestion feedback for its first picture
// codec (the first payload of the m-line that is not a repair payload).
export function feedbackOf(lines) {
    const codecOf = (pt) => {
        const rtpmap = lines.find((line) => line.startsWith(`a=rtpmap:${pt} `));
        return rtpmap ? rtpmap.split(' ')[1].split('/')[0].toLowerCase() : '';
    };
    const payloadType = (lines[0]?.split(' ').slice(3) ?? []).find((pt) => !kRepairCodecs.has(codecOf(pt)));
    const rtx = lines
        .map((line) => line.match(/^a=fmtp:(\d+) apt=(\d+)/))
        .find((match) => match && match[2] === payloadType);
    return {
        payloadType,
        nack: lines.includes(`a=rtcp-fb:${payloadType} nack`),
        rtx: Boolean(rtx && codecOf(rtx[1]) === 'rtx'),
        transportCcFeedback: lines.includes(`a=rtcp-fb:${payloadType} transport-cc`),
        transportCcExtension: lines.some((line) =>
            /^a=extmap:\d+ .*transport-wide-cc-extensions-01$/.test(line)),
    };
}
