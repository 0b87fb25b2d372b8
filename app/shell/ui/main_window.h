// CVelantiDeviceWinDlg: the main window. It owns the controls, the two video panes, the media
// pipeline and the SDK instances, and runs every command and window message on the window
// thread. SDK and HTTP threads reach it only through device_event_bridge (posted messages).
//
// The handlers are split by concern over several files: main_window.cpp (set-up, layout, mode,
// log, message dispatch), source_commands.cpp (local source and preview), platform_commands.cpp
// (platform access and StopAll), codec_wait.cpp (a start command's wait for the local codecs),
// lan_commands.cpp, whip_commands.cpp and call_commands.cpp (device list, calls, hang-up, text
// messages).
#pragma once

#include "controls/device_list_refresh.h"
#include "core/device_event_bridge.h"
#include "core/layout.h"
#include "velanti_open.h"
#include "whip/whip_client.h"

#include <QByteArray>
#include <QDialog>
#include <QHash>
#include <QIcon>
#include <QPointer>

#include <memory>
#include <vector>

class QAction;
class QTabWidget;
class QTimer;
class CButtonListCtrl;
class CDlgVideo;

namespace velanti::app {
class MediaPipeline;
class PeerStatsOverlay;
class PipelineMediaSink;
class WindowMessageEvent;
} // namespace velanti::app

class CVelantiDeviceWinDlg : public QDialog {
    Q_OBJECT

public:
    // installCrashWriter: install the fatal-signal dump writer (tests that build several windows
    // in one process leave it out).
    explicit CVelantiDeviceWinDlg(QWidget* parent = nullptr, bool installCrashWriter = true);
    ~CVelantiDeviceWinDlg() override;

    // The control with identifier `id` (see common/control_ids.h), or null.
    QWidget* Control(int id) const;
    CDlgVideo* LocalPane() const { return localPane_; }
    CDlgVideo* RemotePane() const { return remotePane_; }
    // The remote pane's statistics box: its toggle (context menu, F2), off at first.
    QAction* PeerStatsToggle() const;
    velanti::app::MediaPipeline& Media() { return *media_; }
    int ConnectionMode() const { return connectionMode_; }
    // True while a start command waits for the local codecs (the window keeps painting and
    // handling messages; its commands are disabled).
    bool WaitingForCodecs() const { return waitingForCodecs_; }

    // Whether a peer that connects makes the local encoder send a key frame at once (on by
    // default; benchmarks turn it off to measure what it saves).
    void SetKeyFrameOnConnect(bool on);

    // The layout for the current client size, as last applied.
    std::vector<velanti::app::PlacedControl> CurrentLayout() const;

    // Commands, as the buttons run them (public so tests and tools can drive the window).
    void OnStartButton();
    void OnLanServiceButton();
    void OnLanCallButton();
    void OnWhipPushButton();
    void OnPreviewButton();
    void OnHangupButton();
    void OnSendButton();
    void StopAll();

    // Message boxes go through this handler when one is set (tests record them instead of
    // blocking in a modal box); otherwise a warning box shows the text.
    using MessageBoxHandler = void (*)(void* context, const QString& text);
    void SetMessageBoxHandler(MessageBoxHandler handler, void* context);

protected:
    bool event(QEvent* e) override;
    void resizeEvent(QResizeEvent* e) override;
    void showEvent(QShowEvent* e) override;
    void closeEvent(QCloseEvent* e) override;
    void timerEvent(QTimerEvent* e) override;
    void done(int result) override;

private:
    // Set-up (main_window.cpp)
    void CreateControls();
    void InitMainWindow();
    void ApplyLayout();
    void ApplyModeView();
    void OnModeChanged(int index);
    void AppendLog(const QByteArray& text);
    void ShowStatus(const QByteArray& text);
    void HandleWindowMessage(QEvent* e);
    bool IsStale(const velanti::app::WindowMessageEvent& message) const;
    void TeardownWindow();
    void OnVersionInfo(const QByteArray& body);
    void SetEnabled(int id, bool enabled);
    // The message edit, the send button and the hang-up button, which follow the peer's state.
    void SetPeerControlsEnabled(bool enabled);
    void ShowMessageBox(const char* text);
    // Makes an SDK instance; a refusal (a host name too long for the SDK, say) is shown to the
    // user and gives nullptr.
    void* CreateSdkInstance(const VelantiDeviceOptions& options, DeviceEventCallback callback,
                            void* context);
    void SetCaption(int id, const char* caption);
    void Repaint(QWidget* pane);

    // Local source (source_commands.cpp)
    void FillVideoDeviceCombo();
    void FillAudioDeviceCombo();
    void OnSourceKindChanged();
    bool OpenMediaSources();
    void PrepareRemoteRender();
    // What every start command does first: clocks reset, remote pane targeted, the local source
    // opened if it is not, and its codecs awaited. False when the start cannot go on.
    bool PrepareLocalMedia();

    // The codec wait of the start commands (codec_wait.cpp). WaitForLocalCodecs is true when the
    // command may go on now; false: the window waits and runs the command again afterwards.
    bool WaitForLocalCodecs();
    void BeginCodecWait(bool haveAudioDevice);
    void OnCodecWaitTick(bool haveAudioDevice);
    void EndCodecWait();

    // Platform and shared (platform_commands.cpp)
    void ReleaseInstance(void** handle);

    // Device list and calls (call_commands.cpp)
    void OnRefreshDeviceList();
    void OnAddDeviceRow(const QByteArray& id);
    // A row press: `id` is the device the pressed row showed (empty: no row).
    void OnCallDevice(const QByteArray& id);
    void EndOpenCall(bool* reset);
    void OnPeerState(bool enable, bool reset);
    void OnPeerClosed(const QByteArray& peer);
    void EraseRemoteMedia();
    void OnPeerLinkType(int type);
    void RefreshRowCaptions(bool reset);

    // WHIP (whip_commands.cpp)
    void OnWhipSdp(bool offer, const QByteArray& sdp);
    bool WhipPushing();
    void CreateWhipPublisher(const std::vector<velanti::whip::IceServer>& announced);

    QHash<int, QWidget*> controls_;
    QTabWidget* modeTab_ = nullptr;
    CButtonListCtrl* deviceList_ = nullptr;
    velanti::app::DeviceListRefresh deviceListRefresh_;
    CDlgVideo* localPane_ = nullptr;
    CDlgVideo* remotePane_ = nullptr;
    velanti::app::PeerStatsOverlay* statsOverlay_ = nullptr; // owned by the window (QObject)
    QIcon icon_;

    int connectionMode_ = 0;
    std::unique_ptr<velanti::app::MediaPipeline> media_;
    std::unique_ptr<velanti::app::PipelineMediaSink> mediaSink_;
    velanti::app::ShellShared shared_;
    velanti::app::EventContext platformContext_{&shared_, velanti::app::SdkHandle::Platform};
    velanti::app::EventContext callerContext_{&shared_, velanti::app::SdkHandle::Caller};
    velanti::app::EventContext lanServiceContext_{&shared_, velanti::app::SdkHandle::LanService};
    velanti::app::EventContext lanClientContext_{&shared_, velanti::app::SdkHandle::LanClient};
    velanti::app::EventContext whipContext_{&shared_, velanti::app::SdkHandle::Whip};
    // From the settings file; handed to the SDK instances, never shown or logged.
    std::string accessToken_; // the platform device's and callers' access token
    std::string lanKey_;      // the LAN service's and client's key

    MessageBoxHandler messageBoxHandler_ = nullptr;
    void* messageBoxContext_ = nullptr;
    int refreshTimer_ = 0;
    bool waitingForCodecs_ = false;
    bool codecWaitOver_ = false; // set while a command runs again after its wait
    int codecWaitMode_ = 0;      // the mode whose start command waits
    int codecWaitElapsedMs_ = 0;
    QTimer* codecPoll_ = nullptr;
    std::vector<QPointer<QWidget>> codecWaitDisabled_; // enabled again when the wait ends
    bool tornDown_ = false;
    bool fetchReady_ = false;
    uint32_t whipQuery_ = 0; // the ICE-server query a push waits for; moved on when it is over
    bool closingAfterWhipDelete_ = false; // a close waits for the WHIP session's DELETE reply
};
