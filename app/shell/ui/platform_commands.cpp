// Platform access (Start / Stop) and StopAll.
#include "main_window.h"

#include "video_pane.h"

#include "common/control_ids.h"
#include "controls/button_list_ctrl.h"
#include "core/instance_options.h"
#include "core/mode_view.h"
#include "media/media_pipeline.h"
#include "text/window_text.h"

#include <QCheckBox>
#include <QComboBox>
#include <QMessageBox>
#include <QTabWidget>

#include "velanti_open.h"

#include <cstdlib>
#include <cstring>

using namespace velanti::app;

namespace {

constexpr int kRefreshPeriodMs = 5000;

} // namespace

void CVelantiDeviceWinDlg::OnStartButton() {
    if (waitingForCodecs_) {
        return; // a start is already under way
    }
    if (media_->HasHandle(SdkHandle::Platform)) {
        StopAll();
        deviceList_->Clear();
        modeTab_->setEnabled(true);
        return;
    }
    char host[256] = {}; // longer than the SDK takes, so a long name is refused, not cut
    char port[32] = {};
    char deviceId[64] = {};
    ReadWindowTextNarrow(host, sizeof(host), Control(IDC_PLATFORM_HOST));
    ReadWindowTextNarrow(port, sizeof(port), Control(IDC_PLATFORM_PORT));
    ReadWindowTextNarrow(deviceId, sizeof(deviceId), Control(IDC_DEVICE_ID));
    const int secure = static_cast<QCheckBox*>(Control(IDC_SSL))->isChecked() ? 1 : 0;
    if (host[0] == '\0' || port[0] == '\0' || std::strlen(deviceId) != 36) {
        ShowMessageBox("请输入有效的平台和设备信息");
        return;
    }
    if (!PrepareLocalMedia()) {
        return;
    }
    if (!media_->HasHandle(SdkHandle::Platform)) {
        const VelantiDeviceOptions options =
            PlatformInstanceOptions(host, std::atoi(port), secure, deviceId, accessToken_);
        void* device = CreateSdkInstance(options, PlatformEventHandler, &platformContext_);
        if (device == nullptr)
            return;
        media_->SetHandle(SdkHandle::Platform, device);
    }
    Velanti_Device_SetChannelInfo(media_->Handle(SdkHandle::Platform), media_->VideoCodec(), 4);
    SetCaption(IDC_START, "断开");
    SetCaption(IDC_PREVIEW, media_->PreviewOn() ? "关闭本地预览" : "开启本地预览");
    if (refreshTimer_ == 0) {
        refreshTimer_ = startTimer(kRefreshPeriodMs);
    }
    modeTab_->setEnabled(false);
}

void CVelantiDeviceWinDlg::ReleaseInstance(void** handle) {
    if (handle != nullptr && *handle != nullptr) {
        Velanti_Device_Release(handle);
    }
}

void CVelantiDeviceWinDlg::StopAll() {
    if (refreshTimer_ != 0) {
        killTimer(refreshTimer_);
        refreshTimer_ = 0;
    }
    // After this no send path uses an SDK handle.
    media_->CloseStreamAndMicrophone();
    {
        // The WHIP answer handler applies answers under this lock.
        std::lock_guard<std::mutex> hold(shared_.whip.lock);
        shared_.whip.publisher = nullptr;
        shared_.whip.pushing = false;
    }
    ++whipQuery_; // a push still waiting for its ICE servers does not go on
    for (SdkHandle which : {SdkHandle::Platform, SdkHandle::Caller, SdkHandle::LanService,
                            SdkHandle::LanClient, SdkHandle::Whip}) {
        void* handle = media_->TakeHandle(which);
        ReleaseInstance(&handle);
    }
    // No instance is left to raise an event: what they posted while being released is dropped.
    shared_.generation.fetch_add(1);
    shared_.peers.ClearCall();
    SetPeerControlsEnabled(false);
    OnPeerLinkType(0);
    media_->StopAllWorkers();
    media_->ReleaseLocalRender();
    media_->ReleaseRemoteRender();
    if (connectionMode_ == kModeP2p) {
        ShowStatus("未连接");
        AppendLog("已断开与平台的链接.\n");
        SetCaption(IDC_START, "接入");
    } else if (connectionMode_ == kModeWhip) {
        SetCaption(IDC_WHIP_PUSH, "推送");
    }
    SetCaption(IDC_PREVIEW, "开启本地预览");
    shared_.peers.SetCurrentPeer(nullptr);
    media_->SetSourceMode(-1);
    localPane_->update();
    remotePane_->update();
}
