// CDlgVideo: a video pane of the main window (local preview or remote video). The renderer draws
// into it from the video workers; erasing it is asking for a repaint after its renderer is gone.
#pragma once

#include "framepaint_pane.h"
#include "time_code_probe.h"

class CDlgVideo : public framepaint::PaneWidget {
    Q_OBJECT

public:
    explicit CDlgVideo(QWidget* parent = nullptr)
        : framepaint::PaneWidget(parent), probe_(TimeCodeProbe::FromEnvironment()) {}

protected:
    void paintEvent(QPaintEvent* event) override {
        framepaint::PaneWidget::paintEvent(event);
        if (probe_)
            probe_->AfterPaint(*this);
    }

private:
    std::unique_ptr<TimeCodeProbe> probe_; // glass-to-glass benchmark only
};
