/*
 * Runs the WHIP HTTP exchanges through the whip client. The push's URL, token, session location,
 * publisher and pending answer live in shared.whip under its lock. The ICE servers query comes
 * before the publisher exists, SendWhipOffer posts the offer, and HandleWhipOfferReply, on the
 * client's thread, either applies the answer or deletes a session nobody publishes to.
 * EndWhipSession and DeleteWhipSession send the DELETE for the stored location. Results reach the
 * window only through queued invocations, PostLog and PostMessage.
 */
#include "whip_push.h"

#include "device_event_bridge.h"
#include "diagnostic_log.h"

#include "common/window_message.h"

#include "velanti_open.h"

#include <QMetaObject>

#include <future>
#include <memory>

namespace velanti::app {
namespace {

// With a status the text reads like "HTTP 404". Without one (no HTTP reply at all), it is the
// client's error text.
QByteArray StatusText(const whip::Reply& reply) {
    return reply.status != 0 ? QByteArray("HTTP ") + QByteArray::number(reply.status)
                             : QByteArray(reply.error.c_str());
}

} // namespace

void QueryWhipIceServers(QObject* window, const std::string& url, const std::string& token,
                         std::function<void(std::vector<whip::IceServer>)> done) {
    // The servers move into a queued call, so `done` always runs on the window's thread.
    auto deliver = [window, done](std::vector<whip::IceServer> servers) {
        QMetaObject::invokeMethod(
            window, [done, servers = std::move(servers)] { done(servers); }, Qt::QueuedConnection);
    };
    if (whip::QueryIceServers({url, token}, [deliver](const whip::Reply& reply) {
            // A cancelled query never runs `done`, which is why the caller bounds its wait.
            if (reply.outcome == whip::Outcome::Cancelled) {
                return; // the window is closing
            }
            Diagnostic("WHIP " + whip::Describe("ICE servers query", reply));
            deliver(reply.iceServers);
        }) != 0) {
        // The query was not queued, so `done` still runs, through the same queued path, with no
        // servers.
        deliver({});
    }
}

void SendWhipOffer(ShellShared& shared, const QByteArray& offer) {
    std::string url, token;
    {
        // The values are copied under the lock, so the request itself is made without holding it.
        std::lock_guard<std::mutex> hold(shared.whip.lock);
        url = shared.whip.url;
        token = shared.whip.token;
    }
    // With no URL set, nothing is sent and nothing is logged.
    if (url.empty()) {
        return;
    }
    ShellShared* target = &shared; // the window outlives every request (see ShellShared)
    const int queued =
        whip::PostOffer({url, token}, offer.toStdString(), [target](const whip::Reply& reply) {
            HandleWhipOfferReply(*target, reply);
        });
    // Only a failure to queue is logged here, and the reply handler never runs for it.
    if (queued != 0) {
        PostLog(shared.window, "WHIP推流请求未能发出.\n");
    }
}

void HandleWhipOfferReply(ShellShared& shared, const whip::Reply& reply) {
    if (reply.outcome == whip::Outcome::Cancelled) {
        return; // the window is closing
    }
    Diagnostic("WHIP " + whip::Describe("offer", reply));
    // An insecure redirect applies nothing and keeps no location, so no DELETE follows.
    if (reply.outcome == whip::Outcome::Insecure) {
        PostLog(shared.window, "WHIP推流已中止: 服务器把https推流转向了http地址, 不安全.\n");
        return;
    }
    if (reply.outcome != whip::Outcome::Done) {
        // NotCreated and every other non-Done outcome differ only in the wording, and both append
        // StatusText.
        QByteArray line = reply.outcome == whip::Outcome::NotCreated
                              ? QByteArray("WHIP推流失败, 服务器未创建会话 (")
                              : QByteArray("WHIP推流被拒绝 (");
        line += StatusText(reply);
        line += ").\n";
        PostLog(shared.window, line);
        return;
    }
    const QByteArray answer(reply.answer.data(), static_cast<int>(reply.answer.size()));
    {
        std::unique_lock<std::mutex> hold(shared.whip.lock);
        // `pushing` is read under the same lock that guards the publisher and the location, so a
        // stop cannot slip in between the check and the store.
        if (!shared.whip.pushing) {
            // Stopped while the offer was on its way: the endpoint's new session has no
            // publisher and would stay open on the server until it gives up on it.
            const whip::Endpoint endpoint{shared.whip.url, shared.whip.token};
            hold.unlock();
            QObject* window = shared.window;
            const std::string location = reply.location;
            QMetaObject::invokeMethod(
                window,
                [window, endpoint, location] {
                    DeleteWhipSession(window, endpoint, location, std::chrono::milliseconds(0));
                },
                Qt::QueuedConnection);
            return;
        }
        // The location is kept so that EndWhipSession can DELETE the session later.
        shared.whip.location = reply.location;
        if (shared.whip.publisher != nullptr) {
            Velanti_Device_Whip_SetRemoteDescription(shared.whip.publisher, answer.constData());
        } else {
            // No publisher exists yet, so the answer waits in pendingAnswer.
            shared.whip.pendingAnswer.assign(answer.constData(), answer.size());
        }
    }
    // This is posted after the lock is released, and only for an answer applied or kept while
    // pushing.
    PostMessage(shared.window, WM_WHIP_SDP, 0, 0, answer);
}

void EndWhipSession(ShellShared& shared, std::chrono::milliseconds wait,
                    std::function<void()> ended) {
    std::string location;
    whip::Endpoint endpoint;
    {
        std::lock_guard<std::mutex> hold(shared.whip.lock);
        // The swap empties the stored location, so HasWhipSession turns false at once and a second
        // call finds no session and sends nothing.
        location.swap(shared.whip.location);
        endpoint = {shared.whip.url, shared.whip.token};
    }
    DeleteWhipSession(shared.window, endpoint, location, wait, std::move(ended));
}

bool HasWhipSession(ShellShared& shared) {
    std::lock_guard<std::mutex> hold(shared.whip.lock);
    return !shared.whip.location.empty();
}

void DeleteWhipSession(QObject* window, const whip::Endpoint& endpoint, const std::string& location,
                       std::chrono::milliseconds wait, std::function<void()> ended) {
    // An empty location returns before the request, so `ended` is not run either.
    if (location.empty()) {
        return;
    }
    // The shared promise outlives this function when it returns early (wait 0 or a timeout),
    // because the reply callback still sets it later.
    auto done = std::make_shared<std::promise<void>>();
    auto finished = done->get_future();
    const int queued =
        whip::DeleteSession(endpoint, location, [window, done, ended](const whip::Reply& reply) {
            if (reply.outcome != whip::Outcome::Cancelled) {
                Diagnostic("WHIP " + whip::Describe("session delete", reply));
                QByteArray line = reply.outcome == whip::Outcome::Done
                                      ? QByteArray("WHIP会话已结束.\n")
                                      : "WHIP会话结束失败 (" + StatusText(reply) + ").\n";
                PostLog(window, line);
            }
            // `ended` is queued even for a cancelled reply, but only when a window is given.
            if (ended && window != nullptr) {
                QMetaObject::invokeMethod(window, ended, Qt::QueuedConnection);
            }
            done->set_value();
        });
    // If the request could not be queued, nothing is logged, but `ended` still runs on the window
    // thread.
    if (queued != 0) {
        if (ended && window != nullptr) {
            QMetaObject::invokeMethod(window, ended, Qt::QueuedConnection);
        }
        return;
    }
    if (wait.count() > 0) {
        // The wait ends at the reply or at the timeout, and the result is ignored. With a 500 ms
        // wait and a slow server, this returns after 500 ms and the reply is logged when it
        // arrives.
        finished.wait_for(wait);
    }
}

} // namespace velanti::app
