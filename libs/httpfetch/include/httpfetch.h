/** @file
 * httpfetch: a small background HTTP client (over libcurl), used for the version check and for
 * WHIP requests.
 *
 * One client per process. Requests run on the client's own worker thread; their reply callbacks
 * and handlers run on that thread too, one at a time, in completion order. All other calls are
 * meant for one controlling thread (the application's window thread), except
 * libFetch_ResolveUrl and the libFetch_Reply* readers, which any thread may call.
 *
 * @par Threads
 * Never call libFetch_curl_Deinit from inside a reply callback or handler (it waits for that
 * thread).
 * @par TLS
 * https:// peers are verified against the system's certificate store; there is no way to turn
 * verification off.
 * @par Reply size
 * A reply body is taken in up to the client's reply limit (LIBFETCH_DEFAULT_REPLY_LIMIT
 * unless libFetch_SetReplyLimit changed it). A larger one, whether its Content-Length announces it
 * or a body without a length (chunked, or up to the close) grows past the limit, ends the request
 * without a reply and with the error LIBFETCH_ERROR_REPLY_TOO_LARGE; no more than the limit is
 * ever held for it.
 * @par Result codes
 * 0 queued or done; -1 a bad argument (or no memory); -100 the client is not started
 * (libFetch_curl_init has not succeeded). Failures of the request itself (no connection, an
 * error status) are reported to its callback or handler, never as a result code.
 */
#ifndef VELANTI_HTTPFETCH_H
#define VELANTI_HTTPFETCH_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(HTTPFETCH_BUILDING)
#define HTTPFETCH_API __attribute__((visibility("default")))
#else
#define HTTPFETCH_API /**< marks the library's exports (visible while it is built) */
#endif

/**
 * Reply callback of libFetch_Get and libFetch_Post: called once when the request ends, on the
 * client's worker thread. A request that libFetch_curl_Deinit cancels gets no call.
 * @param user the pointer given with the request
 * @param length body length in bytes; 0 when the request failed before any reply arrived
 * (refused connection, name not resolved, TLS failure, time-out), when the reply's body was
 * larger than the reply limit, or when the reply had an empty body
 * @param body the body bytes exactly as received, also for an error status such as 404 or 500;
 * never NULL (an empty zero-terminated text when length is 0); one extra zero byte follows the
 * body. Owned by the library, valid only during the call.
 * @return ignored
 */
typedef int (*libFetch_ReplyCallback)(void* user, int length, const char* body);

/**
 * The reply limit a started client begins with: 1 MiB. The replies this client is made for, a
 * version document or a WHIP endpoint's SDP answer, are a few kilobytes; 1 MiB leaves them
 * ample room, while a broken or hostile server cannot make the process hold more than that per
 * request.
 */
#define LIBFETCH_DEFAULT_REPLY_LIMIT 1048576

/** The error of a reply whose body is larger than the reply limit (see libFetch_ReplyError). */
#define LIBFETCH_ERROR_REPLY_TOO_LARGE "the reply is larger than the reply limit"

/**
 * Starts the client and its worker thread. Calling it again while the client runs is a harmless
 * no-op. The controlling thread.
 * @return 0 on success, -1 when the HTTP back end or the thread could not be started.
 */
HTTPFETCH_API int libFetch_curl_init(void);

/**
 * Queues a GET request and returns at once.
 * @param url absolute http:// or https:// URL, zero-terminated; copied
 * @param contentType sent as the Accept header when not NULL or empty; copied
 * @param callback called once when the request ends, with the reply body; may be NULL
 * @param user handed back to the callback, never dereferenced
 * @param timeout whole-request time-out in seconds; 0 or less means 10
 * @return 0 when queued, -1 for a NULL or empty URL, -100 when the client is not started.
 */
HTTPFETCH_API int libFetch_Get(const char* url, const char* contentType,
                               libFetch_ReplyCallback callback, void* user, int timeout);

/**
 * Queues a POST request and returns at once. Redirects are followed as for libFetch_Request.
 * @param url absolute http:// or https:// URL, zero-terminated; copied
 * @param contentType sent as the Content-Type header when not NULL or empty; copied
 * @param body zero-terminated request body; copied before the call returns, so the caller may
 * free it right afterwards. NULL sends an empty body.
 * @param callback called once when the request ends, with the reply body; may be NULL
 * @param user handed back to the callback, never dereferenced
 * @param timeout whole-request time-out in seconds; 0 or less means 10
 * @return as libFetch_Get
 */
HTTPFETCH_API int libFetch_Post(const char* url, const char* contentType, const char* body,
                                libFetch_ReplyCallback callback, void* user, int timeout);

/**
 * A reply as libFetch_Request hands it over: opaque, owned by the library, valid only during
 * the handler's call. Read it with the libFetch_Reply* functions below (each takes NULL as
 * "no reply" and returns 0, "" or NULL for it); copy what you keep.
 */
typedef struct libFetch_Reply libFetch_Reply;

/**
 * Reply handler of libFetch_Request. Runs on the client's worker thread, exactly once per queued
 * request: with the final reply, with status 0 when no reply arrived (see libFetch_ReplyError),
 * and also for a request that libFetch_curl_Deinit cancels (status 0, error "cancelled"), so the
 * caller can always free what it handed over as `user`. Never call libFetch_curl_Deinit from it.
 * @param user the pointer given with the request
 * @param reply the reply; valid only during the call
 */
typedef void (*libFetch_ReplyHandler)(void* user, const libFetch_Reply* reply);

/**
 * Queues a request with any method, request headers and a readable reply, and returns at once.
 *
 * Redirects (301, 302, 303, 307, 308) are followed, at most 5: a 307 or 308 repeats the request
 * with the same method, headers and body at the new address; a 301, 302 or 303 answering a POST
 * is followed with a GET, as browsers do. An Authorization header is sent only to the host (name,
 * port and scheme) of the first URL, never to another host a redirect points to. A request to an
 * https:// URL never follows a redirect to http://: it ends without a reply, with the error
 * LIBFETCH_ERROR_INSECURE_REDIRECT. https:// peers are verified as for libFetch_Get.
 * @param method "GET", "POST", "DELETE", "OPTIONS", "PUT" or "PATCH"; copied
 * @param url absolute http:// or https:// URL; copied
 * @param headers NULL, or an array of "Name: value" lines ended by a NULL entry (Content-Type,
 * Accept, Authorization, ...); copied. Their values never appear in any output of this library.
 * A line holding CR or LF, or without a colon, is refused (-1).
 * @param body request body of bodyLength bytes; copied before the call returns. NULL or empty
 * sends no body.
 * @param bodyLength the body's length in bytes; negative: body is zero-terminated
 * @param handler called once when the request ends (see libFetch_ReplyHandler); may be NULL
 * @param user handed back to the handler, never dereferenced
 * @param timeout whole-request time-out in seconds; 0 or less means 10
 * @return 0 when queued, -1 for a missing or unknown method, a NULL or empty URL or a refused
 * header line, -100 when the client is not started.
 */
HTTPFETCH_API int libFetch_Request(const char* method, const char* url, const char* const* headers,
                                   const char* body, int bodyLength, libFetch_ReplyHandler handler,
                                   void* user, int timeout);

/**
 * Sets the reply limit of the requests queued from now on (requests already queued keep
 * theirs). It holds until libFetch_curl_Deinit; a restarted client begins with
 * LIBFETCH_DEFAULT_REPLY_LIMIT again. The controlling thread, like libFetch_Get.
 * @param bytes the largest reply body taken, in bytes, at least 1
 * @return 0, -1 for a limit below 1, -100 when the client is not started.
 */
HTTPFETCH_API int libFetch_SetReplyLimit(int bytes);

/**
 * @param reply the reply given to the handler, or NULL
 * @return the HTTP status of the final reply (after redirects); 0 when no reply arrived.
 */
HTTPFETCH_API int libFetch_ReplyStatus(const libFetch_Reply* reply);

/**
 * The final reply's body.
 * @param reply the reply given to the handler, or NULL
 * @param length (OUT, may be NULL) the body's length in bytes; use it, as the bytes may hold
 * zeros
 * @return the body, zero-terminated; "" when there is none. Valid as long as the reply.
 */
HTTPFETCH_API const char* libFetch_ReplyBody(const libFetch_Reply* reply, int* length);

/**
 * @param reply the reply given to the handler, or NULL
 * @return the URL the final reply came from: the request's URL, or where redirects led; ""
 * for NULL. Valid as long as the reply.
 */
HTTPFETCH_API const char* libFetch_ReplyUrl(const libFetch_Reply* reply);

/**
 * A header value of the final reply. Lines of earlier replies (redirects, 100 Continue) are not
 * kept.
 * @param reply the reply given to the handler, or NULL
 * @param name the header name, matched without regard to case
 * @param index which of the lines with that name, counting from 0
 * @return the value of that line with surrounding blanks removed, valid as long as the reply;
 * NULL when there is no such line, or for a NULL reply or name or a negative index.
 */
HTTPFETCH_API const char* libFetch_ReplyHeader(const libFetch_Reply* reply, const char* name,
                                               int index);

/** The error of an https:// request redirected to http:// (see libFetch_ReplyError). */
#define LIBFETCH_ERROR_INSECURE_REDIRECT "refused a redirect from https:// to http://"

/**
 * Why no reply arrived.
 * @param reply the reply given to the handler, or NULL
 * @return "" when a reply arrived (whatever its status); "cancelled" when libFetch_curl_Deinit
 * ended the request; LIBFETCH_ERROR_INSECURE_REDIRECT when an https:// request was redirected to
 * http://; LIBFETCH_ERROR_REPLY_TOO_LARGE when the reply's body was larger than the reply limit;
 * otherwise the transport's description (refused, time-out, TLS failure, ...). Valid as long as
 * the reply.
 */
HTTPFETCH_API const char* libFetch_ReplyError(const libFetch_Reply* reply);

/**
 * Resolves `reference` against the absolute URL `base`, as a browser would (RFC 3986
 * section 5). Any thread; needs no started client.
 * @param base an absolute URL
 * @param reference an absolute URL, or a relative one such as "/session/1" or "../x"
 * @param out (OUT) the resolved URL, zero-terminated
 * @param outSize the size of out in bytes
 * @return the length of the result; -1 for NULL or unusable arguments; -2 when the result does
 * not fit in outSize bytes.
 */
HTTPFETCH_API int libFetch_ResolveUrl(const char* base, const char* reference, char* out,
                                      int outSize);

/**
 * Shuts the client down: requests still queued or in flight are cancelled, and the worker
 * thread is joined, so no reply callback or handler runs once this returns. Cancelled
 * libFetch_Get/libFetch_Post requests get no callback; cancelled libFetch_Request requests get
 * their handler's call with error "cancelled" before this returns. A harmless no-op when
 * the client is not started. The controlling thread; never call it from a reply callback or
 * handler.
 */
HTTPFETCH_API void libFetch_curl_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
