// C entry points: one process-wide client, reached only from the controlling thread.
#include "fetch_client.h"

#include <cstring>
#include <exception>
#include <memory>
#include <strings.h>

namespace {

// The one client, created by libFetch_curl_init and destroyed by libFetch_curl_Deinit. Queue and
// libFetch_SetReplyLimit return -100 while it is null.
std::unique_ptr<httpfetch::FetchClient> gClient; // the library's one instance

// This is the last step for every queued request. An empty URL gives -1 and a missing client gives
// -100. Otherwise the request is handed to the worker, and the call returns 0 once it is queued.
int Queue(httpfetch::Request request) noexcept {
    if (request.url.empty())
        return -1;
    if (!gClient)
        return -100;
    try {
        // The client's limit is copied into the request at this point. A later
        // libFetch_SetReplyLimit therefore leaves requests that are already queued unchanged.
        request.maxBodyBytes = gClient->ReplyLimit();
        gClient->Submit(std::move(request));
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

// The content type is sent as Content-Type on a POST but as Accept on a GET. For example,
// "text/plain" on a GET sends "Accept: text/plain". A timeout of zero or below becomes 10 seconds.
int QueueSimple(const char* url, const char* contentType, bool post, const char* body,
                libFetch_ReplyCallback callback, void* user, int timeout) noexcept {
    if (!url || !*url)
        return -1;
    try {
        httpfetch::Request request;
        request.method = post ? "POST" : "GET";
        request.url = url;
        if (contentType && *contentType)
            request.headers.push_back((post ? "Content-Type: " : "Accept: ") +
                                      std::string(contentType));
        // The body is read as a C string, so it ends at its first NUL byte. libFetch_Request takes
        // an explicit length instead.
        request.body = body ? body : "";
        request.callback = callback;
        request.user = user;
        request.timeoutSeconds = timeout > 0 ? timeout : 10;
        return Queue(std::move(request));
    } catch (const std::exception&) {
        return -1;
    }
}

// The comparison is case-sensitive, so "get" is refused.
bool KnownMethod(const char* method) {
    for (const char* known : {"GET", "POST", "DELETE", "OPTIONS", "PUT", "PATCH"})
        if (std::strcmp(method, known) == 0)
            return true;
    return false;
}

// A line with CR or LF would let a value smuggle further header lines into the request.
bool SafeHeaderLine(const char* line) {
    // The line must also contain a colon somewhere. For example, "X-Id: 7" passes and "X-Id"
    // fails.
    return std::strpbrk(line, "\r\n") == nullptr && std::strchr(line, ':') != nullptr;
}

} // namespace

extern "C" {

// Calling this again while the client exists returns 0 without touching libcurl. The global init
// is undone when the client's multi handle could not be created.
HTTPFETCH_API int libFetch_curl_init(void) {
    if (gClient)
        return 0;
    try {
        if (curl_global_init(CURL_GLOBAL_DEFAULT) != CURLE_OK)
            return -1;
        auto client = std::make_unique<httpfetch::FetchClient>();
        if (!client->Ok()) {
            curl_global_cleanup();
            return -1;
        }
        gClient = std::move(client);
        return 0;
    } catch (const std::exception&) {
        return -1;
    }
}

HTTPFETCH_API int libFetch_Get(const char* url, const char* contentType,
                               libFetch_ReplyCallback callback, void* user, int timeout) {
    return QueueSimple(url, contentType, false, nullptr, callback, user, timeout);
}

HTTPFETCH_API int libFetch_Post(const char* url, const char* contentType, const char* body,
                                libFetch_ReplyCallback callback, void* user, int timeout) {
    return QueueSimple(url, contentType, true, body, callback, user, timeout);
}

HTTPFETCH_API int libFetch_Request(const char* method, const char* url, const char* const* headers,
                                   const char* body, int bodyLength, libFetch_ReplyHandler handler,
                                   void* user, int timeout) {
    // A null or unknown method, or a null or empty URL, gives -1 before anything is allocated.
    if (!method || !KnownMethod(method) || !url || !*url)
        return -1;
    try {
        httpfetch::Request request;
        request.method = method;
        request.url = url;
        // A null headers pointer means no headers, and the array ends at its first null entry. A
        // single rejected line refuses the whole request with -1, and nothing is queued.
        for (const char* const* line = headers; line && *line; ++line) {
            if (!SafeHeaderLine(*line))
                return -1;
            request.headers.emplace_back(*line);
        }
        // A bodyLength of zero or more is taken as is, so the body may hold NUL bytes. A negative
        // bodyLength measures the body with strlen. A null body leaves it empty.
        if (body)
            request.body.assign(body, bodyLength >= 0 ? static_cast<size_t>(bodyLength)
                                                      : std::strlen(body));
        request.handler = handler;
        request.user = user;
        request.timeoutSeconds = timeout > 0 ? timeout : 10;
        return Queue(std::move(request));
    } catch (const std::exception&) {
        return -1;
    }
}

// A limit below 1 is refused. A valid limit applies only to requests queued after this call.
HTTPFETCH_API int libFetch_SetReplyLimit(int bytes) {
    if (bytes < 1)
        return -1;
    if (!gClient)
        return -100;
    gClient->SetReplyLimit(bytes);
    return 0;
}

HTTPFETCH_API int libFetch_ReplyStatus(const libFetch_Reply* reply) {
    return reply ? reply->status : 0;
}

// The pointers returned by these accessors point into the reply's own strings, so they last only
// as long as the reply does.
HTTPFETCH_API const char* libFetch_ReplyBody(const libFetch_Reply* reply, int* length) {
    if (length)
        *length = reply ? static_cast<int>(reply->body.size()) : 0;
    return reply ? reply->body.c_str() : "";
}

HTTPFETCH_API const char* libFetch_ReplyUrl(const libFetch_Reply* reply) {
    return reply ? reply->url.c_str() : "";
}

// Names are stored in lower case but compared without regard to case, so "Location" finds
// "location". With two Link lines, index 1 returns the second one and index 2 returns null.
HTTPFETCH_API const char* libFetch_ReplyHeader(const libFetch_Reply* reply, const char* name,
                                               int index) {
    if (!reply || !name || index < 0)
        return nullptr;
    for (const auto& [lowerName, value] : reply->headers) {
        // Because of short-circuit evaluation, index is counted down only for lines whose name
        // matches.
        if (strcasecmp(lowerName.c_str(), name) == 0 && index-- == 0)
            return value.c_str();
    }
    return nullptr;
}

HTTPFETCH_API const char* libFetch_ReplyError(const libFetch_Reply* reply) {
    return reply ? reply->error.c_str() : "";
}

HTTPFETCH_API int libFetch_ResolveUrl(const char* base, const char* reference, char* out,
                                      int outSize) {
    if (!base || !reference || !out || outSize <= 0)
        return -1;
    CURLU* url = curl_url();
    if (!url)
        return -1;
    int result = -1;
    char* full = nullptr;
    if (curl_url_set(url, CURLUPART_URL, base, 0) == CURLUE_OK &&
        curl_url_set(url, CURLUPART_URL, reference, 0) == CURLUE_OK &&
        curl_url_get(url, CURLUPART_URL, &full, 0) == CURLUE_OK) {
        const size_t length = std::strlen(full);
        // The terminator needs room too, so an 11-character result needs an outSize of at least
        // 12.
        if (length < static_cast<size_t>(outSize)) {
            std::memcpy(out, full, length + 1);
            result = static_cast<int>(length);
        } else {
            result = -2;
        }
    }
    // full is still null when any libcurl step failed, and curl_free accepts null.
    curl_free(full);
    curl_url_cleanup(url);
    return result;
}

// Resetting the client first stops and joins its worker, which cancels what is pending. Only after
// that does the global cleanup run.
HTTPFETCH_API void libFetch_curl_Deinit(void) {
    if (!gClient)
        return;
    gClient.reset();
    curl_global_cleanup();
}

} // extern "C"
