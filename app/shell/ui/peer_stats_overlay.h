// The remote pane's statistics box, off until asked for: the pane's context menu has a checkable
// "显示连接统计" entry, and F2 toggles it from anywhere in the window. While it is on, the call's
// figures (Velanti_Device_GetPeerStats of the instance that holds the call) are read once a second
// on the window thread and drawn over the pane; with no call connected the box is empty and not
// drawn.
#pragma once

#include <QObject>

class CDlgVideo;
class QAction;

namespace velanti::app {

class MediaPipeline;
struct ShellShared;

class PeerStatsOverlay : public QObject {
public:
    static constexpr int kRefreshMs = 1000;

    // window: where the F2 shortcut lives; pane: the remote pane it draws on.
    PeerStatsOverlay(QWidget* window, CDlgVideo* pane, ShellShared& shared, MediaPipeline& media);

    QAction* Toggle() const { return toggle_; }

protected:
    void timerEvent(QTimerEvent* event) override;

private:
    void OnToggled(bool on);
    void Refresh();

    CDlgVideo* pane_;
    ShellShared& shared_;
    MediaPipeline& media_;
    QAction* toggle_;
    int timer_ = 0;
};

} // namespace velanti::app
