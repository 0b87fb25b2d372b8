// WHIP push: publishing the local media to an ingest endpoint, and the SDP log lines.
#include "main_window.h"

#include "video_pane.h"

#include "core/whip_push.h"

#include "common/control_ids.h"
#include "media/media_pipeline.h"
#include "text/window_text.h"

#include <QMessageBox>
#include <QTabWidget>
#include <QTimer>

#include <chrono>
#include <vector>

#include "velanti_open.h"

using namespace velanti::app;

namespace {
// How long a push waits for the endpoint's OPTIONS reply before it goes on without its servers.
constexpr int kIceServersWaitMs = 3000;
} // namespace

bool CVelantiDeviceWinDlg::WhipPushing() {
    std::lock_guard<std::mutex> hold(shared_.whip.lock);
    return shared_.whip.pushing;
}

void CVelantiDeviceWinDlg::OnWhipPushButton() {
    if (waitingForCodecs_) {
        return;
    }
    if (media_->HasHandle(SdkHandle::Whip) || WhipPushing()) {
        // The endpoint frees the session on DELETE; its reply is logged when it comes.
        EndWhipSession(shared_, std::chrono::milliseconds(0));
        StopAll();
        AppendLog("已关闭.\n");
        modeTab_->setEnabled(true);
        return;
    }
    char url[1024] = {};
    ReadWindowTextNarrow(url, sizeof(url), Control(IDC_WHIP_URL));
    if (url[0] == '\0') {
        ShowMessageBox("请输入有效的推流地址");
        return;
    }
    if (!PrepareLocalMedia()) {
        return;
    }
    std::string token;
    {
        std::lock_guard<std::mutex> hold(shared_.whip.lock);
        shared_.whip.url = url;
        shared_.whip.pendingAnswer.clear();
        shared_.whip.location.clear();
        shared_.whip.pushing = true;
        token = shared_.whip.token;
    }
    // The offer carries every candidate when it leaves, so the endpoint's STUN/TURN servers are
    // asked for first. The window does not wait for them: the publisher is made when they come,
    // or without them after kIceServersWaitMs, whichever is first.
    const uint32_t query = ++whipQuery_;
    QueryWhipIceServers(this, url, token, [this, query](std::vector<velanti::whip::IceServer> s) {
        if (query == whipQuery_) {
            CreateWhipPublisher(s);
        }
    });
    QTimer::singleShot(kIceServersWaitMs, this, [this, query] {
        if (query == whipQuery_) {
            AppendLog("WHIP服务器未及时回复ICE服务器查询, 不用ICE服务器继续.\n");
            CreateWhipPublisher({});
        }
    });
    SetCaption(IDC_WHIP_PUSH, "断开");
    SetCaption(IDC_PREVIEW, media_->PreviewOn() ? "关闭本地预览" : "开启本地预览");
    modeTab_->setEnabled(false);
}

void CVelantiDeviceWinDlg::CreateWhipPublisher(
    const std::vector<velanti::whip::IceServer>& announced) {
    ++whipQuery_; // the other way of getting here is over
    if (!WhipPushing() || media_->HasHandle(SdkHandle::Whip)) {
        return; // stopped meanwhile
    }
    std::vector<VelantiIceServer> servers;
    for (const velanti::whip::IceServer& server : announced) {
        servers.push_back({server.url.c_str(), server.username.c_str(), server.credential.c_str()});
    }
    // The offer may arrive before the create call returns; it goes to the URL set by the start.
    void* publisher = nullptr;
    Velanti_Device_Whip_CreateWithIceServers(&publisher, PlatformEventHandler, &whipContext_,
                                             media_->VideoCodec(), 4, servers.data(),
                                             static_cast<int>(servers.size()));
    media_->SetHandle(SdkHandle::Whip, publisher);
    std::lock_guard<std::mutex> hold(shared_.whip.lock);
    shared_.whip.publisher = publisher;
    if (publisher != nullptr && !shared_.whip.pendingAnswer.empty()) {
        Velanti_Device_Whip_SetRemoteDescription(publisher, shared_.whip.pendingAnswer.c_str());
    }
    shared_.whip.pendingAnswer.clear();
}

void CVelantiDeviceWinDlg::OnWhipSdp(bool offer, const QByteArray& sdp) {
    QByteArray line(offer ? "Offer=============\n" : "Answer=============\n");
    line += sdp;
    AppendLog(line);
}
