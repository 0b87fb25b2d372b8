// Keeps C++ exceptions from crossing the C boundary: every export runs its body through
// GuardedExport, which maps an escaping exception to a result code.
#pragma once

#include <new>

namespace velanti {

template <typename Body> int GuardedExport(int onOutOfMemory, Body&& body) noexcept {
    try {
        return body();
    } catch (const std::bad_alloc&) {
        return onOutOfMemory;
    } catch (...) {
        return -1;
    }
}

} // namespace velanti
