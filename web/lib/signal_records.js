// SignalMessage records for pages: the little-endian binary records carried one per binary
// WebSocket frame between a page, the platform and devices. Same names as the C side
// (sdk/signalling/signal_records.h): a common header of uint32 total length at 0 and uint32
// type at 4; a PeerUuid at 8..23 in every type that names a peer; texts end with a NUL, and a
// received text may instead end with the record.
//
// Records are Uint8Arrays; builders return complete records with reserved bytes zero. Readers
// take a Uint8Array and return null for a record they cannot read.

export const SIG_LOGIN = 0x10001;
export const SIG_LOGIN_REPLY = 0x10002;
export const SIG_CALL = 0x10003;
export const SIG_CALL_REPLY = 0x10004;
export const SIG_CONNECT_REQUEST = 0x10005;
export const SIG_OFFER = 0x10006;
export const SIG_OFFER_ICE = 0x10007;
export const SIG_ANSWER = 0x10008;
export const SIG_DEVICE_LIST_QUERY = 0x20001;
export const SIG_DEVICE_LIST = 0x20002;

export const record = Object.freeze({
  kLength: 0,
  kType: 4,
  kPeer: 8,
  kHeaderSize: 8,
  kLoginSize: 76,
  kLoginReplyStatus: 24,
  kLoginReplySize: 28,
  kCallSize: 60,
  kCallReplyCaller: 24,
  kCallReplyStatus: 40,
  kCallReplySize: 44,
  kDescriptionLength: 24, // SIG_OFFER / SIG_ANSWER: 2-byte SDP length
  kDescriptionText: 26,
  kDescriptionFixed: 27, // + SDP length
  kOfferIceSdpLength: 24, // SIG_OFFER_ICE: L
  kOfferIceBlockLength: 26, // SIG_OFFER_ICE: B
  kIceCount: 28, // signed byte
  kIceKinds: 29, // 8 kind bytes
  kIceTexts: 37,
  kMaxIceEntries: 8,
  kDeviceListQuerySize: 8,
  kDeviceListEntries: 12,
});

export const kStatusAccepted = 0;
export const kStatusNotAllowed = 2;

const kPeerUuidText = /^[0-9a-fA-F]{8}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{4}-[0-9a-fA-F]{12}$/;

function view(bytes) {
  return new DataView(bytes.buffer, bytes.byteOffset, bytes.byteLength);
}

// The four 32-bit words of a PeerUuid text ("%08X-%04X-%04X-%04X-%04X%08X"), or null.
export function parsePeerUuid(text) {
  if (typeof text !== 'string' || !kPeerUuidText.test(text)) return null;
  const hex = text.replaceAll('-', '');
  return [0, 8, 16, 24].map((at) => parseInt(hex.slice(at, at + 8), 16) >>> 0);
}

export function formatPeerUuid(words) {
  const hex = (value, digits) => value.toString(16).toUpperCase().padStart(digits, '0');
  const [w0, w1, w2, w3] = words;
  return `${hex(w0, 8)}-${hex(w1 >>> 16, 4)}-${hex(w1 & 0xffff, 4)}-${hex(w2 >>> 16, 4)}-` +
    `${hex(w2 & 0xffff, 4)}${hex(w3, 8)}`;
}

// A zero-filled record of `size` bytes with its length and type set.
export function newRecord(size, type) {
  const bytes = new Uint8Array(size);
  view(bytes).setUint32(record.kLength, size, true);
  view(bytes).setUint32(record.kType, type, true);
  return bytes;
}

export function storePeer(bytes, at, words) {
  words.forEach((word, i) => view(bytes).setUint32(at + 4 * i, word, true));
}

export function readPeer(bytes, at = record.kPeer) {
  return [0, 1, 2, 3].map((i) => view(bytes).getUint32(at + 4 * i, true));
}

// SIG_CALL for the device whose PeerUuid text is `target`; null for an invalid text.
export function buildCall(target) {
  const words = parsePeerUuid(target);
  if (words === null) return null;
  const bytes = newRecord(record.kCallSize, SIG_CALL);
  storePeer(bytes, record.kPeer, words);
  return bytes;
}

// SIG_OFFER or SIG_ANSWER to `peer` (words): 27 + n bytes, n the UTF-8 length of `sdp`, whose
// low 16 bits go into the length field.
export function buildDescription(type, peer, sdp) {
  const text = new TextEncoder().encode(sdp);
  const bytes = newRecord(record.kDescriptionFixed + text.length, type);
  storePeer(bytes, record.kPeer, peer);
  view(bytes).setUint16(record.kDescriptionLength, text.length & 0xffff, true);
  bytes.set(text, record.kDescriptionText);
  return bytes;
}

// The record's type when it is at least 8 bytes long and its length field equals its size.
export function readRecordType(bytes) {
  if (bytes.length < record.kHeaderSize) return null;
  if (view(bytes).getUint32(record.kLength, true) !== bytes.length) return null;
  return view(bytes).getUint32(record.kType, true);
}

// A NUL-terminated text from `at`, ending at its NUL or the record's end.
function readText(bytes, at, end = bytes.length) {
  let stop = at;
  while (stop < end && bytes[stop] !== 0) ++stop;
  return new TextDecoder().decode(bytes.subarray(at, stop));
}

// { device, caller, status }: the device called (at 8), the caller's own identity (at 24).
export function readCallReply(bytes) {
  if (readRecordType(bytes) !== SIG_CALL_REPLY || bytes.length < record.kCallReplySize) return null;
  return {
    device: readPeer(bytes),
    caller: readPeer(bytes, record.kCallReplyCaller),
    status: view(bytes).getUint32(record.kCallReplyStatus, true),
  };
}

// The ICE entries of a SIG_CONNECT_REQUEST or SIG_OFFER_ICE block: [{ kind, text }], at most 8;
// entries of unknown kinds take no text.
function readIce(bytes, end) {
  const entries = [];
  const count = view(bytes).getInt8(record.kIceCount);
  let at = record.kIceTexts;
  for (let k = 0; k < count && k < record.kMaxIceEntries; ++k) {
    const kind = bytes[record.kIceKinds + k];
    if (kind > 4) continue;
    const text = readText(bytes, at, end);
    entries.push({ kind, text });
    at += new TextEncoder().encode(text).length + 1;
  }
  return entries;
}

// { type, peer, sdp, ice } of a SIG_OFFER (SDP from 26) or a SIG_OFFER_ICE (length 37 + B + L,
// ICE texts within the block, SDP from 37 + B); null otherwise.
export function readOffer(bytes) {
  const type = readRecordType(bytes);
  if (type === SIG_OFFER && bytes.length >= record.kDescriptionText) {
    return { type, peer: readPeer(bytes), sdp: readText(bytes, record.kDescriptionText), ice: [] };
  }
  if (type === SIG_OFFER_ICE && bytes.length >= record.kIceTexts) {
    const sdpLength = view(bytes).getUint16(record.kOfferIceSdpLength, true);
    const block = view(bytes).getUint16(record.kOfferIceBlockLength, true);
    if (bytes.length !== record.kIceTexts + block + sdpLength) return null;
    const sdpAt = record.kIceTexts + block;
    return { type, peer: readPeer(bytes), sdp: readText(bytes, sdpAt), ice: readIce(bytes, sdpAt) };
  }
  return null;
}

// { peer, sdp } of a SIG_ANSWER whose SDP is non-empty and whose length is that SDP's + 27.
export function readAnswer(bytes) {
  if (readRecordType(bytes) !== SIG_ANSWER || bytes.length < record.kDescriptionFixed) return null;
  const sdpLength = view(bytes).getUint16(record.kDescriptionLength, true);
  if (sdpLength === 0 || bytes.length !== sdpLength + record.kDescriptionFixed) return null;
  return { peer: readPeer(bytes), sdp: readText(bytes, record.kDescriptionText) };
}

// SIG_DEVICE_LIST_QUERY: the header alone.
export function buildDeviceListQuery() {
  return newRecord(record.kDeviceListQuerySize, SIG_DEVICE_LIST_QUERY);
}

// { total, devices }: the number online in all the list's records (at 8) and this record's
// PeerUuid texts (16 bytes each from 12); null unless exactly 12 + 16 N bytes.
export function readDeviceList(bytes) {
  if (readRecordType(bytes) !== SIG_DEVICE_LIST || bytes.length < record.kDeviceListEntries ||
      (bytes.length - record.kDeviceListEntries) % 16 !== 0) {
    return null;
  }
  const devices = [];
  for (let at = record.kDeviceListEntries; at < bytes.length; at += 16) {
    devices.push(formatPeerUuid(readPeer(bytes, at)));
  }
  return { total: view(bytes).getUint32(record.kLength + 8, true), devices };
}
