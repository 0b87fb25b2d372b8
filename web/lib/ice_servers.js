// The STUN and TURN servers of a record's ICE entries (SIG_OFFER_ICE, as readOffer returns
// them) for an RTCPeerConnection, read by the rules devices use (sdk/signalling/
// ice_server_entries.cpp): kind 0 a STUN host:port; kinds 1 and 4 a TURN host:port, which the
// next credential completes (a second URL before it replaces the first); kind 2 the user name
// and kind 3 the credential that all TURN servers share. With time-limited credentials the
// platform mints them for this caller and dates them; the page uses them as they come.

export const ICE_STUN = 0;
export const ICE_TURN = 1;
export const ICE_TURN_USER = 2;
export const ICE_TURN_CREDENTIAL = 3;
export const ICE_TURN_ALT = 4;

// host:port, a host name or IPv4 text or a bracketed IPv6 address; anything else would make
// the RTCPeerConnection constructor throw.
const kHostPort = /^(\[[0-9A-Fa-f:.]+\]|[A-Za-z0-9.-]+):\d{1,5}$/;

// [{ urls, username?, credential? }]: one entry per STUN server, then one entry holding every
// complete TURN URL with the shared user name and credential. TURN servers without both are
// left out (a browser refuses them), as are texts that are not host:port.
export function iceServersFrom(entries) {
  const servers = [];
  const turnUrls = [];
  let pendingTurn = null;
  let username = '';
  let credential = '';
  for (const { kind, text } of entries ?? []) {
    const usable = typeof text === 'string' && kHostPort.test(text);
    if (kind === ICE_STUN) {
      if (usable) servers.push({ urls: `stun:${text}` });
    } else if (kind === ICE_TURN || kind === ICE_TURN_ALT) {
      pendingTurn = usable ? `turn:${text}` : null;
    } else if (kind === ICE_TURN_USER) {
      username = text ?? '';
    } else if (kind === ICE_TURN_CREDENTIAL) {
      credential = text ?? '';
      if (pendingTurn !== null) turnUrls.push(pendingTurn);
      pendingTurn = null;
    }
  }
  if (turnUrls.length > 0 && username && credential) {
    servers.push({ urls: turnUrls, username, credential });
  }
  return servers;
}
