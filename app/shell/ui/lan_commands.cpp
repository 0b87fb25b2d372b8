// Direct mode: the local LAN service and calls to another desktop's service.
#include "main_window.h"

#include "video_pane.h"

#include "common/control_ids.h"
#include "core/instance_options.h"
#include "media/media_pipeline.h"
#include "text/window_text.h"

#include <QMessageBox>
#include <QTabWidget>

#include "velanti_open.h"

#include <cstdlib>

using namespace velanti::app;

namespace {

// The LAN client presents itself with the all-zero device ID.
constexpr char kLanClientId[] = "00000000-0000-0000-0000-000000000000";

// The decimal value of a port text, or 0 when it is not a port (1 to 65535).
int PortValue(const char* text) {
    const long value = std::strtol(text, nullptr, 10);
    return value >= 1 && value <= 65535 ? static_cast<int>(value) : 0;
}

} // namespace

void CVelantiDeviceWinDlg::OnLanServiceButton() {
    if (waitingForCodecs_) {
        return;
    }
    if (media_->HasHandle(SdkHandle::LanService)) {
        StopAll();
        SetCaption(IDC_LAN_SERVICE, "开启本地监听");
        modeTab_->setEnabled(true);
        return;
    }
    char portText[32] = {};
    ReadWindowTextNarrow(portText, sizeof(portText), Control(IDC_LOCAL_PORT));
    const int port = PortValue(portText);
    if (port == 0) {
        ShowMessageBox("请输入有效的端口");
        return;
    }
    if (!PrepareLocalMedia()) {
        return;
    }
    const VelantiDeviceOptions options = LanServiceOptions(port, lanKey_);
    void* service = CreateSdkInstance(options, LanEventHandler, &lanServiceContext_);
    if (service == nullptr)
        return;
    media_->SetHandle(SdkHandle::LanService, service);
    Velanti_Device_SetChannelInfo(service, media_->VideoCodec(), 4);
    SetCaption(IDC_LAN_SERVICE, "关闭本地监听");
    modeTab_->setEnabled(false);
}

void CVelantiDeviceWinDlg::OnLanCallButton() {
    if (!media_->HasHandle(SdkHandle::LanService)) {
        ShowMessageBox("请先开启本地监听.");
        return;
    }
    if (Control(IDC_HANGUP)->isEnabled()) {
        return; // a peer is connected
    }
    char host[256] = {}; // longer than the SDK takes, so a long name is refused, not cut
    char portText[16] = {};
    ReadWindowTextNarrow(host, sizeof(host), Control(IDC_PEER_HOST));
    ReadWindowTextNarrow(portText, sizeof(portText), Control(IDC_PEER_PORT));
    const int port = PortValue(portText);
    if (port == 0) {
        ShowMessageBox("请输入有效的端口");
        return;
    }
    // A client still trying an earlier address is released first, so at most one LAN client
    // exists and none is left running unowned.
    void* previous = media_->TakeHandle(SdkHandle::LanClient);
    ReleaseInstance(&previous);
    const VelantiDeviceOptions options = LanClientOptions(host, port, kLanClientId, lanKey_);
    void* client = CreateSdkInstance(options, LanEventHandler, &lanClientContext_);
    if (client == nullptr)
        return;
    media_->SetHandle(SdkHandle::LanClient, client);
    Velanti_Device_SetChannelInfo(client, media_->VideoCodec(), 4);
}
