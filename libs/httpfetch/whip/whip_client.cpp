/*
 * Sends the three WHIP requests through libFetch_Request: OPTIONS for ICE servers, POST of an SDP
 * offer, and DELETE of a session. Send packs the caller's Done and the endpoint URL into a heap
 * Pending that rides along as the user pointer. OnReply takes that Pending back, ReadReply turns
 * the raw reply into a Reply, and then done runs on whichever thread httpfetch calls handlers
 * from. RuleForTarget decides whether a request carries the Bearer token and whether a redirected
 * reply or a session URL may be used. Describe renders a Reply as one line of text.
 */
#include "whip_client.h"

#include "request_target.h"

#include "httpfetch.h"

#include <memory>

namespace velanti::whip {
namespace {

// Passed to libFetch_Request for every request, where it limits both the whole transfer and the
// connection.
constexpr int kTimeoutSeconds = 10;

// Travels through httpfetch as the user pointer. Send allocates it and OnReply frees it.
struct Pending {
    Done done;
    std::string endpoint; // the URL the token belongs to
    // Only an offer reads an SDP answer and a Location.
    bool isOffer = false;
};

// A token containing CR or LF makes libFetch_Request refuse the request with -1. An empty token
// adds no Authorization line.
std::vector<std::string> HeaderLines(const std::string& token, const char* contentType) {
    std::vector<std::string> lines;
    if (contentType != nullptr)
        lines.push_back(std::string("Content-Type: ") + contentType);
    if (!token.empty())
        lines.push_back("Authorization: Bearer " + token);
    return lines;
}

// Asks libFetch_ReplyHeader for index 0, 1, and so on until it returns null, which keeps the
// values in their received order.
std::vector<std::string> HeaderValues(const libFetch_Reply* reply, const char* name) {
    std::vector<std::string> values;
    for (int i = 0; const char* value = libFetch_ReplyHeader(reply, name, i); ++i)
        values.emplace_back(value);
    return values;
}

Reply Insecure(std::string what) {
    Reply reply;
    reply.outcome = Outcome::Insecure;
    reply.error = std::move(what);
    return reply;
}

// Why a request to `target` is not sent in the session of `endpoint`, or "" when it may go.
std::string Refusal(const std::string& endpoint, const std::string& target, const char* what) {
    // Checking the endpoint against itself tells whether the endpoint itself is unusable, so the
    // message names the URL at fault.
    if (RuleForTarget(endpoint, target) != TargetRule::Refused)
        return "";
    if (RuleForTarget(endpoint, endpoint) == TargetRule::Refused)
        return "the endpoint is not an http(s) URL";
    return std::string(what) + " is not an https:// URL of an https:// endpoint";
}

Reply ReadReply(const libFetch_Reply* raw, const Pending& pending) {
    Reply reply;
    reply.status = libFetch_ReplyStatus(raw);
    const std::string error = libFetch_ReplyError(raw);
    // Status 0 means no HTTP reply arrived. httpfetch's "cancelled" and its two error constants
    // get their own outcomes, and anything else is NoReply with libcurl's text kept.
    if (reply.status == 0) {
        reply.outcome = error == "cancelled" ? Outcome::Cancelled : Outcome::NoReply;
        if (error == LIBFETCH_ERROR_INSECURE_REDIRECT)
            reply.outcome = Outcome::Insecure;
        if (error == LIBFETCH_ERROR_REPLY_TOO_LARGE)
            reply.outcome = Outcome::TooLarge;
        reply.error = error;
        return reply;
    }
    // httpfetch never follows a redirect from https:// to http://; checked again on the URL that
    // answered, since everything below trusts that reply.
    if (std::string refused = Refusal(pending.endpoint, libFetch_ReplyUrl(raw), "the redirect");
        !refused.empty())
        return Insecure(std::move(refused));
    // A non-2xx status is Refused. Its Link headers and body are ignored.
    if (reply.status < 200 || reply.status > 299) {
        reply.outcome = Outcome::Refused;
        return reply;
    }
    // Any 2xx reads Link headers, so both an OPTIONS reply and an offer reply can announce ICE
    // servers.
    reply.iceServers = ParseIceServerLinks(HeaderValues(raw, "Link"));
    if (!pending.isOffer) {
        reply.outcome = Outcome::Done;
        return reply;
    }
    // RFC 9725 section 4.2: the endpoint answers a POSTed offer with "201 Created", the SDP
    // answer and the session URL. Any other success status creates no session that could be
    // ended, so its body is not taken as an answer.
    if (reply.status != 201) {
        reply.outcome = Outcome::NotCreated;
        return reply;
    }
    // The length comes with the body, so NUL bytes inside the answer are kept.
    int length = 0;
    const char* body = libFetch_ReplyBody(raw, &length);
    reply.answer.assign(body, static_cast<size_t>(length));
    // A 201 with an empty body is NotCreated, but its Location is still resolved and returned.
    reply.outcome = reply.answer.empty() ? Outcome::NotCreated : Outcome::Done;
    if (const char* location = libFetch_ReplyHeader(raw, "Location", 0)) {
        std::string resolved(4096, '\0');
        const int size = libFetch_ResolveUrl(libFetch_ReplyUrl(raw), location, resolved.data(),
                                             static_cast<int>(resolved.size()));
        if (size > 0) {
            resolved.resize(static_cast<size_t>(size));
            reply.location = resolved;
        }
    }
    // RFC 9725 section 4.3: the session is ended at its URL. One that an https:// endpoint
    // hands over on http:// could only be ended in the clear: the answer is not used either.
    if (!reply.location.empty()) {
        if (std::string refused = Refusal(pending.endpoint, reply.location, "the session URL");
            !refused.empty()) {
            // The status and session URL are kept, but the answer is dropped.
            Reply insecure = Insecure(std::move(refused));
            insecure.status = reply.status;
            insecure.location = reply.location;
            return insecure;
        }
    }
    return reply;
}

void OnReply(void* user, const libFetch_Reply* raw) {
    // Ownership is taken back before anything else, so the Pending is freed when this returns.
    std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
    const Reply reply = ReadReply(raw, *pending);
    if (pending->done)
        pending->done(reply);
}

// url is where the request goes, and endpoint is the origin the checks compare against. The two
// differ only for a DELETE.
int Send(const char* method, const std::string& endpoint, const std::string& url,
         const std::vector<std::string>& lines, const std::string& body, bool isOffer, Done done) {
    std::vector<const char*> headers;
    for (const std::string& line : lines)
        headers.push_back(line.c_str());
    // libFetch_Request copies each line before returning, so pointers into lines are enough.
    headers.push_back(nullptr);
    auto pending = std::make_unique<Pending>(Pending{std::move(done), endpoint, isOffer});
    const int status =
        libFetch_Request(method, url.c_str(), headers.data(), body.data(),
                         static_cast<int>(body.size()), &OnReply, pending.get(), kTimeoutSeconds);
    // When queueing fails, no handler will run. The Pending is freed here, done is never called,
    // and the negative status goes back to the caller.
    if (status == 0)
        pending.release(); // OnReply owns it now: it is called exactly once
    return status;
}

const char* OutcomeText(Outcome outcome) {
    switch (outcome) {
    case Outcome::Done:
        return "done";
    case Outcome::NotCreated:
        return "no session created";
    case Outcome::Refused:
        return "refused";
    case Outcome::NoReply:
        return "no reply";
    case Outcome::TooLarge:
        return "reply too large";
    case Outcome::Cancelled:
        return "cancelled";
    case Outcome::Insecure:
        return "refused by the client";
    }
    // Reached only for a value outside the enum.
    return "?";
}

} // namespace

int QueryIceServers(const Endpoint& endpoint, Done done) {
    return Send("OPTIONS", endpoint.url, endpoint.url, HeaderLines(endpoint.token, nullptr), "",
                false, std::move(done));
}

int PostOffer(const Endpoint& endpoint, const std::string& offer, Done done) {
    return Send("POST", endpoint.url, endpoint.url, HeaderLines(endpoint.token, "application/sdp"),
                offer, true, std::move(done));
}

// Unlike the other paths, a refused target calls done right here on the calling thread, and the
// function still returns 0.
int DeleteSession(const Endpoint& endpoint, const std::string& location, Done done) {
    switch (RuleForTarget(endpoint.url, location)) {
    case TargetRule::WithToken:
        return Send("DELETE", endpoint.url, location, HeaderLines(endpoint.token, nullptr), "",
                    false, std::move(done));
    case TargetRule::WithoutToken:
        return Send("DELETE", endpoint.url, location, HeaderLines("", nullptr), "", false,
                    std::move(done));
    case TargetRule::Refused:
        break;
    }
    if (done)
        done(Insecure(Refusal(endpoint.url, location, "the session URL")));
    return 0;
}

// For example, step "offer" with outcome Refused and status 403 gives "offer: refused (status
// 403)".
std::string Describe(const char* step, const Reply& reply) {
    std::string text = std::string(step) + ": " + OutcomeText(reply.outcome);
    if (reply.status != 0)
        text += " (status " + std::to_string(reply.status) + ")";
    if (!reply.error.empty())
        text += " (" + reply.error + ")";
    if (!reply.location.empty())
        text += ", session " + reply.location;
    if (!reply.iceServers.empty()) {
        text += ", ICE servers";
        for (const IceServer& server : reply.iceServers)
            text += " " + server.url;
    }
    return text;
}

} // namespace velanti::whip
