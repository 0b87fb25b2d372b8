#include "framepaint_pane.h"

#include "overlay.h"
#include "pane_mailbox.h"
#include "pane_registry.h"

#include <QPainter>
#include <QTransform>

namespace framepaint {

PaneWidget::PaneWidget(QWidget* parent)
    : QWidget(parent), mailbox_(std::make_shared<detail::PaneMailbox>(this)),
      fonts_(std::make_unique<detail::OverlayFontCache>()) {
    // Every paint covers every pixel; Qt need not erase first.
    setAttribute(Qt::WA_OpaquePaintEvent);
    RecordClientRect();
    detail::RegisterPane(Handle(), mailbox_);
}

PaneWidget::~PaneWidget() {
    detail::UnregisterPane(Handle());
    mailbox_->DetachPane();
}

QSize PaneWidget::PictureSize() const {
    return mailbox_->PictureSize();
}

void PaneWidget::paintEvent(QPaintEvent*) {
    const detail::Presentation shown = mailbox_->Snapshot();
    QPainter painter(this);
    if (shown.picture.isNull()) {
        painter.fillRect(rect(), Qt::black);
        return;
    }
    const QRect target = shown.target.value_or(rect());
    if (!target.contains(rect()))
        painter.fillRect(rect(), Qt::black);
    // Nearest-pixel scaling: four times cheaper than smoothing and sharp enough for video.
    painter.drawImage(target, shown.picture, shown.source);

    if (!shown.overlay.text.isEmpty()) {
        // The overlay lives in picture pixels: map the shown part of the picture onto the target.
        const QRectF source(shown.source);
        QTransform toPane;
        toPane.translate(target.x(), target.y());
        toPane.scale(target.width() / source.width(), target.height() / source.height());
        toPane.translate(-source.x(), -source.y());
        painter.setClipRect(target);
        painter.setTransform(toPane);
        detail::PaintOverlay(painter, shown.overlay, fonts_->Get(shown.font));
    }
    paintedPictures_.fetch_add(1, std::memory_order_relaxed);
}

void PaneWidget::resizeEvent(QResizeEvent* event) {
    RecordClientRect();
    QWidget::resizeEvent(event);
}

void PaneWidget::showEvent(QShowEvent* event) {
    RecordClientRect();
    QWidget::showEvent(event);
}

void PaneWidget::RecordClientRect() {
    mailbox_->SetClientRect(rect());
}

} // namespace framepaint
