// The wait of a start command for the local source's codecs, without a nested event loop.
//
// A start command (接入, 开启本地监听, 推送) needs the codecs of the local source before it creates
// its SDK instance. When they are not known yet, the command ends at once and the window waits:
// it keeps painting and handling the SDK's messages, but its commands are disabled (no tab switch,
// no preview, no other start) and the log shows the wait. When the codecs are known, or after ten
// seconds, the same command runs again and goes on.
#include "main_window.h"

#include "common/control_ids.h"
#include "core/mode_view.h"
#include "media/media_pipeline.h"

#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QTabWidget>
#include <QTimer>

using namespace velanti::app;

namespace {

constexpr int kPollMs = 20;
constexpr int kLimitMs = 10 * 1000;
constexpr int kProgressEveryMs = 2000;

// Controls that show, not command: they stay as they are during the wait.
bool IsDisplayOnly(QWidget* w) {
    return qobject_cast<QLabel*>(w) != nullptr || qobject_cast<QGroupBox*>(w) != nullptr;
}

} // namespace

bool CVelantiDeviceWinDlg::WaitForLocalCodecs() {
    if (codecWaitOver_) {
        codecWaitOver_ = false; // the wait just ended: the command that started it goes on
        return true;
    }
    const bool haveAudioDevice = static_cast<QComboBox*>(Control(IDC_AUDIO_DEVICE))->count() > 0;
    if (media_->CodecsReady(haveAudioDevice)) {
        return true;
    }
    BeginCodecWait(haveAudioDevice);
    return false;
}

void CVelantiDeviceWinDlg::BeginCodecWait(bool haveAudioDevice) {
    waitingForCodecs_ = true;
    codecWaitMode_ = connectionMode_;
    codecWaitElapsedMs_ = 0;
    codecWaitDisabled_.clear();
    for (QWidget* w : controls_) {
        if (w->isEnabled() && !IsDisplayOnly(w) && w != Control(IDC_LOG)) {
            w->setEnabled(false);
            codecWaitDisabled_.push_back(w);
        }
    }
    AppendLog("正在等待本地音视频编码信息...\n");
    if (codecPoll_ == nullptr) {
        codecPoll_ = new QTimer(this);
        codecPoll_->setInterval(kPollMs);
    }
    codecPoll_->disconnect();
    connect(codecPoll_, &QTimer::timeout, this,
            [this, haveAudioDevice] { OnCodecWaitTick(haveAudioDevice); });
    codecPoll_->start();
}

void CVelantiDeviceWinDlg::OnCodecWaitTick(bool haveAudioDevice) {
    codecWaitElapsedMs_ += kPollMs;
    const bool ready = media_->CodecsReady(haveAudioDevice);
    if (!ready && codecWaitElapsedMs_ < kLimitMs) {
        if (codecWaitElapsedMs_ % kProgressEveryMs == 0) {
            AppendLog(QByteArray("正在等待本地音视频编码信息... ") +
                      QByteArray::number(codecWaitElapsedMs_ / 1000) + "s\n");
        }
        return;
    }
    EndCodecWait();
    if (!ready) {
        AppendLog("等待本地音视频编码信息超时, 继续.\n");
    }
    // The command runs again; this time its wait returns at once.
    codecWaitOver_ = true;
    switch (codecWaitMode_) {
    case kModeP2p:
        OnStartButton();
        break;
    case kModeDirect:
        OnLanServiceButton();
        break;
    case kModeWhip:
        OnWhipPushButton();
        break;
    }
    codecWaitOver_ = false;
}

void CVelantiDeviceWinDlg::EndCodecWait() {
    if (!waitingForCodecs_) {
        return;
    }
    if (codecPoll_ != nullptr) {
        codecPoll_->stop();
    }
    waitingForCodecs_ = false;
    for (const QPointer<QWidget>& w : codecWaitDisabled_) {
        if (w != nullptr) {
            w->setEnabled(true);
        }
    }
    codecWaitDisabled_.clear();
}
