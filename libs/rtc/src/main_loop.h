// The library's own thread: a GLib main loop that runs timers (gathering bound, inbound-traffic
// watch), data-channel deliveries and teardowns that cannot run where they were requested.
#pragma once

#include <glib.h>

#include <functional>
#include <thread>

namespace velanti::rtc {

class MainLoop {
public:
    void start();
    // Runs what is already queued, then stops and joins the thread.
    void stop();
    void post(std::function<void()> task);
    // Repeats every intervalMs while the task returns true.
    void every(unsigned intervalMs, std::function<bool()> task);
    void after(unsigned delayMs, std::function<void()> task);
    bool onLoopThread() const { return std::this_thread::get_id() == thread_.get_id(); }

private:
    void attach(GSource* source, std::function<bool()> task);

    GMainContext* context_ = nullptr;
    GMainLoop* loop_ = nullptr;
    std::thread thread_;
};

} // namespace velanti::rtc
