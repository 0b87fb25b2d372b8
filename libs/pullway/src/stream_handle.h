// The record behind a PullwayStream handle.
#pragma once

#include "stream_options.h"
#include "stream_session.h"

#include <memory>

struct PullwayStream {
    pullway::StreamOptions options;           // set before opening, on the controlling thread
    Pullway_FrameCallback callback = nullptr; // likewise
    std::unique_ptr<pullway::StreamSession> session; // non-null once opened
};
