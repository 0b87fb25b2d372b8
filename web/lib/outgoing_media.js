// The viewer's own camera and microphone, sent to the device like a caller's media only while the
// user has them turned on. The answer offers to send on the device's audio and video sections
// from the start, with no track: a sender without a track sends nothing, and turning the camera
// and microphone on or off later swaps tracks in without a new offer (the platform carries one
// offer and one answer per call).

const kMediaKinds = new Set(['audio', 'video']);

function mediaTransceivers(connection) {
  return connection.getTransceivers().filter((transceiver) =>
    kMediaKinds.has(transceiver.receiver.track.kind) && !transceiver.stopped);
}

// Before the answer is made: lets the answer send where the device's offer receives (an offer
// that only sends still gets a receive-only answer).
export function allowSending(connection) {
  for (const transceiver of mediaTransceivers(connection)) transceiver.direction = 'sendrecv';
}

// Asks the browser for a camera and microphone of the kinds the call carries and sends them.
// Resolves with the stream (stop it with stopSending); rejects as getUserMedia does (NotAllowedError
// when the user or the browser said no), with a SecurityError when the page is not in a secure
// context (https, or served by this machine) and a NotFoundError when the call carries neither.
export async function startSending(connection, mediaDevices) {
  if (!mediaDevices?.getUserMedia) throw new DOMException('no media devices here', 'SecurityError');
  const transceivers = mediaTransceivers(connection);
  const kinds = new Set(transceivers.map((transceiver) => transceiver.receiver.track.kind));
  if (kinds.size === 0) throw new DOMException('the call carries no audio or video', 'NotFoundError');
  const stream = await mediaDevices.getUserMedia({ audio: kinds.has('audio'), video: kinds.has('video') });
  for (const transceiver of transceivers) {
    const track = stream.getTracks().find((t) => t.kind === transceiver.receiver.track.kind);
    if (track) await transceiver.sender.replaceTrack(track);
  }
  return stream;
}

// Stops sending (the senders keep no track) and releases the camera and microphone.
export async function stopSending(connection, stream) {
  for (const transceiver of mediaTransceivers(connection)) {
    if (transceiver.sender.track) await transceiver.sender.replaceTrack(null);
  }
  stream?.getTracks().forEach((track) => track.stop());
}
