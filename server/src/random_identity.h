// Fresh identities from the kernel's random source.
#pragma once

#include "peer_uuid.h"

#include <sys/random.h>
#include <sys/types.h>

#include <cstddef>
#include <optional>

namespace velanti::platform {

// Where random bytes come from; getrandom(2) itself unless a test stands in for the kernel.
using RandomSource = ssize_t (*)(void* buffer, std::size_t length, unsigned int flags);

// 16 random bytes as an identity. A read interrupted by a signal is retried; any other failure
// (errno says which) gives nullopt, never a made-up or partly random identity.
std::optional<PeerUuid> RandomIdentity(RandomSource source = &getrandom);

} // namespace velanti::platform
