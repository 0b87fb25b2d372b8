// Media and data exchange: the fan-out of local frames to every connected role, and the
// core-library callbacks that turn received frames and messages into events.
#pragma once

#include <cstdint>

namespace velanti {

struct DeviceInstance;
struct PeerRole;

enum class MediaKind { Video, Audio };

// Hands one frame to the transceiver of `kind` of every connected role, without copying.
void SendMediaFrame(DeviceInstance* instance, MediaKind kind, const void* data, int size,
                    bool keyFrame, int64_t timestampMs);

// Sends a data-channel message to every connected role of the named peer (all when peer is
// NULL or empty).
void SendCustomData(DeviceInstance* instance, const char* peer, uint32_t flag, const void* data,
                    int size);

// Received audio of one role's stream: G.711 is cut into 160-byte blocks, each raised as a
// 320-byte PCM event; fewer than 160 codes wait in the role for the stream's next frame.
void OnRemoteAudioFrame(DeviceInstance* instance, PeerRole& role, int codec, const uint8_t* data,
                        int size, int64_t presentationTime);

// Core-library callbacks; the role is the context.
int __Velanti_Device_Transceiver_Callback(void* role, int kind, int codec, void* frame);
int __Velanti_Caller_Transceiver_Callback(void* role, int kind, int codec, void* frame);
int __Velanti_DataChannel_Callback(void* role, int kind, int flag, char* data, int size);

} // namespace velanti
