#include "rtsp_server.h"

#include <future>

namespace pullway::testing {

RtspServer::RtspServer(const std::string& launch) {
    context_ = g_main_context_new();
    loop_ = g_main_loop_new(context_, FALSE);
    server_ = gst_rtsp_server_new();
    gst_rtsp_server_set_address(server_, "127.0.0.1");
    gst_rtsp_server_set_service(server_, "0"); // the system picks a free port
    GstRTSPMediaFactory* factory = gst_rtsp_media_factory_new();
    gst_rtsp_media_factory_set_launch(factory, launch.c_str());
    gst_rtsp_media_factory_set_shared(factory, TRUE);
    GstRTSPMountPoints* mounts = gst_rtsp_server_get_mount_points(server_);
    gst_rtsp_mount_points_add_factory(mounts, "/test", factory);
    g_object_unref(mounts);
    sourceId_ = gst_rtsp_server_attach(server_, context_);
    if (sourceId_ == 0)
        return;
    port_ = gst_rtsp_server_get_bound_port(server_);
    thread_ = std::thread([this] {
        g_main_context_push_thread_default(context_);
        g_main_loop_run(loop_);
        g_main_context_pop_thread_default(context_);
    });
}

RtspServer::~RtspServer() {
    if (thread_.joinable()) {
        DropClients();
        g_main_loop_quit(loop_);
        thread_.join();
    }
    if (sourceId_ != 0) {
        if (GSource* source = g_main_context_find_source_by_id(context_, sourceId_))
            g_source_destroy(source);
    }
    g_object_unref(server_);
    g_main_loop_unref(loop_);
    g_main_context_unref(context_);
}

void RtspServer::DropClients() {
    // Runs on the server's own thread, where its clients live.
    std::promise<void> done;
    g_main_context_invoke(
        context_,
        [](gpointer data) -> gboolean {
            auto* self = static_cast<std::pair<RtspServer*, std::promise<void>*>*>(data);
            gst_rtsp_server_client_filter(
                self->first->server_,
                [](GstRTSPServer*, GstRTSPClient*, gpointer) { return GST_RTSP_FILTER_REMOVE; },
                nullptr);
            std::promise<void>* finished = self->second;
            delete self;
            finished->set_value();
            return G_SOURCE_REMOVE;
        },
        new std::pair<RtspServer*, std::promise<void>*>(this, &done));
    done.get_future().wait();
}

} // namespace pullway::testing
