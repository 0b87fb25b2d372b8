// The WebSocket opening handshake (RFC 6455 §4) of both link ends: the client's upgrade request
// and its check of the answer, the service's check of a request and its accept value.
#pragma once

#include "velanti_open.h"

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string_view>

namespace velanti {

// Longest request or answer head either end waits for; a longer one is refused.
inline constexpr size_t kMaxHandshakeHead = 16384;

// The longest Sec-WebSocket-Key the service takes: with the 36-character GUID and a zero it
// fills 256 bytes.
inline constexpr size_t kMaxUpgradeKey = 219;

// Size of a client key text: 24 Base64 characters and a zero.
inline constexpr size_t kClientKeySize = 25;

// Size of an accept value: 28 Base64 characters, a zero, room to spare.
inline constexpr size_t kAcceptValueSize = 32;

// Length of the head in data[0, size), "\r\n\r\n" included, when its end has arrived.
// `searchFrom` lets a caller that reads in pieces skip what it has already searched.
std::optional<size_t> FindHeadEnd(const uint8_t* data, size_t size, size_t searchFrom = 0);

// A fresh key for one upgrade attempt: Base64 of 16 random bytes. False, with `key` empty, when
// the kernel gives no random bytes: the caller fails that attempt (FormatUpgradeRequest refuses an
// empty key as well).
bool MakeClientKey(char (&key)[kClientKeySize]);

// The Host value: the host alone on the scheme's default port (80, or 443 when `secure`), else
// "host:port". Cut to 127 characters.
void FormatHostValue(char (&host)[128], const char* hostText, int port, bool secure = false);

// Room for the client's upgrade request: its fixed lines, a Host value of 127 characters and an
// access token of the longest length taken.
inline constexpr size_t kMaxUpgradeRequestSize = 1024 + VELANTI_MAX_ACCESS_TOKEN;

// The client's upgrade request; with a `bearer` token it carries "Authorization: Bearer <token>"
// (RFC 6750 §2.1). Its length, or -1 when it does not fit or `key` is empty.
int FormatUpgradeRequest(char* out, size_t size, const char* hostValue, const char* key,
                         std::string_view bearer = {});

// The client accepts an answer head that begins with "HTTP/1.1 101 " and carries a
// Sec-WebSocket-Accept header; the value itself is not checked.
bool IsUpgradeAnswerAccepted(std::string_view head);

// Checks a request head the way the service does and returns its Sec-WebSocket-Key text
// (unchanged, as received), or nothing when the request is refused.
std::optional<std::string_view> ExtractUpgradeKey(std::string_view head);

// The Sec-WebSocket-Accept value for `key`, computed through the core library's SHA-1 and
// Base64 operations. False when the key is too long or the operations are missing or fail.
bool ComputeAcceptValue(std::string_view key, char (&accept)[kAcceptValueSize]);

// The service's answer to an accepted request; its length, or -1 when it does not fit.
int FormatUpgradeAnswer(char* out, size_t size, const char* accept);

// What a refused client is sent before its connection is closed.
inline constexpr std::string_view kBadRequestAnswer = "HTTP/1.1 400 Bad Request\r\n\r\n";
// Sent when the request was sound but the accept value could not be computed.
inline constexpr std::string_view kServerErrorAnswer = "HTTP/1.1 500 Internal Server Error\r\n\r\n";

} // namespace velanti
