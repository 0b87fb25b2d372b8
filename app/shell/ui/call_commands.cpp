// Device list, calls from a row button, hang-up, the peer controls and text messages.
#include "main_window.h"

#include "video_pane.h"

#include "common/control_ids.h"
#include "controls/button_list_ctrl.h"
#include "core/instance_options.h"
#include "core/mode_view.h"
#include "media/media_pipeline.h"
#include "text/narrow_text.h"
#include "text/window_text.h"

#include <QCheckBox>
#include <QLineEdit>

#include "velanti_open.h"

#include <cstdlib>
#include <cstring>

using namespace velanti::app;

// The list is updated in place (see DeviceListRefresh): rows stay while the answer is on its way.
void CVelantiDeviceWinDlg::OnRefreshDeviceList() {
    deviceListRefresh_.BeginRound(*deviceList_);
    if (void* device = media_->Handle(SdkHandle::Platform)) {
        Velanti_GetOnlineDevices(device);
    } else if (void* caller = media_->Handle(SdkHandle::Caller)) {
        Velanti_GetOnlineDevices(caller);
    }
}

void CVelantiDeviceWinDlg::OnAddDeviceRow(const QByteArray& id) {
    const QString text = WideFromNarrow(id.constData(), 128);
    const bool called = shared_.peers.CalledPeer() == id.toStdString();
    deviceListRefresh_.Listed(*deviceList_, text, QString::fromUtf8(called ? "挂断" : "呼叫"));
}

// Ends the open outgoing call and the remote media of the current one (steps shared by a row
// press and the hang-up button). Sets *reset when the row captions must all return to "呼叫".
void CVelantiDeviceWinDlg::EndOpenCall(bool* reset) {
    void* caller = media_->TakeHandle(SdkHandle::Caller); // under the send lock
    void* lanClient = media_->TakeHandle(SdkHandle::LanClient);
    if (caller != nullptr || lanClient != nullptr) {
        ReleaseInstance(&caller);
        ReleaseInstance(&lanClient);
        shared_.peers.SetCurrentPeer(nullptr);
        SetPeerControlsEnabled(false);
        AppendLog("已关闭对端音视频.\n");
        OnPeerLinkType(0);
        *reset = true;
    }
    const std::string hangupPeer = shared_.peers.HangupPeer();
    if (!hangupPeer.empty()) {
        Velanti_Device_Hangup(media_->Handle(SdkHandle::Platform), hangupPeer.c_str());
    }
    shared_.peers.ClearCall();
    EraseRemoteMedia();
}

void CVelantiDeviceWinDlg::OnCallDevice(const QByteArray& id) {
    bool reset = false;
    EndOpenCall(&reset);
    if (!id.isEmpty()) {
        const QByteArray rowId = id.left(127);
        if (!shared_.peers.CalledPeer().empty()) {
            // The press ends a call (every row shows "呼叫" again below).
            reset = true;
        } else {
            char host[256] = {}; // a long name is refused by the SDK, not cut here
            char port[32] = {};
            ReadWindowTextNarrow(host, sizeof(host), Control(IDC_PLATFORM_HOST));
            ReadWindowTextNarrow(port, sizeof(port), Control(IDC_PLATFORM_PORT));
            const int secure = static_cast<QCheckBox*>(Control(IDC_SSL))->isChecked() ? 1 : 0;
            const VelantiDeviceOptions options =
                PlatformInstanceOptions(host, std::atoi(port), secure, nullptr, accessToken_);
            void* caller = CreateSdkInstance(options, PlatformEventHandler, &callerContext_);
            if (caller == nullptr) {
                RefreshRowCaptions(reset);
                return;
            }
            // The call is the device's from now on: a call request meanwhile is refused.
            shared_.peers.ClaimCall(rowId.constData());
            media_->SetHandle(SdkHandle::Caller, caller);
            Velanti_Device_SetChannelInfo(caller, media_->VideoCodec(), 4);
            Velanti_Caller_Connect(caller, rowId.constData());
            shared_.peers.SetCalledPeer(rowId.toStdString());
            AppendLog("呼叫设备[" + rowId + "]...\n");
        }
    }
    RefreshRowCaptions(reset);
}

void CVelantiDeviceWinDlg::RefreshRowCaptions(bool reset) {
    if (reset) {
        shared_.peers.ClearCalledPeer();
    }
    const std::string called = shared_.peers.CalledPeer();
    for (int row = 0; row < deviceList_->RowCount(); ++row) {
        const bool isCalled = !called.empty() && deviceList_->RowId(row).toStdString() == called;
        deviceList_->SetRowCaption(row, QString::fromUtf8(isCalled ? "挂断" : "呼叫"));
    }
}

void CVelantiDeviceWinDlg::OnHangupButton() {
    const std::string peer = shared_.peers.HangupPeer();
    int result = 0;
    if (connectionMode_ == kModeP2p) {
        if (peer.empty()) {
            bool reset = false;
            EndOpenCall(&reset);
            RefreshRowCaptions(reset);
            return;
        }
        result = Velanti_Device_Hangup(media_->Handle(SdkHandle::Platform), peer.c_str());
        if (result != 0) {
            result = Velanti_Device_Hangup(media_->Handle(SdkHandle::Caller), peer.c_str());
        }
    } else {
        result = Velanti_Device_Hangup(media_->Handle(SdkHandle::LanService), peer.c_str());
        if (result != 0) {
            result = Velanti_Device_Hangup(media_->Handle(SdkHandle::LanClient), peer.c_str());
        }
        if (peer.empty()) {
            result = 0;
        }
    }
    if (result != 0) {
        return;
    }
    SetPeerControlsEnabled(false);
    bool reset = false;
    EndOpenCall(&reset);
    RefreshRowCaptions(true);
    AppendLog("已挂断.\n");
}

void CVelantiDeviceWinDlg::OnPeerState(bool enable, bool reset) {
    SetPeerControlsEnabled(enable);
    if (!enable) {
        if (media_->HasHandle(SdkHandle::Whip)) {
            OnWhipPushButton(); // the push ends with its connection
        }
        if (media_->HasHandle(SdkHandle::Caller) || media_->HasHandle(SdkHandle::LanClient)) {
            OnHangupButton();
        }
    }
    RefreshRowCaptions(reset);
}

void CVelantiDeviceWinDlg::OnPeerClosed(const QByteArray& peer) {
    SetEnabled(IDC_MESSAGE, false);
    SetEnabled(IDC_SEND, false);
    if (!peer.isEmpty()) {
        // The instance that answered the call lets go of the peer's connection now rather than
        // at its next expiry sweep (no such peer: nothing happens).
        for (SdkHandle which : {SdkHandle::Platform, SdkHandle::LanService}) {
            if (void* handle = media_->Handle(which)) {
                Velanti_Device_Hangup(handle, peer.constData());
            }
        }
    }
    // Another call may have begun meanwhile: its media stays.
    if (shared_.peers.ConcernsCall(peer.isEmpty() ? nullptr : peer.constData())) {
        EraseRemoteMedia();
    }
}

void CVelantiDeviceWinDlg::EraseRemoteMedia() {
    // Workers stopped and the renderer released: the pane paints its background, not the last
    // picture of a call that ended.
    media_->StopRemoteWorkers();
    media_->ReleaseRemoteRender();
    remotePane_->update();
}

void CVelantiDeviceWinDlg::OnPeerLinkType(int type) {
    const char* caption = type == 0   ? "对端"
                          : type == 1 ? "对端[P2P直连]"
                          : type == 2 ? "对端[Relay中转]"
                                      : nullptr;
    if (caption != nullptr) {
        SetCaption(IDC_REMOTE_GROUP, caption);
    }
}

void CVelantiDeviceWinDlg::OnSendButton() {
    char text[1024] = {};
    ReadWindowTextNarrow(text, sizeof(text), Control(IDC_MESSAGE));
    const size_t length = std::strlen(text);
    // Without a connected peer (the send button is off then) the text would go nowhere.
    if (length == 0 || !Control(IDC_SEND)->isEnabled()) {
        return;
    }
    void* target = media_->Handle(SdkHandle::Caller);
    if (target == nullptr) {
        target = media_->Handle(SdkHandle::LanClient);
    }
    if (target == nullptr) {
        target = media_->Handle(SdkHandle::LanService);
    }
    if (target == nullptr) {
        target = media_->Handle(SdkHandle::Whip);
    }
    if (target == nullptr) {
        target = media_->Handle(SdkHandle::Platform);
    }
    AppendLog(QByteArray("[发送]: ") + text + "\n");
    Velanti_Device_SendCustomData(target, nullptr, 0, text, static_cast<int>(length));
    static_cast<QLineEdit*>(Control(IDC_MESSAGE))->clear();
}
