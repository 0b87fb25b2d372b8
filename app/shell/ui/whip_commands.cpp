// WHIP push: publishing the local media to an ingest endpoint, and the SDP log lines.
#include "main_window.h"

#include "video_pane.h"

#include "common/control_ids.h"
#include "media/media_pipeline.h"
#include "text/window_text.h"

#include <QMessageBox>
#include <QTabWidget>

#include "velanti_open.h"

using namespace velanti::app;

void CVelantiDeviceWinDlg::OnWhipPushButton() {
    if (waitingForCodecs_) {
        return;
    }
    if (media_->HasHandle(SdkHandle::Whip)) {
        SetPeerControlsEnabled(false);
        remotePane_->update();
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
    {
        std::lock_guard<std::mutex> hold(shared_.whip.lock);
        shared_.whip.url = url;
        shared_.whip.pendingAnswer.clear();
    }
    if (!media_->HasHandle(SdkHandle::Whip)) {
        // The offer may arrive before the create call returns; it goes to the URL set above.
        void* publisher = nullptr;
        Velanti_Device_Whip_Create(&publisher, PlatformEventHandler, &whipContext_,
                                   media_->VideoCodec(), 4);
        media_->SetHandle(SdkHandle::Whip, publisher);
        std::lock_guard<std::mutex> hold(shared_.whip.lock);
        shared_.whip.publisher = publisher;
        if (publisher != nullptr && !shared_.whip.pendingAnswer.empty()) {
            Velanti_Device_Whip_SetRemoteDescription(publisher, shared_.whip.pendingAnswer.c_str());
        }
        shared_.whip.pendingAnswer.clear();
    }
    SetCaption(IDC_WHIP_PUSH, "断开");
    SetCaption(IDC_PREVIEW, media_->PreviewOn() ? "关闭本地预览" : "开启本地预览");
    modeTab_->setEnabled(false);
}

void CVelantiDeviceWinDlg::OnWhipSdp(bool offer, const QByteArray& sdp) {
    QByteArray line(offer ? "Offer=============\n" : "Answer=============\n");
    line += sdp;
    AppendLog(line);
}
