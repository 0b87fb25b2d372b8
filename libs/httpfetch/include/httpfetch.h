/*
 * httpfetch: a small background HTTP client.
 *
 * One client per process. Requests run on the client's own worker thread; their reply callbacks run
 * on that thread too, one at a time, in completion order. All other calls are meant for one
 * controlling thread (the application's window thread).
 *
 * Threads: never call libFetch_curl_Deinit from inside a reply callback (it waits for that thread).
 * TLS: https:// peers are verified against the system's certificate store; there is no way to turn
 * verification off.
 */
#ifndef VELANTI_HTTPFETCH_H
#define VELANTI_HTTPFETCH_H

#ifdef __cplusplus
extern "C" {
#endif

#if defined(HTTPFETCH_BUILDING)
#define HTTPFETCH_API __attribute__((visibility("default")))
#else
#define HTTPFETCH_API
#endif

/*
 * Reply callback.
 *   user    the pointer given with the request.
 *   length  body length in bytes; 0 when the request failed before any reply arrived (refused
 *           connection, name not resolved, TLS failure, time-out) or the reply had an empty body.
 *   body    the body bytes exactly as received, also for an error status such as 404 or 500; never
 *           NULL (an empty zero-terminated text when length is 0); one extra zero byte follows the
 *           body. Valid only during the call.
 * Runs on the client's worker thread. The result is ignored.
 */
typedef int (*libFetch_ReplyCallback)(void* user, int length, const char* body);

/*
 * Starts the client and its worker thread. Calling it again while the client runs is a harmless
 * no-op.
 * Returns 0 on success, -1 when the HTTP back end or the thread could not be started.
 */
HTTPFETCH_API int libFetch_curl_init(void);

/*
 * Queues a GET request and returns at once.
 *   url          absolute http:// or https:// URL, zero-terminated; copied.
 *   contentType  sent as the Accept header when not NULL or empty; copied.
 *   callback     called once when the request ends, with the reply body (see above); may be NULL.
 *   user         handed back to the callback, never dereferenced.
 *   timeout      whole-request time-out in seconds; 0 or less means 10.
 * Returns 0 when queued, -1 for a NULL or empty URL, -100 when the client is not started.
 */
HTTPFETCH_API int libFetch_Get(const char* url, const char* contentType,
                               libFetch_ReplyCallback callback, void* user, int timeout);

/*
 * Queues a POST request and returns at once. As libFetch_Get, plus:
 *   contentType  sent as the Content-Type header when not NULL or empty.
 *   body         zero-terminated request body; copied before the call returns, so the caller may
 *                free it right afterwards. NULL sends an empty body.
 */
HTTPFETCH_API int libFetch_Post(const char* url, const char* contentType, const char* body,
                                libFetch_ReplyCallback callback, void* user, int timeout);

/*
 * Shuts the client down: requests still queued or in flight are cancelled without a callback, and
 * the worker thread is joined, so no reply callback runs once this returns. A harmless no-op when
 * the client is not started. Never call it from a reply callback.
 */
HTTPFETCH_API void libFetch_curl_Deinit(void);

#ifdef __cplusplus
}
#endif

#endif
