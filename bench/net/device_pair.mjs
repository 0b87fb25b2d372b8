// One run of a velanti-device pair: a device serving the test pattern and a caller that calls it
// through a velanti-platform with access tokens, all three started fresh for the run. Only the
// device sends media; the caller's received frames are the figures.
import { execFileSync } from 'node:child_process';
import { mkdtempSync, writeFileSync } from 'node:fs';
import { tmpdir } from 'node:os';
import { join } from 'node:path';
import { randomBytes } from 'node:crypto';
import { performance } from 'node:perf_hooks';
import { Program, sleep, summaryFields, trackFolder } from './processes.mjs';
import { countFromSamples, countFromTimes, framesPerSecond, freezes, settleSeconds } from './figures.mjs';

const kDeviceId = '4e657462-656e-6368-0000-000000000001';
const kConnectTimeoutMs = 30000;

// Whether this velanti-device can be told its encoder's start rate (--video-bitrate).
export function deviceTakesVideoBitrate(devicePath) {
    const help = execFileSync(devicePath, ['--help'], { encoding: 'utf8' });
    return help.includes('--video-bitrate');
}

// The device's sent-frame counter at a time: none before its side of the call connected, then
// read between the counter lines it prints every second.
export function sentFramesAt(program, at) {
    const connected = program.lines.find((line) => / connected, (direct|relayed) path$/.test(line.text));
    if (!connected || at <= connected.at) return 0;
    const points = program.lines
        .filter((line) => line.text.startsWith('stats ') && line.at > connected.at)
        .map((line) => ({ at: line.at, value: summaryFields(line.text).video_sent_frames }));
    return countFromSamples([{ at: connected.at, value: 0 }, ...points])(at);
}

export async function runDevicePair({ platformPath, devicePath, seconds, startKbps, source = 'test' }) {
    // Secrets and tokens stay in files readable by this user only; they are never printed.
    const work = mkdtempSync(join(tmpdir(), 'velanti-netbench-'));
    const removeWork = trackFolder(work);
    const programs = [];
    const env = { VELANTI_RTC_LOCAL_ADDRESSES: '127.0.0.1' };
    try {
        writeFileSync(join(work, 'auth.secret'), randomBytes(32).toString('base64'), { mode: 0o600 });
        const token = (file, ...claims) => {
            const text = execFileSync(platformPath, ['token', '--secret-file', join(work, 'auth.secret'),
                '--ttl', '3600', ...claims], { encoding: 'utf8' });
            writeFileSync(join(work, file), text, { mode: 0o600 });
            return join(work, file);
        };
        const deviceToken = token('device.token', '--sub', kDeviceId);
        const callerToken = token('caller.token', '--calls', kDeviceId);

        const platform = new Program(platformPath, ['--listen', '127.0.0.1', '--port', '0',
            '--auth-secret-file', join(work, 'auth.secret')], env);
        programs.push(platform);
        const listening = await platform.waitForLine((t) => / listening on 127\.0\.0\.1:\d+/.test(t), 10000);
        const port = listening.text.match(/127\.0\.0\.1:(\d+)/)[1];
        const address = `127.0.0.1:${port}`;

        const deviceArgs = ['serve', '--id', kDeviceId, '--platform', address,
            '--access-token-file', deviceToken, '--source', source, '--stats'];
        if (startKbps) deviceArgs.push('--video-bitrate', String(startKbps));
        const device = new Program(devicePath, deviceArgs, env);
        programs.push(device);
        await device.waitForLine((t) => t.includes('link up'), 10000);

        const caller = new Program(devicePath, ['call', kDeviceId, '--platform', address,
            '--access-token-file', callerToken, '--source', 'none', '--json'], env);
        programs.push(caller);
        const event = (name) => (t) => t.startsWith('{') && JSON.parse(t).event === name;
        let linked, connected;
        try {
            linked = await caller.waitForLine(event('LINK_UP'), 10000);
        } catch {
            const linkEvents = caller.lines
                .filter((l) => l.text.startsWith('{"event":"LINK_') || l.text.startsWith('{"event":"ACCESS_'))
                .map((l) => JSON.parse(l.text).event);
            return { error: `the caller did not link to the platform in 10 s (link events: ${linkEvents.join(', ') || 'none'})` };
        }
        try {
            connected = await caller.waitForLine(event('PEER_CONNECTED'), kConnectTimeoutMs);
        } catch {
            const peerEvents = caller.lines
                .filter((l) => l.text.startsWith('{"event":"PEER_'))
                .map((l) => JSON.parse(l.text).event);
            return { error: `not connected ${kConnectTimeoutMs / 1000} s after the call (peer events: ${peerEvents.join(', ') || 'none'})` };
        }
        await sleep(seconds * 1000);

        // The sender stops first; what is still on its way arrives within the next second.
        const stoppedAt = performance.now();
        await device.stop();
        const deviceSummary = device.lines.find((l) => l.text.startsWith('summary '));
        await sleep(1000);
        await caller.stop();

        const frames = caller.lines
            .filter((l) => l.text.startsWith('{"event":"VIDEO_FRAME"'))
            .map((l) => ({ at: l.at - connected.at, size: JSON.parse(l.text).size }));
        const times = frames.map((f) => f.at);
        // Frames the device sent before the caller's side of the connection was up cannot arrive:
        // they belong to the set-up time, not to delivery.
        const sentTotal = deviceSummary ? summaryFields(deviceSummary.text).video_sent_frames : NaN;
        const sent = sentTotal - sentFramesAt(device, connected.at);
        const windowMs = stoppedAt - connected.at;
        const gaps = freezes(times);
        return {
            setupMs: connected.at - linked.at,
            firstFrameMs: times.length ? times[0] : null,
            delivered: frames.length,
            sent,
            deliveredRatio: sent > 0 ? frames.length / sent : null,
            freezeCount: gaps.count,
            freezeMs: gaps.totalMs,
            kbps: (8 * frames.reduce((sum, f) => sum + f.size, 0)) / windowMs,
            settleS: settleSeconds(framesPerSecond(countFromTimes(times), windowMs)),
        };
    } finally {
        for (const program of programs.reverse()) await program.stop();
        removeWork();
    }
}
