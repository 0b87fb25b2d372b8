// Random bytes from the kernel, under the one rule the SDK follows when they cannot be had: an
// interrupted request is made again, any other failure fails the operation that needed them.
// Nothing falls back to a fixed value or a weaker source, and nothing waits for the kernel's
// entropy pool: an operation that fails here is retried the way its other failures are.
#pragma once

#include <cstddef>
#include <sys/types.h>

namespace velanti {

// Fills out[0, size) or returns false.
bool FillRandomBytes(void* out, size_t size);

// A source with getrandom's contract: bytes written, or -1 with errno set.
using RandomSource = ssize_t (*)(void* buffer, size_t length, unsigned int flags);

// FillRandomBytes over another source; the SDK uses getrandom.
bool FillRandomBytesFrom(RandomSource source, void* out, size_t size);

} // namespace velanti
