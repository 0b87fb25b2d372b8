#include "whip_client.h"

#include "httpfetch.h"

#include <memory>

namespace velanti::whip {
namespace {

constexpr int kTimeoutSeconds = 10;

struct Pending {
    Done done;
    bool isOffer = false;
};

std::vector<std::string> HeaderLines(const std::string& token, const char* contentType) {
    std::vector<std::string> lines;
    if (contentType != nullptr)
        lines.push_back(std::string("Content-Type: ") + contentType);
    if (!token.empty())
        lines.push_back("Authorization: Bearer " + token);
    return lines;
}

std::vector<std::string> HeaderValues(const libFetch_Reply* reply, const char* name) {
    std::vector<std::string> values;
    for (int i = 0; const char* value = libFetch_ReplyHeader(reply, name, i); ++i)
        values.emplace_back(value);
    return values;
}

Reply ReadReply(const libFetch_Reply* raw, bool isOffer) {
    Reply reply;
    reply.status = libFetch_ReplyStatus(raw);
    const std::string error = libFetch_ReplyError(raw);
    if (reply.status == 0) {
        reply.outcome = error == "cancelled" ? Outcome::Cancelled : Outcome::NoReply;
        reply.error = error;
        return reply;
    }
    if (reply.status < 200 || reply.status > 299) {
        reply.outcome = Outcome::Refused;
        return reply;
    }
    reply.iceServers = ParseIceServerLinks(HeaderValues(raw, "Link"));
    if (!isOffer) {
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
    int length = 0;
    const char* body = libFetch_ReplyBody(raw, &length);
    reply.answer.assign(body, static_cast<size_t>(length));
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
    return reply;
}

void OnReply(void* user, const libFetch_Reply* raw) {
    std::unique_ptr<Pending> pending(static_cast<Pending*>(user));
    const Reply reply = ReadReply(raw, pending->isOffer);
    if (pending->done)
        pending->done(reply);
}

int Send(const char* method, const std::string& url, const std::vector<std::string>& lines,
         const std::string& body, bool isOffer, Done done) {
    std::vector<const char*> headers;
    for (const std::string& line : lines)
        headers.push_back(line.c_str());
    headers.push_back(nullptr);
    auto pending = std::make_unique<Pending>(Pending{std::move(done), isOffer});
    const int status =
        libFetch_Request(method, url.c_str(), headers.data(), body.data(),
                         static_cast<int>(body.size()), &OnReply, pending.get(), kTimeoutSeconds);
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
    case Outcome::Cancelled:
        return "cancelled";
    }
    return "?";
}

} // namespace

int QueryIceServers(const Endpoint& endpoint, Done done) {
    return Send("OPTIONS", endpoint.url, HeaderLines(endpoint.token, nullptr), "", false,
                std::move(done));
}

int PostOffer(const Endpoint& endpoint, const std::string& offer, Done done) {
    return Send("POST", endpoint.url, HeaderLines(endpoint.token, "application/sdp"), offer, true,
                std::move(done));
}

int DeleteSession(const std::string& location, const std::string& token, Done done) {
    return Send("DELETE", location, HeaderLines(token, nullptr), "", false, std::move(done));
}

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
