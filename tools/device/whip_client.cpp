#include "whip_client.h"

#include "httpfetch.h"
#include "whip/whip_client.h"

#include <chrono>
#include <future>
#include <memory>
#include <vector>

namespace velanti::device {
namespace {

// Runs one request of the shared client and waits for its reply, which the client delivers on
// its own thread (within its time-out, or at once as "cancelled" when the client stops).
template <typename Start> velanti::whip::Reply Await(Start start) {
    auto promise = std::make_shared<std::promise<velanti::whip::Reply>>();
    auto future = promise->get_future();
    if (start([promise](const velanti::whip::Reply& reply) { promise->set_value(reply); }) != 0) {
        velanti::whip::Reply failed;
        failed.error = "the HTTP client is not running";
        return failed;
    }
    return future.get();
}

} // namespace

int CreateWhipPublisher(const std::string& endpoint, const std::string& token, int videoCodec,
                        int audioCodec, VelantiDevice* out, DeviceEventCallback callback,
                        void* user, std::string& account) {
    libFetch_curl_init();
    // The offer holds every candidate when it is sent, so the servers must be known before it
    // is made: the endpoint's OPTIONS reply is where it can announce them in time.
    const velanti::whip::Reply options = Await([&](velanti::whip::Done done) {
        return velanti::whip::QueryIceServers({endpoint, token}, std::move(done));
    });
    account = velanti::whip::Describe("ICE servers query", options);
    std::vector<VelantiIceServer> servers;
    for (const velanti::whip::IceServer& server : options.iceServers)
        servers.push_back({server.url.c_str(), server.username.c_str(), server.credential.c_str()});
    return Velanti_Device_Whip_CreateWithIceServers(out, callback, user, videoCodec, audioCodec,
                                                    servers.data(),
                                                    static_cast<int>(servers.size()));
}

WhipReply PostWhipOffer(const std::string& endpoint, const std::string& token,
                        const std::string& offer) {
    const velanti::whip::Reply reply = Await([&](velanti::whip::Done done) {
        return velanti::whip::PostOffer({endpoint, token}, offer, std::move(done));
    });
    WhipReply result;
    result.created = reply.outcome == velanti::whip::Outcome::Done;
    result.status = reply.status;
    result.answer = reply.answer;
    result.location = reply.location;
    if (reply.outcome == velanti::whip::Outcome::Insecure)
        result.refusal = reply.error;
    result.account = velanti::whip::Describe("offer", reply);
    return result;
}

bool DeleteWhipResource(const std::string& endpoint, const std::string& token,
                        const std::string& location) {
    const velanti::whip::Reply reply = Await([&](velanti::whip::Done done) {
        return velanti::whip::DeleteSession({endpoint, token}, location, std::move(done));
    });
    return reply.outcome == velanti::whip::Outcome::Done;
}

void StopWhipClient() {
    libFetch_curl_Deinit();
}

} // namespace velanti::device
