// Base of the camera and network pipelines: owns the GstPipeline and routes its bus to the sink.
#pragma once

#include "frame_sink.h"
#include "stream_options.h"

#include <gst/gst.h>

namespace pullway {

class Pipeline {
public:
    Pipeline(FrameSink& sink, const StreamOptions& options);
    virtual ~Pipeline(); // stops; streaming threads have left every callback once it returns
    Pipeline(const Pipeline&) = delete;
    Pipeline& operator=(const Pipeline&) = delete;

    // Builds and starts; false when the pipeline cannot even be built or started.
    bool Start();

protected:
    virtual bool Build() = 0;
    // Makes an appsink that calls OnSample with this pipeline and the sink's tag.
    GstElement* MakeAppSink(const char* name, bool sync, int maxBuffers);
    virtual void OnSample(GstElement* appsink, GstSample* sample) = 0;

    FrameSink& sink_;
    StreamOptions options_;
    GstElement* pipeline_ = nullptr;

private:
    static GstBusSyncReply OnBusMessage(GstBus* bus, GstMessage* message, gpointer self);
    static GstFlowReturn OnNewSample(GstElement* appsink, gpointer self);
};

} // namespace pullway
