/*
 * Builds and runs the main window. The constructor makes the media pipeline and its sink,
 * publishes both through shared_, starts the fetch library, creates the controls keyed by ID, and
 * then fills them from the settings file. The layout is recomputed from the window's rectangle on
 * each show and resize. Posted messages arrive as events in a reserved range of types; those from
 * a released instance are dropped, except log lines, and the rest go to their handlers. Closing
 * first ends a live WHIP session without blocking; teardown then stops everything and shuts the
 * pipeline and the fetch library, once only.
 */
#include "main_window.h"
#include "peer_stats_overlay.h"

#include "about_dialog.h"
#include "key_filter.h"
#include "log_pane.h"
#include "pipeline_media_sink.h"
#include "video_pane.h"

#include "common/control_ids.h"
#include "common/window_message.h"
#include "core/layout.h"
#include "core/mode_view.h"

#include "config/app_config.h"
#include "controls/button_list_ctrl.h"
#include "core/whip_push.h"
#include "crash/crash_dump_writer.h"
#include "media/media_pipeline.h"
#include "text/narrow_text.h"
#include "text/window_text.h"
#include "version/build_version.h"
#include "version/new_version_dialog.h"
#include "version/version_check.h"
#include "version/version_notice.h"
#include "version/whip_url.h"

#include <QAction>
#include <QCheckBox>
#include <QCloseEvent>
#include <QComboBox>
#include <QDateTime>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QMessageBox>
#include <QPainter>
#include <QPushButton>
#include <QTabWidget>
#include <QTextCursor>
#include <QTextEdit>
#include <QTimer>

#include "httpfetch.h"
#include "velanti_open.h"

#include <ctime>

using namespace velanti::app;

namespace {

// Draws the icon used for the window and the About dialog at run time: a 32x32 pixmap filled with
// one colour, with a bold white letter centred in 20-pixel Arial.
QIcon MakeProgramIcon() {
    QPixmap pixmap(32, 32);
    pixmap.fill(QColor(0, 90, 180));
    QPainter painter(&pixmap);
    painter.setPen(Qt::white);
    QFont font("Arial");
    font.setBold(true);
    font.setPixelSize(20);
    painter.setFont(font);
    painter.drawText(pixmap.rect(), Qt::AlignCenter, "V");
    return QIcon(pixmap);
}

// The longest a close waits for the reply to the WHIP session's DELETE.
constexpr int kWhipDeleteMs = 3000;

// Passes maxUnits on to WideFromNarrow as its bound; the version title uses 128, the size of its
// buffer.
QString FromNarrow(const char* text, int maxUnits) {
    return WideFromNarrow(text, maxUnits);
}

} // namespace

// Relies on CreateControls having made statsOverlay_; the overlay holds the action and the window
// only hands it out.
QAction* CVelantiDeviceWinDlg::PeerStatsToggle() const {
    return statsOverlay_->Toggle();
}

// Order matters here. The sink wraps *media_, so media_ is made in the initializer list first.
// shared_ receives the window and the sink before CreateControls passes shared_ to the stats
// overlay. fetchReady_ records that libFetch_curl_init ran, so TeardownWindow deinitializes it
// only once.
CVelantiDeviceWinDlg::CVelantiDeviceWinDlg(QWidget* parent, bool installCrashWriter)
    : QDialog(parent), media_(std::make_unique<MediaPipeline>()) {
    shared_.window = this;
    mediaSink_ = std::make_unique<PipelineMediaSink>(*media_);
    shared_.media = mediaSink_.get();
    icon_ = MakeProgramIcon();
    libFetch_curl_init();
    fetchReady_ = true;

    setWindowFlags(Qt::Window | Qt::WindowTitleHint | Qt::WindowSystemMenuHint |
                   Qt::WindowMinMaxButtonsHint | Qt::WindowCloseButtonHint);
    setSizeGripEnabled(false);
    setFont(QFont("Arial", 9));

    // The window menu's About entry: a context-menu action of the window.
    auto* about = new QAction(QString::fromUtf8("关于 Velanti-P2P(&A)..."), this);
    about->setObjectName(ControlName(IDM_ABOUTBOX));
    connect(about, &QAction::triggered, this, [this] {
        CAboutDlg dialog(icon_, this);
        dialog.exec();
    });
    addAction(about);
    // With ActionsContextMenu, a right click on the window's own area shows its actions; here the
    // only action is the About entry.
    setContextMenuPolicy(Qt::ActionsContextMenu);

    setWindowIcon(icon_);
    if (installCrashWriter) {
        InstallCrashDumpWriter("Velanti-P2P");
    }
    // CreateControls must come before InitMainWindow, which looks every control up by ID to
    // caption and fill it.
    CreateControls();
    InitMainWindow();

    char title[128] = {};
    BuildVersionText(title, sizeof(title));
    setWindowTitle(FromNarrow(title, 128));
    // This places the window at 1366x720 at the origin. main then maximizes it, and showEvent lays
    // the controls out at the real size.
    setGeometry(0, 0, 1366, 720);
}

// Covers a window destroyed without done() having run. After done(), the tornDown_ check makes
// this call do nothing.
CVelantiDeviceWinDlg::~CVelantiDeviceWinDlg() {
    TeardownWindow();
}

void CVelantiDeviceWinDlg::SetKeyFrameOnConnect(bool on) {
    mediaSink_->SetKeyFrameOnConnect(on);
}

// Returns null for an ID that was never added. SetEnabled and SetCaption skip such IDs; other
// callers cast the result without checking it.
QWidget* CVelantiDeviceWinDlg::Control(int id) const {
    return controls_.value(id, nullptr);
}

void CVelantiDeviceWinDlg::CreateControls() {
    auto add = [this](int id, QWidget* widget) {
        widget->setObjectName(ControlName(id));
        controls_.insert(id, widget);
        return widget;
    };
    // The tab control and the group boxes go first so the controls placed over them stay on top.
    modeTab_ = static_cast<QTabWidget*>(add(IDC_MODE_TAB, new QTabWidget(this)));
    add(IDC_REMOTE_GROUP, new QGroupBox(this));
    add(IDC_LOCAL_GROUP, new QGroupBox(this));
    add(IDC_LOG_GROUP, new QGroupBox(this));
    add(IDC_DEVICE_GROUP, new QGroupBox(this));

    // The video panes and the overlay are not in controls_. ApplyLayout reaches the panes through
    // kRemotePane and kLocalPane, and the codec wait's disable loop never touches them.
    remotePane_ = new CDlgVideo(this);
    remotePane_->setObjectName("remotePane");
    localPane_ = new CDlgVideo(this);
    localPane_->setObjectName("localPane");
    statsOverlay_ = new PeerStatsOverlay(this, remotePane_, shared_, *media_);

    add(IDC_SOURCE_KIND, new QComboBox(this));
    add(IDC_VIDEO_DEVICE, new QComboBox(this));
    add(IDC_AUDIO_DEVICE, new QComboBox(this));
    add(IDC_SOURCE_URL, new QLineEdit(this));
    add(IDC_LABEL_ROW1, new QLabel(this));
    add(IDC_LABEL_ROW2, new QLabel(this));
    add(IDC_LABEL_DEVICE_ID, new QLabel(QString::fromUtf8("设备ID:"), this));
    add(IDC_STATUS, new QLabel(this));
    add(IDC_PLATFORM_HOST, new QLineEdit(this));
    add(IDC_PLATFORM_PORT, new QLineEdit(this));
    add(IDC_DEVICE_ID, new QLineEdit(this));
    add(IDC_START, new QPushButton(this));
    ConfigureLogPane(static_cast<QTextEdit*>(add(IDC_LOG, new QTextEdit(this))));
    add(IDC_PREVIEW, new QPushButton(this));
    deviceList_ = new CButtonListCtrl(this);
    add(IDC_DEVICE_LIST, deviceList_);
    add(IDC_REFRESH, new QPushButton(this));
    add(IDC_MESSAGE, new QLineEdit(this));
    add(IDC_SEND, new QPushButton(this));
    add(IDC_HANGUP, new QPushButton(this));
    add(IDC_SSL, new QCheckBox(this));
    add(IDC_LAN_CALL, new QPushButton(this));
    add(IDC_LABEL_LOCAL_PORT, new QLabel(QString::fromUtf8("本地端口:"), this));
    add(IDC_LOCAL_PORT, new QLineEdit(this));
    add(IDC_LAN_SERVICE, new QPushButton(QString::fromUtf8("开启本地监听"), this));
    add(IDC_PEER_HOST, new QLineEdit(this));
    add(IDC_PEER_PORT, new QLineEdit(this));
    add(IDC_WHIP_URL, new QLineEdit(this));
    add(IDC_WHIP_PUSH, new QPushButton(this));

    auto button = [this](int id) { return static_cast<QPushButton*>(Control(id)); };
    // A button press runs its command; none of them is a default button (Enter does nothing).
    const std::pair<int, void (CVelantiDeviceWinDlg::*)()> commands[] = {
        {IDC_START, &CVelantiDeviceWinDlg::OnStartButton},
        {IDC_LAN_SERVICE, &CVelantiDeviceWinDlg::OnLanServiceButton},
        {IDC_LAN_CALL, &CVelantiDeviceWinDlg::OnLanCallButton},
        {IDC_WHIP_PUSH, &CVelantiDeviceWinDlg::OnWhipPushButton},
        {IDC_PREVIEW, &CVelantiDeviceWinDlg::OnPreviewButton},
        {IDC_HANGUP, &CVelantiDeviceWinDlg::OnHangupButton},
        {IDC_SEND, &CVelantiDeviceWinDlg::OnSendButton},
        {IDC_REFRESH, &CVelantiDeviceWinDlg::OnRefreshDeviceList},
    };
    // Each button is wired to its command. Clearing autoDefault and default means no button is
    // pressed by Enter, even apart from the key filter.
    for (const auto& [id, handler] : commands) {
        QPushButton* b = button(id);
        b->setAutoDefault(false);
        b->setDefault(false);
        connect(b, &QPushButton::clicked, this, handler);
    }
    // InitMainWindow blocks this signal while it adds the items and then calls OnSourceKindChanged
    // once itself.
    connect(static_cast<QComboBox*>(Control(IDC_SOURCE_KIND)), &QComboBox::currentIndexChanged,
            this, &CVelantiDeviceWinDlg::OnSourceKindChanged);

    // Controls placed over the tab control and the group boxes are raised above them.
    for (QWidget* w : controls_) {
        // The tab control and the group boxes are skipped, so they stay beneath whatever order
        // controls_ yields. The panes are raised last so they sit over everything.
        if (w != modeTab_ && qobject_cast<QGroupBox*>(w) == nullptr) {
            w->raise();
        }
    }
    remotePane_->raise();
    localPane_->raise();

    // Enter and Escape do nothing in the window, except Enter in the chat field, which sends.
    EnterEscapeFilter::KeepOpenOnEnterEscape(this);
    // The mark lets Enter through the key filter to the chat field, where returnPressed sends the
    // same way the Send button does.
    EnterEscapeFilter::TakesEnter(Control(IDC_MESSAGE));
    connect(static_cast<QLineEdit*>(Control(IDC_MESSAGE)), &QLineEdit::returnPressed, this,
            &CVelantiDeviceWinDlg::OnSendButton);
}

// Captions, settings and initial state. The tab signal is connected only after the three tabs
// exist, and OnModeChanged is then called once by hand, so the labels and visibility match tab 0.
void CVelantiDeviceWinDlg::InitMainWindow() {
    SetCaption(IDC_REMOTE_GROUP, "对端");
    SetCaption(IDC_LOCAL_GROUP, "本地");
    SetCaption(IDC_LOG_GROUP, "日志&&消息");
    remotePane_->show();
    localPane_->show();
    Control(IDC_REFRESH)->hide();
    PostStatus(this, "未接入");
    SetCaption(IDC_SEND, "发送");
    SetCaption(IDC_HANGUP, "挂断");
    SetCaption(IDC_SSL, "SSL");
    Control(IDC_SSL)->hide();
    // SetCaption writes the widget's text, so on a line edit it sets the content; here that is the
    // default port 19005, and the peer port below gets the same default.
    SetCaption(IDC_LOCAL_PORT, "19005");

    char whipUrl[1024] = {};
    DefaultWhipUrl(static_cast<uint32_t>(std::time(nullptr)), whipUrl, sizeof(whipUrl));
    WriteWindowTextNarrow(Control(IDC_WHIP_URL), whipUrl);
    SetCaption(IDC_WHIP_PUSH, "推送");
    SetCaption(IDC_PEER_PORT, "19005");

    AppConfig config{};
    AppConfig copy{};
    LoadAppConfig(&config, &copy);
    {
        // The token is stored under shared_.whip's lock, so code holding the same lock never reads
        // it half written.
        std::lock_guard<std::mutex> hold(shared_.whip.lock);
        shared_.whip.token = copy.WhipToken;
    }
    // Each settings buffer holds the SDK's maximum plus the terminating null. Copying them into
    // accessToken_ and lanKey_ therefore never cuts a value the SDK would accept.
    static_assert(sizeof copy.AccessToken == VELANTI_MAX_ACCESS_TOKEN + 1 &&
                      sizeof copy.LanKey == VELANTI_MAX_LAN_KEY + 1,
                  "the settings hold every token and key the SDK takes");
    accessToken_ = copy.AccessToken;
    lanKey_ = copy.LanKey;
    WriteWindowTextNarrow(Control(IDC_PLATFORM_HOST), copy.ServerIP);
    WriteWindowTextNarrow(Control(IDC_PLATFORM_PORT), std::to_string(copy.ServerPort).c_str());
    WriteWindowTextNarrow(Control(IDC_DEVICE_ID), copy.DeviceID);
    WriteWindowTextNarrow(Control(IDC_SOURCE_URL), copy.SourceURL);
    // The hidden box carries the settings file's TLS flag to the platform and caller links.
    static_cast<QCheckBox*>(Control(IDC_SSL))->setChecked(copy.SSL != 0);

    auto* sourceKind = static_cast<QComboBox*>(Control(IDC_SOURCE_KIND));
    {
        // Blocked so that adding the items does not call OnSourceKindChanged; the call after the
        // block runs it once with index 0.
        const QSignalBlocker quiet(sourceKind);
        sourceKind->addItem(QString::fromUtf8("本机设备"));
        sourceKind->addItem(QString::fromUtf8("网络串流"));
        sourceKind->setCurrentIndex(0);
    }
    OnSourceKindChanged();

    Control(IDC_STATUS)->hide();
    SetCaption(IDC_START, "接入");
    SetCaption(IDC_LAN_CALL, "呼叫");
    SetCaption(IDC_PREVIEW, "开启本地预览");
    SetCaption(IDC_DEVICE_GROUP, "设备列表");
    deviceList_->SetColumns();
    deviceList_->SetOwner(this);
    SetCaption(IDC_REFRESH, "刷新设备列表");

    FillVideoDeviceCombo();
    // Without a camera, the capture source cannot open: start on the network stream instead,
    // so a machine without devices can send the stream from the settings file at once.
    if (static_cast<QComboBox*>(Control(IDC_VIDEO_DEVICE))->count() == 0) {
        // This change is not blocked, so OnSourceKindChanged runs again for the network source.
        sourceKind->setCurrentIndex(kSourceNetwork);
    }

    shared_.peers.ClearCalledPeer();
    connectionMode_ = kModeP2p;
    for (const char* tab : {"P2P模式", "直连模式", "WHIP推流"}) {
        modeTab_->addTab(new QWidget(modeTab_), QString::fromUtf8(tab));
    }
    modeTab_->setCurrentIndex(0);
    connect(modeTab_, &QTabWidget::currentChanged, this, &CVelantiDeviceWinDlg::OnModeChanged);
    OnModeChanged(modeTab_->currentIndex());

    // Hang up, message and send stay off until a peer connects.
    SetPeerControlsEnabled(false);

    FillAudioDeviceCombo();
    StartVersionCheck(this, VersionCheckUrl().c_str());
}

// ComputeMainLayout takes left, top, right and bottom; a 1366x720 client rectangle becomes {0, 0,
// 1366, 720}.
std::vector<PlacedControl> CVelantiDeviceWinDlg::CurrentLayout() const {
    const QRect r = rect();
    return ComputeMainLayout({r.left(), r.top(), r.left() + r.width(), r.top() + r.height()});
}

// Entries without a widget are skipped. Width and height are clamped at 0, so a window smaller
// than the layout never passes a negative size to setGeometry.
void CVelantiDeviceWinDlg::ApplyLayout() {
    const std::vector<PlacedControl> placed = CurrentLayout();
    for (const PlacedControl& p : placed) {
        QWidget* target = p.id == kRemotePane  ? static_cast<QWidget*>(remotePane_)
                          : p.id == kLocalPane ? static_cast<QWidget*>(localPane_)
                                               : Control(p.id);
        if (target == nullptr) {
            continue;
        }
        int height = p.rect.Height();
        // A combo's rectangle includes its drop-down list; the closed box is one row high.
        if (qobject_cast<QComboBox*>(target) != nullptr) {
            // For example, a combo given a 200-pixel-high rectangle is set to 30 pixels.
            height = std::min(height, 30);
        }
        target->setGeometry(p.rect.left, p.rect.top, std::max(0, p.rect.Width()),
                            std::max(0, height));
        // The list places its own columns and row buttons, so after each geometry change both are
        // redone for every row.
        if (p.id == IDC_DEVICE_LIST) {
            deviceList_->FitFirstColumn();
            for (int row = 0; row < deviceList_->RowCount(); ++row) {
                deviceList_->RepositionRowButton(row);
            }
        }
    }
}

void CVelantiDeviceWinDlg::resizeEvent(QResizeEvent* e) {
    QDialog::resizeEvent(e);
    ApplyLayout();
}

// The layout also runs on show, not only on resize, so the first layout uses the maximized size.
void CVelantiDeviceWinDlg::showEvent(QShowEvent* e) {
    QDialog::showEvent(e);
    ApplyLayout();
}

// Only tabs 0 to 2 are modes; -1 (no current tab) and any other index are ignored. The second
// label row is written only when the mode has one, so otherwise it keeps its previous caption.
void CVelantiDeviceWinDlg::OnModeChanged(int index) {
    if (index < 0 || index > 2) {
        return;
    }
    connectionMode_ = index;
    SetCaption(IDC_LABEL_ROW1, FirstRowLabel(index));
    if (const char* second = SecondRowLabel(index)) {
        SetCaption(IDC_LABEL_ROW2, second);
    }
    ApplyModeView();
}

void CVelantiDeviceWinDlg::ApplyModeView() {
    // Visibility depends on both the mode and the source kind. Each controlled ID is looked up,
    // and IDs without a widget are skipped.
    const int sourceKind = static_cast<QComboBox*>(Control(IDC_SOURCE_KIND))->currentIndex();
    for (int i = 0; i < kModeControlledCount; ++i) {
        const int id = kModeControlledIds[i];
        if (QWidget* w = Control(id)) {
            w->setVisible(IsVisibleInMode(id, connectionMode_, sourceKind));
        }
    }
    // The row buttons are children of the list and follow it.
}

void CVelantiDeviceWinDlg::SetPeerControlsEnabled(bool enabled) {
    SetEnabled(IDC_HANGUP, enabled);
    SetEnabled(IDC_MESSAGE, enabled);
    SetEnabled(IDC_SEND, enabled);
}

void CVelantiDeviceWinDlg::SetEnabled(int id, bool enabled) {
    if (QWidget* w = Control(id)) {
        w->setEnabled(enabled);
    }
}

void CVelantiDeviceWinDlg::SetCaption(int id, const char* caption) {
    if (QWidget* w = Control(id)) {
        WriteWindowTextNarrow(w, caption);
    }
}

// Once a handler is set, it receives every message box text in place of the QMessageBox warning,
// with the context passed back unchanged.
void CVelantiDeviceWinDlg::SetMessageBoxHandler(MessageBoxHandler handler, void* context) {
    messageBoxHandler_ = handler;
    messageBoxContext_ = context;
}

// Fails on a non-zero result or a null handle. It shows the SDK's code in the message box (a
// result of -3 puts -3 into the text) and returns null, which is all callers check.
void* CVelantiDeviceWinDlg::CreateSdkInstance(const VelantiDeviceOptions& options,
                                              DeviceEventCallback callback, void* context) {
    void* instance = nullptr;
    const int result = Velanti_Device_CreateWithOptions(&instance, &options, callback, context);
    if (result != 0 || instance == nullptr) {
        const std::string text =
            "无法创建设备实例 (错误 " + std::to_string(result) + "), 请检查地址和设置";
        ShowMessageBox(text.c_str());
        return nullptr;
    }
    return instance;
}

void CVelantiDeviceWinDlg::ShowMessageBox(const char* text) {
    const QString message = QString::fromUtf8(text);
    if (messageBoxHandler_ != nullptr) {
        messageBoxHandler_(messageBoxContext_, message);
        return;
    }
    QMessageBox::warning(this, windowTitle(), message);
}

void CVelantiDeviceWinDlg::Repaint(QWidget* pane) {
    if (pane != nullptr) {
        pane->update();
    }
}

// Always inserts at the end of the document, whatever the user has selected, with the stamp and
// the text as two inserts. It then moves the pane's cursor there so the view follows the newest
// line.
void CVelantiDeviceWinDlg::AppendLog(const QByteArray& text) {
    auto* log = static_cast<QTextEdit*>(Control(IDC_LOG));
    // The time stamp is taken when the window handles the line, not when it was posted.
    char stamp[64] = {};
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    // localtime_r fills the caller's own struct instead of the shared buffer that localtime uses.
    localtime_r(&now, &local);
    std::strftime(stamp, sizeof(stamp), "[%Y-%m-%d %H:%M:%S] ", &local);
    QTextCursor cursor = log->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(WideFromNarrow(stamp, 32768));
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(WideFromNarrow(text.constData(), 32768));
    log->setTextCursor(cursor);
    log->ensureCursorVisible();
}

void CVelantiDeviceWinDlg::ShowStatus(const QByteArray& text) {
    QByteArray line("当前接入状态: ");
    line += text;
    // The prefix and the text together are cut to 127 bytes before they are written.
    if (line.size() > 127) {
        line.truncate(127);
    }
    WriteWindowTextNarrow(Control(IDC_STATUS), line.constData());
}

bool CVelantiDeviceWinDlg::event(QEvent* e) {
    const int type = static_cast<int>(e->type());
    // Every event type from WM_APPEND_LOG to WM_CALL_DEVICE is treated as a window message, so
    // these message IDs must form one range with those two at its ends. Such events never reach
    // QDialog::event.
    if (type >= WM_APPEND_LOG && type <= WM_CALL_DEVICE) {
        HandleWindowMessage(e);
        return true;
    }
    return QDialog::event(e);
}

void CVelantiDeviceWinDlg::HandleWindowMessage(QEvent* e) {
    auto* message = dynamic_cast<WindowMessageEvent*>(e);
    // An event in the range that is not a WindowMessageEvent is dropped. After teardown, every
    // message is dropped.
    if (message == nullptr || tornDown_ || IsStale(*message)) {
        return;
    }
    switch (message->Message()) {
    case WM_APPEND_LOG:
        AppendLog(message->Text());
        break;
    case WM_SHOW_STATUS:
        ShowStatus(message->Text());
        break;
    case WM_ADD_DEVICE_ROW:
        OnAddDeviceRow(message->Text());
        break;
    case WM_PEER_CLOSED:
        OnPeerClosed(message->Text());
        break;
    case WM_REFRESH_DEVICE_LIST:
        OnRefreshDeviceList();
        break;
    case WM_WHIP_SDP:
        OnWhipSdp(message->WParam() != 0, message->Text());
        break;
    case WM_PEER_STATE:
        OnPeerState(message->WParam() != 0, message->LParam() != 0);
        break;
    case WM_PEER_LINK_TYPE:
        OnPeerLinkType(static_cast<int>(message->LParam()));
        break;
    case WM_VERSION_INFO:
        OnVersionInfo(message->Text());
        break;
    case WM_CALL_DEVICE:
        OnCallDevice(message->Text());
        break;
    }
}

bool CVelantiDeviceWinDlg::IsStale(const WindowMessageEvent& message) const {
    // Posted by an instance that Stop has since released. Its log lines still tell what happened;
    // nothing else of it may act (rebuild rows, enable the peer controls, start a call).
    return message.Generation() != 0 && message.Generation() != shared_.generation.load() &&
           message.Message() != WM_APPEND_LOG;
}

void CVelantiDeviceWinDlg::OnVersionInfo(const QByteArray& body) {
    char local[128] = {};
    BuildVersionText(local, sizeof(local));
    std::string notice;
    // When ComposeVersionNotice returns false there is nothing to show and no dialog opens. The
    // dialog is modal, so its exec runs a nested event loop.
    if (!ComposeVersionNotice(body.constData(), local, &notice)) {
        return;
    }
    CDlgNewVersion dialog(notice, this);
    dialog.exec();
}

void CVelantiDeviceWinDlg::timerEvent(QTimerEvent* e) {
    if (e->timerId() == refreshTimer_) {
        // The timer posts a refresh message instead of refreshing directly, so the refresh passes
        // through HandleWindowMessage and its teardown and staleness checks.
        PostMessage(this, WM_REFRESH_DEVICE_LIST);
        return;
    }
    QDialog::timerEvent(e);
}

void CVelantiDeviceWinDlg::closeEvent(QCloseEvent* e) {
    EndCodecWait(); // a start command waiting for the codecs gives up
    // Works in two passes. The first close with a live session ignores the event, disables the
    // window and asks for the DELETE. The next close, from the reply callback or the timer, sees
    // closingAfterWhipDelete_ and goes through. Both callbacks call close(), so a close may be
    // asked for twice.
    if (!closingAfterWhipDelete_ && HasWhipSession(shared_)) {
        // The endpoint's session is ended before the HTTP client stops with the window. The window
        // does not block on it: it closes when the DELETE's reply came, or after kWhipDeleteMs.
        closingAfterWhipDelete_ = true;
        setEnabled(false);
        EndWhipSession(shared_, std::chrono::milliseconds(0), [this] { close(); });
        QTimer::singleShot(kWhipDeleteMs, this, [this] { close(); });
        e->ignore();
        return;
    }
    QDialog::closeEvent(e);
}

// Teardown runs before QDialog ends exec, so the SDK instances stop while the window still exists;
// the destructor's later call then does nothing.
void CVelantiDeviceWinDlg::done(int result) {
    EndCodecWait();
    TeardownWindow();
    QDialog::done(result);
}

// The order is required. The DELETE goes out before StopAll and before the fetch library is
// deinitialized. tornDown_ is set before media_->Shutdown, so any message handled from then on is
// dropped.
void CVelantiDeviceWinDlg::TeardownWindow() {
    if (tornDown_) {
        return;
    }
    EndCodecWait();
    // Only a window destroyed without being closed still has a session here (see closeEvent).
    EndWhipSession(shared_, std::chrono::milliseconds(kWhipDeleteMs)); // before the client stops
    StopAll();
    tornDown_ = true;
    media_->Shutdown(); // microphone library down, player stopped and closed
    if (fetchReady_) {
        libFetch_curl_Deinit(); // no reply callback runs after this
        fetchReady_ = false;
    }
}
