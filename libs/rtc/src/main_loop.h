// The library's own thread: a GLib main loop that runs timers (gathering bound, inbound-traffic
// watch), data-channel deliveries and teardowns that cannot run where they were requested.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace velanti::rtc {

class MainLoop {
public:
    void Start();
    // Runs what is already queued, then stops and joins the thread.
    void Stop();
    void Post(std::function<void()> task);
    // Repeats every intervalMs while the task returns true.
    void Every(unsigned intervalMs, std::function<bool()> task);
    void After(unsigned delayMs, std::function<void()> task);
    bool OnLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void Attach(GSource* source, std::function<bool()> task);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace velanti::rtc
