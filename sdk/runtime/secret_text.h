// SecretText: an access token or key an instance keeps. Any thread may replace it while the link
// thread reads it; its bytes are wiped when replaced or freed, so a released instance leaves no
// copy of a credential in memory it hands back to the allocator. Nothing here ever logs it.
#pragma once

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>

namespace velanti {

class SecretText {
public:
    SecretText() = default;
    ~SecretText() { Wipe(text_); }
    SecretText(const SecretText&) = delete;
    SecretText& operator=(const SecretText&) = delete;

    // Replaces the text (NULL or "" empties it). The previous text is wiped.
    void Set(const char* text);

    // Runs reader(text) under the holder's lock, with an empty view when there is none. The view
    // is valid only during the call: a reader copies nothing it does not wipe afterwards.
    template <typename Reader> auto Read(Reader&& reader) const {
        std::lock_guard guard(lock_);
        return reader(std::string_view(text_));
    }

    bool Empty() const {
        std::lock_guard guard(lock_);
        return text_.empty();
    }

    // Overwrites the string's bytes (in a way the compiler keeps) and empties it.
    static void Wipe(std::string& text);
    static void Wipe(void* bytes, size_t size);

private:
    mutable std::mutex lock_;
    std::string text_;
};

} // namespace velanti
