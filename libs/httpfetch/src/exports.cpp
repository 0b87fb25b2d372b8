// C entry points: one process-wide client, reached only from the controlling thread.
#include "fetch_client.h"

#include <exception>
#include <memory>

namespace {

std::unique_ptr<httpfetch::FetchClient> g_client; // the library's one instance

int queue(const char* url, const char* contentType, bool post, const char* body,
          libFetch_ReplyCallback callback, void* user, int timeout) noexcept {
    if (!url || !*url)
        return -1;
    if (!g_client)
        return -100;
    try {
        httpfetch::Request request;
        request.url = url;
        request.contentType = contentType ? contentType : "";
        request.post = post;
        request.body = body ? body : "";
        request.callback = callback;
        request.user = user;
        request.timeoutSeconds = timeout > 0 ? timeout : 10;
        g_client->submit(std::move(request));
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

} // namespace

extern "C" {

HTTPFETCH_API int libFetch_curl_init(void) {
    if (g_client)
        return 0;
    try {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return -1;
        auto client = std::make_unique<httpfetch::FetchClient>();
        if (!client->ok()) {
            curl_global_cleanup();
            return -1;
        }
        g_client = std::move(client);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

HTTPFETCH_API int libFetch_Get(const char* url, const char* contentType,
                               libFetch_ReplyCallback callback, void* user, int timeout) {
    return queue(url, contentType, false, nullptr, callback, user, timeout);
}

HTTPFETCH_API int libFetch_Post(const char* url, const char* contentType, const char* body,
                                libFetch_ReplyCallback callback, void* user, int timeout) {
    return queue(url, contentType, true, body, callback, user, timeout);
}

HTTPFETCH_API void libFetch_curl_Deinit(void) {
    if (!g_client)
        return;
    g_client.reset();
    curl_global_cleanup();
}

} // extern "C"
