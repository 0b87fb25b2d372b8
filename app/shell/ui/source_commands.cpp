// Local source: the source combos, opening the camera/microphone or a network stream, preview.
#include "main_window.h"

#include "video_pane.h"

#include "common/control_ids.h"
#include "core/mode_view.h"
#include "media/capture_devices.h"
#include "media/media_pipeline.h"
#include "media/source_checks.h"
#include "text/narrow_text.h"
#include "text/window_text.h"

#include <QComboBox>
#include <QLineEdit>
#include <QMessageBox>

using namespace velanti::app;

namespace {

// Adds names to a combo; a name needing more than 64 UTF-16 units with its terminator becomes an
// empty entry. Exactly one entry is selected, several leave the choice to the user.
void FillCombo(QComboBox* combo, const std::vector<std::string>& names) {
    for (const std::string& name : names) {
        combo->addItem(WideFromNarrow(name.c_str(), 64));
    }
    // An empty device list also ends with index -1.
    combo->setCurrentIndex(combo->count() == 1 ? 0 : -1);
}

} // namespace

void CVelantiDeviceWinDlg::FillVideoDeviceCombo() {
    FillCombo(static_cast<QComboBox*>(Control(IDC_VIDEO_DEVICE)), VideoDeviceNames());
}

void CVelantiDeviceWinDlg::FillAudioDeviceCombo() {
    FillCombo(static_cast<QComboBox*>(Control(IDC_AUDIO_DEVICE)), media_->AudioDeviceNames());
}

void CVelantiDeviceWinDlg::OnSourceKindChanged() {
    auto* kind = static_cast<QComboBox*>(Control(IDC_SOURCE_KIND));
    // A missing kind combo counts as a stream source: the URL edit is shown and both device combos
    // are hidden.
    const bool capture = kind != nullptr && kind->currentIndex() == kSourceCapture;
    Control(IDC_VIDEO_DEVICE)->setVisible(capture);
    Control(IDC_AUDIO_DEVICE)->setVisible(capture);
    Control(IDC_SOURCE_URL)->setVisible(!capture);
}

void CVelantiDeviceWinDlg::PrepareRemoteRender() {
    media_->ResetClocks();
    media_->SetRemotePane(remotePane_->Handle());
}

bool CVelantiDeviceWinDlg::PrepareLocalMedia() {
    // The remote pane and clocks are reset on every start, even when the local source is already
    // open.
    PrepareRemoteRender();
    // An open stream is reused as it is; the combos or the URL are read again only when there is
    // none.
    if (!media_->HasStream() && !OpenMediaSources()) {
        return false; // OpenMediaSources showed why
    }
    return WaitForLocalCodecs(); // false: the window is closing
}

bool CVelantiDeviceWinDlg::OpenMediaSources() {
    media_->SetLocalPane(localPane_->Handle());
    // The kind combo's index goes to OpenLocalSource as the mode; any index other than
    // kSourceCapture takes the URL path.
    const int mode = static_cast<QComboBox*>(Control(IDC_SOURCE_KIND))->currentIndex();
    char url[1024] = {};
    int audioIndex = -1;
    if (mode != kSourceCapture) {
        ReadWindowTextNarrow(url, sizeof(url), Control(IDC_SOURCE_URL));
        if (const char* refusal = ValidateStreamUrl(url)) {
            ShowMessageBox(refusal);
            Control(IDC_SOURCE_URL)->setFocus();
            // OnPreviewButton reads mode -1 as no source, so a later preview press tries to open
            // the source again.
            media_->SetSourceMode(-1);
            return false;
        }
    } else {
        auto* video = static_cast<QComboBox*>(Control(IDC_VIDEO_DEVICE));
        auto* audio = static_cast<QComboBox*>(Control(IDC_AUDIO_DEVICE));
        if (const char* refusal = ValidateCaptureSelection(
                video->count(), audio->count(), video->currentIndex(), audio->currentIndex())) {
            ShowMessageBox(refusal);
            media_->SetSourceMode(-1);
            return false;
        }
        char name[1024] = {};
        ReadWindowTextNarrow(name, sizeof(name), video);
        // With an empty camera name, url stays empty and audioIndex stays -1 when OpenLocalSource
        // is called.
        if (name[0] != '\0') {
            BuildCameraUrl(name, url, sizeof(url));
            audioIndex = audio->currentIndex();
        }
    }
    return media_->OpenLocalSource(mode, url, audioIndex);
}

void CVelantiDeviceWinDlg::OnPreviewButton() {
    // With no source open, the press opens one, and preview is on only if that opening succeeded.
    if (media_->SourceMode() < 0) {
        media_->SetPreviewOn(OpenMediaSources());
    } else {
        // When a source exists, it is closed only if no platform, LAN service or WHIP instance
        // holds a handle; while the platform instance is held the source stays open and the pane
        // is not updated here.
        if (!media_->HasHandle(SdkHandle::Platform)) {
            if (!media_->HasHandle(SdkHandle::LanService) && !media_->HasHandle(SdkHandle::Whip)) {
                media_->CloseLocalSource();
            }
            localPane_->update();
        }
        media_->SetPreviewOn(!media_->PreviewOn());
    }
    SetCaption(IDC_PREVIEW, media_->PreviewOn() ? "关闭本地预览" : "开启本地预览");
    if (media_->PreviewOn()) {
        localPane_->update();
    }
}
