// An RTSP server on 127.0.0.1 (free port) serving one launch description at /test, run on its
// own GLib main loop thread.
#pragma once

#include <gst/rtsp-server/rtsp-server.h>

#include <string>
#include <thread>

namespace pullway::testing {

class RtspServer {
public:
    // launch: a description whose payloaders are named pay0, pay1 ...
    explicit RtspServer(const std::string& launch);
    ~RtspServer();
    RtspServer(const RtspServer&) = delete;
    RtspServer& operator=(const RtspServer&) = delete;

    bool Ok() const { return port_ > 0; }
    int Port() const { return port_; }
    std::string Url() const { return "rtsp://127.0.0.1:" + std::to_string(port_) + "/test"; }
    // Closes every client connection, as a network failure would.
    void DropClients();

private:
    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    GstRTSPServer* server_ = nullptr;
    guint sourceId_ = 0;
    int port_ = 0;
    std::thread thread_;
};

} // namespace pullway::testing
