// Process-wide state of the library: initialised flag, the library thread and the handle
// registry. Nothing else is global.
#pragma once

#include "main_loop.h"
#include "object.h"

namespace velanti::rtc {

class Library {
public:
    static Library& Instance();

    int Initialize();
    int Shutdown();
    bool Initialized() const { return initialized_; }

    MainLoop& Loop() { return loop_; }
    Registry& Handles() { return registry_; }

private:
    std::mutex mutex_;
    bool initialized_ = false;
    bool gstreamerReady_ = false;
    MainLoop loop_;
    Registry registry_;
};

} // namespace velanti::rtc
