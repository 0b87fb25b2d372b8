// Process-wide state of the library: initialised flag, the library thread, the handle registry
// and the engines made ahead. Nothing else is global.
#pragma once

#include "main_loop.h"
#include "object.h"
#include "ready_pipelines.h"

namespace velanti::rtc {

class Library {
public:
    static Library& Instance();

    int Initialize();
    int Shutdown();
    bool Initialized() const { return initialized_; }

    MainLoop& Loop() { return loop_; }
    Registry& Handles() { return registry_; }
    ReadyPipelines& Pipelines() { return pipelines_; }

private:
    std::mutex mutex_;
    bool initialized_ = false;
    bool gstreamerReady_ = false;
    MainLoop loop_;
    Registry registry_;
    ReadyPipelines pipelines_;
};

} // namespace velanti::rtc
