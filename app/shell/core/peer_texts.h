// The peer texts of the main window: the peer whose device-list row shows "挂断", the peer the
// hang-up button ends, and the peer of the one call the window holds (incoming, outgoing or
// direct). Written by SDK event threads (a peer calls, starts or connects) and by the window
// thread; a lock keeps each read and write whole, and makes a claim of the call one step.
#pragma once

#include <mutex>
#include <string>

namespace velanti::app {

class PeerTexts {
public:
    static constexpr size_t kMaxLength = 127; // both fields hold 128 bytes with the terminator

    // A peer became current: the hang-up peer is cleared, and when a peer is given both texts
    // name it. With none, the called peer stays as it was.
    void SetCurrentPeer(const char* peer);

    std::string CalledPeer() const;
    std::string HangupPeer() const;
    void SetCalledPeer(const std::string& peer);
    void ClearCalledPeer();

    // The one call: taken by an accepted call request, an outgoing call or a peer that connects.
    // True when the call was free (an empty or null peer leaves it free) or is already `peer`'s;
    // false while another peer holds it. Peers compare without regard to case.
    bool ClaimCall(const char* peer);
    // Whether an event about `peer` concerns the call: true when no peer holds it, when `peer` is
    // null, or when `peer` holds it; false for any other peer (a refused caller, a peer hung up
    // earlier whose late events still come).
    bool ConcernsCall(const char* peer) const;
    // Ends `peer`'s hold of the call, if it holds it; returns ConcernsCall(peer) as it was.
    bool EndCall(const char* peer);
    // The call is free (hang-up, stop).
    void ClearCall();
    std::string CallPeer() const;

private:
    mutable std::mutex lock_;
    std::string calledPeer_;
    std::string hangupPeer_;
    std::string callPeer_;
};

} // namespace velanti::app
