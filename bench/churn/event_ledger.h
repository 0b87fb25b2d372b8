// The events one SDK instance delivered, kept so that a late callback is caught: an event for a
// peer after the application hung it up, after the peer's PEER_CLOSED, PEER_DISCONNECTED or
// PEER_FAILED (other than the stop and close events that end a peer, which the expiry sweep
// raises again when it removes it), or any event once the instance was released.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <mutex>
#include <string>
#include <vector>

namespace velanti::bench {

class EventLedger {
public:
    explicit EventLedger(std::string name) : name_(std::move(name)) {}

    // The SDK's DeviceEventCallback; userData is the ledger. Accepts every call request.
    static int OnEvent(void* user, const char* peer, int type, uint32_t info, int flag,
                       const void* data, int size, int extra, uint64_t time);

    // After Velanti_Device_Hangup(peer) or Velanti_Device_Release returned.
    void MarkHungUp(const std::string& peer);
    void MarkReleased();

    bool WaitLinkUp(std::chrono::milliseconds limit);
    // Waits for PEER_CONNECTED of a peer; with an empty name, of the first peer that connects
    // after `since` connections. Returns that peer's text, or empty on time-out.
    std::string WaitConnected(int since, std::chrono::milliseconds limit);
    int Connections();
    // The peer of the last DEVICE_EVENT_CALL_REQUEST.
    std::string LastRequested();

    int AudioFrames();
    // Stop and close events after a PEER_CLOSED: the sweep's removal of the closed peer.
    int RepeatedCloses();
    int LateCount();
    // Up to the first few late events, described.
    std::vector<std::string> LateEvents();

private:
    enum class PeerState { Open, Ending, Closed, HungUp };
    void Late(const char* peer, int type, const char* why);

    std::string name_;
    std::mutex mutex_;
    std::condition_variable changed_;
    bool linkUp_ = false;
    bool released_ = false;
    std::vector<std::string> connectedPeers_;
    std::string lastRequested_;
    std::map<std::string, PeerState> peers_;
    std::map<std::string, std::string> history_; // event numbers per peer, for the report
    int audioFrames_ = 0;
    int repeatedCloses_ = 0;
    int late_ = 0;
    std::vector<std::string> lateEvents_;
};

} // namespace velanti::bench
