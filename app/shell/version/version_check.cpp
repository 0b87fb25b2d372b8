#include "version_check.h"

#include "common/window_message.h"

#include "httpfetch.h"

#include <QCoreApplication>
#include <QObject>

#include <cstring>
#include <mutex>
#include <unordered_set>

#ifndef VELANTI_VERSION_HOST
#define VELANTI_VERSION_HOST "127.0.0.1"
#endif

namespace velanti::app {
namespace {

// The windows a reply may be posted to. The user pointer of a request is only a key into this
// set; it is used as an object only while it is in the set, under the set's lock. A window leaves
// the set when its destruction begins (QObject::destroyed, emitted on the window thread before
// the object's posted events are discarded), so a post is never made to a freed object.
class ReplyTargets {
public:
    void Add(QObject* window) {
        {
            std::lock_guard lock(mutex_);
            if (!live_.insert(window).second)
                return;
        }
        QObject::connect(window, &QObject::destroyed, [this, window] { Remove(window); });
    }

    void Post(void* user, WindowMessage message, QByteArray text) {
        std::lock_guard lock(mutex_);
        auto it = live_.find(user);
        if (it == live_.end())
            return;
        QCoreApplication::postEvent(static_cast<QObject*>(*it),
                                    new WindowMessageEvent(message, 0, 0, std::move(text)));
    }

private:
    void Remove(QObject* window) {
        std::lock_guard lock(mutex_);
        live_.erase(window);
    }

    std::mutex mutex_;
    std::unordered_set<void*> live_; // guarded by mutex_
};

// Never destroyed: a reply may still be handled while the process exits.
ReplyTargets& Targets() {
    static auto* targets = new ReplyTargets;
    return *targets;
}

// A document larger than the HTTP client's reply limit is no version document: the window gets a
// log line instead of it. Every other reply goes on as libFetch_Get would hand it over.
void VersionRequestDone(void* user, const libFetch_Reply* reply) {
    if (std::strcmp(libFetch_ReplyError(reply), LIBFETCH_ERROR_REPLY_TOO_LARGE) == 0) {
        try {
            Targets().Post(user, WM_APPEND_LOG, QByteArray(kTooLargeLine));
        } catch (...) {
            // Out of memory for the line: the check has failed either way.
        }
        return;
    }
    int length = 0;
    const char* body = libFetch_ReplyBody(reply, &length);
    VersionReplyHandler(user, length, body);
}

} // namespace

std::string VersionCheckUrl() {
    return std::string("https://") + VELANTI_VERSION_HOST + "/public/win_version.json";
}

int StartVersionCheck(QObject* window, const char* url) {
    if (window == nullptr)
        return -1;
    Targets().Add(window);
    const char* const headers[] = {"Accept: application/json", nullptr};
    return libFetch_Request("GET", url, headers, nullptr, 0, &VersionRequestDone, window, 10);
}

int VersionReplyHandler(void* user, int length, const char* body) {
    if (user == nullptr || body == nullptr || length <= 1)
        return 0;
    try {
        Targets().Post(user, WM_VERSION_INFO, QByteArray(body, length));
    } catch (...) {
        // Out of memory for the copy: the notice is not worth more than losing this reply.
    }
    return 0;
}

} // namespace velanti::app
