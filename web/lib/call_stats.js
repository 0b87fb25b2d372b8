// What the viewer shows of a call from getStats(): the path (direct or relayed through a TURN
// server), the received bitrate and frame rate, and the round-trip time.

// `previous` is the last result of this function (or null); bitrate needs two samples.
export function summarizeStats(report, previous) {
  const summary = { path: null, bitrate: null, fps: null, rtt: null, bytes: 0, at: 0 };
  report.forEach((entry) => {
    if (entry.type === 'candidate-pair' && entry.nominated && entry.state === 'succeeded') {
      const local = report.get(entry.localCandidateId);
      const remote = report.get(entry.remoteCandidateId);
      const relayed = local?.candidateType === 'relay' || remote?.candidateType === 'relay';
      summary.path = relayed ? 'relayed' : 'direct';
      if (entry.currentRoundTripTime !== undefined) summary.rtt = entry.currentRoundTripTime;
    }
    if (entry.type === 'inbound-rtp') {
      summary.bytes += entry.bytesReceived ?? 0;
      summary.at = Math.max(summary.at, entry.timestamp);
      if (entry.kind === 'video' && entry.framesPerSecond !== undefined) {
        summary.fps = entry.framesPerSecond;
      }
    }
  });
  if (previous && summary.at > previous.at) {
    summary.bitrate = ((summary.bytes - previous.bytes) * 8 * 1000) / (summary.at - previous.at);
  }
  return summary;
}

export function formatStats(s) {
  const parts = [s.path ?? 'connecting'];
  if (s.bitrate !== null) parts.push(`${Math.round(s.bitrate / 1000)} kbit/s`);
  if (s.fps !== null) parts.push(`${Math.round(s.fps)} fps`);
  if (s.rtt !== null) parts.push(`RTT ${Math.round(s.rtt * 1000)} ms`);
  return parts.join(' · ');
}
