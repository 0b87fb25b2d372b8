#include "secret_text.h"

#include <cstring>
#include <string.h>

namespace velanti {

void SecretText::Wipe(void* bytes, size_t size) {
    // explicit_bzero: a plain memset of memory that is freed next may be left out by the
    // optimiser.
    if (bytes != nullptr && size > 0)
        explicit_bzero(bytes, size);
}

void SecretText::Wipe(std::string& text) {
    // The whole capacity: a shorter text that replaced a longer one leaves the tail behind.
    Wipe(text.data(), text.capacity());
    text.clear();
}

void SecretText::Set(const char* text) {
    std::string next;
    if (text != nullptr)
        next.assign(text);
    std::lock_guard guard(lock_);
    Wipe(text_);
    text_.swap(next);
}

} // namespace velanti
