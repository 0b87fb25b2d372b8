// A plain webrtcbin that answers an offer and receives H.264 into a depayloader, standing for a
// receiver of another make: tests drive it the way such a receiver behaves (asking for a key
// frame when it lost pictures).
#pragma once

#include <gst/gst.h>

#include <chrono>
#include <mutex>
#include <string>

namespace velanti::rtc::testing {

class WebrtcbinReceiver {
public:
    WebrtcbinReceiver();
    ~WebrtcbinReceiver();
    WebrtcbinReceiver(const WebrtcbinReceiver&) = delete;
    WebrtcbinReceiver& operator=(const WebrtcbinReceiver&) = delete;

    // Applies the offer and returns the complete answer (candidates included), or "" on failure.
    std::string Answer(const std::string& offer);
    // True once the video stream reached the depayloader.
    bool WaitForStream(std::chrono::milliseconds timeout);
    // What a decoder does when it lost pictures: a force-key-unit event upstream from the
    // depayloader, which the RTP session sends to the sender as a picture-loss report.
    bool AskForKeyFrame();

    void OnPadAdded(GstPad* pad);

private:
    GstElement* pipeline_ = nullptr;
    GstElement* webrtc_ = nullptr;
    std::mutex mutex_;
    GstElement* depayloader_ = nullptr; // set once the stream arrived
};

} // namespace velanti::rtc::testing
