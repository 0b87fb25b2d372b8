// One side of a Chromium to Chromium call. The harness passes the descriptions between two of
// these pages (non-trickle: each description carries its candidates) and reads the figures.
'use strict';

const peer = {
    pc: null,
    tracks: [],
    offerStartedAt: 0,
    connectedAt: 0,
    samples: [], // receiver: getStats figures every 100 ms after connecting
    sampler: 0,
};

// The first H.264 entry with packetization-mode 1 and constrained baseline leads, the same codec
// velanti-device sends; every other codec (RTX, RED, ULPFEC among them) stays offered after it.
function preferH264(transceiver) {
    const codecs = RTCRtpReceiver.getCapabilities('video').codecs;
    const wanted = codecs.findIndex(
        (c) =>
            c.mimeType === 'video/H264' &&
            /packetization-mode=1/.test(c.sdpFmtpLine) &&
            /profile-level-id=42e01f/.test(c.sdpFmtpLine),
    );
    if (wanted < 0) return;
    transceiver.setCodecPreferences([codecs[wanted], ...codecs.filter((_, i) => i !== wanted)]);
}

async function gatheredDescription(pc) {
    if (pc.iceGatheringState !== 'complete') {
        await new Promise((resolve) => {
            pc.addEventListener('icegatheringstatechange', () => {
                if (pc.iceGatheringState === 'complete') resolve();
            });
        });
    }
    return pc.localDescription.sdp;
}

function makeConnection() {
    const pc = new RTCPeerConnection({ bundlePolicy: 'max-bundle' });
    pc.addEventListener('connectionstatechange', () => {
        if (pc.connectionState === 'connected' && !peer.connectedAt) {
            peer.connectedAt = performance.now();
            startSampling();
        }
    });
    pc.addEventListener('track', (event) => {
        if (event.track.kind === 'video')
            document.getElementById('remote').srcObject = event.streams[0] ?? new MediaStream([event.track]);
    });
    peer.pc = pc;
    return pc;
}

function startSampling() {
    peer.sampler = setInterval(async () => {
        const sample = await receivedFigures();
        if (sample) peer.samples.push(sample);
    }, 100);
}

// The sender: a 640x360, 30 fps camera (the browser's synthetic one) and a microphone.
async function makeOffer() {
    const stream = await navigator.mediaDevices.getUserMedia({
        video: { width: 640, height: 360, frameRate: 30 },
        audio: true,
    });
    const pc = makeConnection();
    for (const track of stream.getTracks()) {
        peer.tracks.push(track);
        const transceiver = pc.addTransceiver(track, { direction: 'sendonly', streams: [stream] });
        if (track.kind === 'video') preferH264(transceiver);
    }
    // Set-up starts at the offer, as a call's does: opening the camera is not part of it.
    peer.offerStartedAt = performance.now();
    await pc.setLocalDescription(await pc.createOffer());
    return gatheredDescription(pc);
}

async function makeAnswer(offer) {
    const pc = makeConnection();
    await pc.setRemoteDescription({ type: 'offer', sdp: offer });
    await pc.setLocalDescription(await pc.createAnswer());
    return gatheredDescription(pc);
}

async function acceptAnswer(answer) {
    await peer.pc.setRemoteDescription({ type: 'answer', sdp: answer });
}

function connected() {
    return peer.connectedAt > 0;
}

// Offer started → this side connected, in milliseconds.
function setupMs() {
    return peer.connectedAt - peer.offerStartedAt;
}

async function statsOf(kind) {
    const report = await peer.pc.getStats();
    for (const entry of report.values()) if (entry.type === kind && entry.kind === 'video') return entry;
    return null;
}

async function receivedFigures() {
    const inbound = await statsOf('inbound-rtp');
    if (!inbound) return null;
    return {
        at: performance.now() - peer.connectedAt,
        framesDecoded: inbound.framesDecoded ?? 0,
        framesReceived: inbound.framesReceived ?? 0,
        bytesReceived: inbound.bytesReceived ?? 0,
        freezeCount: inbound.freezeCount ?? 0,
        totalFreezesDuration: inbound.totalFreezesDuration ?? 0,
        packetsLost: inbound.packetsLost ?? 0,
        nackCount: inbound.nackCount ?? 0,
    };
}

// The sender stops its camera: no frame is sent after this.
function stopSending() {
    for (const track of peer.tracks) track.stop();
}

// Read after the last frame has left.
async function sentFigures() {
    const outbound = await statsOf('outbound-rtp');
    return { framesSent: outbound?.framesSent ?? 0, framesEncoded: outbound?.framesEncoded ?? 0 };
}

async function finalFigures() {
    clearInterval(peer.sampler);
    const last = await receivedFigures();
    return { last, samples: peer.samples };
}

async function answerDescription() {
    return peer.pc.remoteDescription?.sdp ?? '';
}
