// CDlgVideo: a video pane of the main window (local preview or remote video). The renderer draws
// into it from the video workers; erasing it is asking for a repaint after its renderer is gone.
#pragma once

#include "framepaint_pane.h"

class CDlgVideo : public framepaint::PaneWidget {
    Q_OBJECT

public:
    explicit CDlgVideo(QWidget* parent = nullptr) : framepaint::PaneWidget(parent) {}
};
