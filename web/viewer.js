// The viewer page: signs in with an access token, lists the platform's devices, calls one,
// answers its offer, shows its video and audio, sends the user's camera and microphone while
// they are turned on, chats over the call's data channel and shows how the call goes. Opened as #device=<ID>&token=<JWT>, it calls that device at once.
import { formatStats, summarizeStats } from './lib/call_stats.js';
import { linkAddress, readDeepLink } from './lib/deep_link.js';
import { iceServersFrom } from './lib/ice_servers.js';
import { loopbackCandidates, loopbackRequested } from './lib/loopback_candidates.js';
import { allowSending, startSending, stopSending } from './lib/outgoing_media.js';
import * as records from './lib/signal_records.js';

const $ = (id) => document.getElementById(id);
const kListInterval = 5000;
const kStatsInterval = 1000;

const callRefusals = new Map([
  [records.kStatusNotAllowed, 'Your access token does not allow calling this device.'],
  [3, 'The device is offline.'],
  [5, 'Too many calls in a short time: wait a moment and call again.'],
]);

let link = null;
let linkOpened = false;
let token = null;
const known = new Set(); // devices seen online since signing in
let online = new Set();
let call = null; // { device, connection, channel, statsTimer, lastStats, outgoing, answered }

function say(text) {
  $('message').textContent = text;
}

function showDevices() {
  const list = $('device-list');
  list.replaceChildren();
  for (const device of [...known].sort()) {
    const item = document.createElement('li');
    const button = document.createElement('button');
    button.type = 'button';
    button.textContent = device;
    const isOnline = online.has(device);
    button.className = isOnline ? 'online' : 'offline';
    const state = document.createElement('span');
    state.textContent = isOnline ? ' online' : ' offline';
    button.addEventListener('click', () => placeCall(device));
    item.append(button, state);
    list.append(item);
  }
}

function addChat(who, text) {
  const item = document.createElement('li');
  item.textContent = `${who}: ${text}`;
  $('chat-log').append(item);
  item.scrollIntoView({ block: 'nearest' });
}

function endCall(text) {
  if (call === null) return;
  clearInterval(call.statsTimer);
  call.outgoing?.getTracks().forEach((track) => track.stop());
  showSending(false);
  call.channel?.close();
  call.connection?.close();
  call = null;
  $('video').srcObject = null;
  $('call').hidden = true;
  $('stats').textContent = '';
  say(text);
  // A call that outlived the platform link leaves the user where a closed link does.
  if (link === null) $('sign-in').hidden = false;
}

function showSending(on) {
  $('send-media').textContent = on ? 'Turn off camera and microphone'
    : 'Turn on camera and microphone';
  $('send-media').setAttribute('aria-pressed', on ? 'true' : 'false');
}

// The user's camera and microphone go to the device only between these two clicks.
async function toggleSending() {
  const current = call;
  if (current?.connection == null) return;
  $('send-media').disabled = true;
  try {
    if (current.outgoing !== null) {
      const stream = current.outgoing;
      current.outgoing = null;
      showSending(false);
      await stopSending(current.connection, stream);
      return;
    }
    const stream = await startSending(current.connection, navigator.mediaDevices);
    if (call !== current) {
      stream.getTracks().forEach((track) => track.stop());
      return;
    }
    current.outgoing = stream;
    showSending(true);
  } catch (error) {
    if (call !== current) return;
    say(error?.name === 'NotAllowedError'
      ? 'The browser did not allow the camera and microphone.'
      : error?.name === 'SecurityError'
        ? 'Camera and microphone need the page over https.'
        : 'No camera or microphone could be opened.');
  } finally {
    $('send-media').disabled = false;
  }
}

function placeCall(device) {
  if (link === null || link.readyState !== WebSocket.OPEN) {
    say('Not connected to the platform.');
    return;
  }
  endCall('');
  const request = records.buildCall(device);
  if (request === null) {
    say('That is not a device identity.');
    return;
  }
  call = {
    device, connection: null, channel: null, statsTimer: 0, lastStats: null, outgoing: null,
    answered: false,
  };
  $('chat-log').replaceChildren();
  link.send(request);
  say(`Calling ${device}…`);
}

async function answerOffer(offer) {
  // The STUN and TURN servers the platform handed this caller with the offer, as devices get
  // them: with a TURN server the call also works where no direct path exists.
  const connection = new RTCPeerConnection({ iceServers: iceServersFrom(offer.ice) });
  call.connection = connection;
  const current = call;
  connection.ontrack = (event) => {
    const video = $('video');
    if (!(video.srcObject instanceof MediaStream)) video.srcObject = new MediaStream();
    video.srcObject.addTrack(event.track);
    video.play().catch(() => say('Press play to start the picture.'));
  };
  connection.ondatachannel = (event) => {
    current.channel = event.channel;
    event.channel.onmessage = (message) =>
      addChat('device', typeof message.data === 'string' ? message.data
        : new TextDecoder().decode(message.data));
  };
  connection.onconnectionstatechange = () => {
    if (call !== current) return;
    if (connection.connectionState === 'connected') {
      say(`In a call with ${current.device}.`);
    } else if (connection.connectionState === 'failed' ||
               connection.connectionState === 'disconnected') {
      endCall('The call ended: the device went offline or the connection was lost.');
    }
  };
  await connection.setRemoteDescription({ type: 'offer', sdp: offer.sdp });
  allowSending(connection);
  await connection.setLocalDescription(await connection.createAnswer());
  // The platform carries one answer with every candidate in it.
  if (connection.iceGatheringState !== 'complete') {
    await new Promise((resolve) => {
      connection.onicegatheringstatechange = () => {
        if (connection.iceGatheringState === 'complete') resolve();
      };
    });
  }
  if (call !== current) return;
  const sdp = connection.localDescription.sdp;
  link.send(records.buildDescription(records.SIG_ANSWER, offer.peer,
                                     loopbackRequested() ? loopbackCandidates(sdp) : sdp));
  current.answered = true;
  $('call').hidden = false;
  current.statsTimer = setInterval(async () => {
    current.lastStats = summarizeStats(await connection.getStats(), current.lastStats);
    $('stats').textContent = formatStats(current.lastStats);
  }, kStatsInterval);
}

function onRecord(bytes) {
  const type = records.readRecordType(bytes);
  if (type === records.SIG_DEVICE_LIST) {
    const list = records.readDeviceList(bytes);
    if (list === null) return;
    online = new Set(list.devices);
    list.devices.forEach((device) => known.add(device));
    if (call !== null) known.add(call.device);
    showDevices();
  } else if (type === records.SIG_CALL_REPLY) {
    const reply = records.readCallReply(bytes);
    if (reply === null || call === null) return;
    if (reply.status !== records.kStatusAccepted) {
      endCall(callRefusals.get(reply.status) ?? 'The call was refused.');
    }
  } else if (type === records.SIG_OFFER || type === records.SIG_OFFER_ICE) {
    const offer = records.readOffer(bytes);
    if (offer === null || call === null || call.connection !== null) return;
    answerOffer(offer).catch(() => endCall('The device\'s offer could not be answered.'));
  }
}

function connect(deepLinkDevice) {
  linkOpened = false;
  link = new WebSocket(linkAddress(location, token));
  link.binaryType = 'arraybuffer';
  link.onopen = () => {
    linkOpened = true;
    $('sign-in').hidden = true;
    $('devices').hidden = false;
    say('Connected.');
    link.send(records.buildDeviceListQuery());
    if (deepLinkDevice !== null) placeCall(deepLinkDevice);
  };
  link.onmessage = (message) => {
    if (message.data instanceof ArrayBuffer) onRecord(new Uint8Array(message.data));
  };
  link.onclose = () => {
    link = null;
    $('devices').hidden = true;
    // Media flows between the page and the device: an answered call goes on without the
    // platform, and the sign-in form waits until it ends.
    if (call?.answered) {
      say('The platform ended the connection; the call goes on. Sign in again after it to call another device.');
      return;
    }
    // A call not yet answered cannot finish setting up without the platform.
    endCall('');
    // A refused upgrade shows only as a link that never opened.
    say(linkOpened ? 'The platform ended the connection: sign in again to continue.'
      : 'The platform refused the access token: it is invalid or has expired.');
  };
}

function start() {
  const deepLink = readDeepLink(location.hash);
  // The token leaves the address bar and the history at once.
  if (location.hash) history.replaceState(null, '', location.pathname + location.search);
  $('sign-in-form').addEventListener('submit', (event) => {
    event.preventDefault();
    token = $('token').value.trim() || null;
    $('token').value = '';
    link?.close();
    connect(null);
  });
  $('hang-up').addEventListener('click', () => endCall('Call ended.'));
  $('send-media').addEventListener('click', () => toggleSending());
  $('chat-form').addEventListener('submit', (event) => {
    event.preventDefault();
    const text = $('chat-text').value;
    if (!text || call?.channel?.readyState !== 'open') return;
    call.channel.send(text);
    addChat('you', text);
    $('chat-text').value = '';
  });
  setInterval(() => {
    if (link?.readyState === WebSocket.OPEN) link.send(records.buildDeviceListQuery());
  }, kListInterval);
  if (deepLink.token !== null || deepLink.device !== null) {
    token = deepLink.token;
    connect(deepLink.device);
  }
}

start();
