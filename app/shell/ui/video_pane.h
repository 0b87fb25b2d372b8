// CDlgVideo: a video pane of the main window (local preview or remote video). The renderer draws
// into it from the video workers; erasing it is asking for a repaint after its renderer is gone.
#pragma once

#include "framepaint_pane.h"
#include "time_code_probe.h"

#include <QPainter>
#include <QString>

class CDlgVideo : public framepaint::PaneWidget {
    Q_OBJECT

public:
    explicit CDlgVideo(QWidget* parent = nullptr)
        : framepaint::PaneWidget(parent), probe_(TimeCodeProbe::FromEnvironment()) {}

    // Lines drawn in a box over the picture's top left, below its status line; empty: no box.
    void SetStatsText(const QString& text) {
        if (text != statsText_) {
            statsText_ = text;
            update();
        }
    }
    const QString& StatsText() const { return statsText_; }
    // The box's colour, for tests that look for it in the painted pane.
    static constexpr QRgb kStatsBoxColor = 0x202830;
    static constexpr QPoint kStatsBoxOrigin{8, 48};

protected:
    void paintEvent(QPaintEvent* event) override {
        framepaint::PaneWidget::paintEvent(event);
        // The probe reads the picture's own time code row, so it looks before the box is drawn.
        if (probe_)
            probe_->AfterPaint(*this);
        if (!statsText_.isEmpty())
            PaintStats();
    }

private:
    void PaintStats() {
        QPainter painter(this);
        QFont font = painter.font();
        font.setPixelSize(13);
        painter.setFont(font);
        const QFontMetrics metrics(font);
        const QRect text = metrics.boundingRect(QRect(kStatsBoxOrigin, QSize(width(), height())),
                                                Qt::AlignLeft | Qt::AlignTop, statsText_);
        const QRect box = text.adjusted(-6, -4, 6, 4);
        painter.fillRect(box, QColor(kStatsBoxColor));
        painter.setPen(QColor(0xFFFF00));
        painter.drawText(text, Qt::AlignLeft | Qt::AlignTop, statsText_);
    }

    QString statsText_;
    std::unique_ptr<TimeCodeProbe> probe_; // glass-to-glass benchmark only
};
