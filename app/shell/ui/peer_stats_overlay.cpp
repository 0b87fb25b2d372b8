/*
 * Builds the F2 and context-menu toggle for the remote pane's statistics box, and while it is
 * checked polls the call's statistics on a window-thread timer. Turning it on refreshes at once
 * and starts a kRefreshMs timer; turning it off kills the timer and clears the pane's text. Each
 * refresh asks the SDK instances in a fixed order for the current call peer's figures and draws
 * the first answer.
 */
#include "peer_stats_overlay.h"

#include "core/device_event_bridge.h"
#include "core/peer_stats_text.h"
#include "media/media_pipeline.h"
#include "video_pane.h"

#include <QAction>
#include <QTimerEvent>

#include "velanti_open.h"

#include <string>

namespace velanti::app {

PeerStatsOverlay::PeerStatsOverlay(QWidget* window, CDlgVideo* pane, ShellShared& shared,
                                   MediaPipeline& media)
    : QObject(window), pane_(pane), shared_(shared), media_(media),
      toggle_(new QAction(QStringLiteral("显示连接统计"), window)) {
    toggle_->setCheckable(true);
    toggle_->setShortcut(Qt::Key_F2);
    toggle_->setShortcutContext(Qt::WindowShortcut);
    window->addAction(toggle_);
    pane_->addAction(toggle_);
    pane_->setContextMenuPolicy(Qt::ActionsContextMenu);
    connect(toggle_, &QAction::toggled, this, [this](bool on) { OnToggled(on); });
}

void PeerStatsOverlay::OnToggled(bool on) {
    if (on) {
        Refresh(); // figures at once, not a second later
        timer_ = startTimer(kRefreshMs);
        return;
    }
    killTimer(timer_);
    timer_ = 0;
    pane_->SetStatsText({});
}

void PeerStatsOverlay::timerEvent(QTimerEvent* event) {
    if (event->timerId() == timer_) {
        Refresh();
    }
}

void PeerStatsOverlay::Refresh() {
    const std::string peer = shared_.peers.CallPeer();
    QString text;
    if (!peer.empty()) {
        // The call is held by one of the instances; only that one knows the peer.
        for (SdkHandle which : {SdkHandle::Caller, SdkHandle::Platform, SdkHandle::LanClient,
                                SdkHandle::LanService}) {
            void* device = media_.Handle(which);
            VelantiPeerStats stats{};
            stats.size = sizeof stats;
            if (device != nullptr && Velanti_Device_GetPeerStats(static_cast<VelantiDevice>(device),
                                                                 peer.c_str(), &stats) == 0) {
                text = PeerStatsText(stats);
                break;
            }
        }
    }
    pane_->SetStatsText(text);
}

} // namespace velanti::app
