// The viewer's deep link: `#device=<ID>&token=<JWT>`. Both travel in the fragment, which a
// browser never sends to a server, so the token reaches no request line and no server log.
import { formatPeerUuid, parsePeerUuid } from './signal_records.js';

// { device, token } from a location hash; each is null when absent or unusable (a device that
// is not a PeerUuid text, an empty token).
export function readDeepLink(hash) {
  const params = new URLSearchParams(typeof hash === 'string' ? hash.replace(/^#/, '') : '');
  const words = parsePeerUuid(params.get('device') ?? '');
  const token = params.get('token');
  return {
    device: words === null ? null : formatPeerUuid(words),
    token: token !== null && token.length > 0 ? token : null,
  };
}

// The platform's WebSocket address for a page served by the platform itself: wss when the
// page came over https, the page's own host and port, the token as `access_token` (browsers
// cannot set an Authorization header on a WebSocket).
export function linkAddress(pageLocation, token) {
  const scheme = pageLocation.protocol === 'https:' ? 'wss:' : 'ws:';
  const query = token ? `?access_token=${encodeURIComponent(token)}` : '';
  return `${scheme}//${pageLocation.host}/${query}`;
}
