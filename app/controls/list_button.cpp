#include "list_button.h"

#include <QEnterEvent>
#include <QFontMetrics>
#include <QMouseEvent>
#include <QPainter>

namespace {

QFont MakeCaptionFont() {
    QFont font(QStringLiteral("Arial"));
    font.setStyleHint(QFont::SansSerif);
    font.setPixelSize(16);
    font.setWeight(QFont::Normal);
    return font;
}

// One-pixel 3-D rectangle along the inside of `r`: the top and left edges in `topLeft`, the
// right and bottom edges (drawn last, so they own the two far corners) in `bottomRight`.
void Draw3dRect(QPainter& painter, const QRect& r, const QColor& topLeft,
                const QColor& bottomRight) {
    const int x = r.x();
    const int y = r.y();
    const int w = r.width();
    const int h = r.height();
    painter.fillRect(x, y, w - 1, 1, topLeft);
    painter.fillRect(x, y, 1, h - 1, topLeft);
    painter.fillRect(x + w - 1, y, 1, h, bottomRight);
    painter.fillRect(x, y + h - 1, w, 1, bottomRight);
}

} // namespace

CListButton::CListButton(QWidget* parent) : QAbstractButton(parent), m_font(MakeCaptionFont()) {
    setCursor(Qt::PointingHandCursor);
    // Keyboard focus stays with the list: the button has nothing to do on a key press.
    setFocusPolicy(Qt::NoFocus);
}

void CListButton::SetCaption(const QString& caption) {
    m_strCaption = caption;
    setText(caption); // kept in step for accessibility and lookups by text
    update();
}

void CListButton::paintEvent(QPaintEvent*) {
    QPainter painter(this);
    const QRect r = rect();
    const bool pressed = isDown();
    if (pressed) {
        Draw3dRect(painter, r, kPressedTopLeft, kPressedBottomRight);
    } else if (m_bHover) {
        Draw3dRect(painter, r, kHover, kHover);
    } else {
        Draw3dRect(painter, r, kIdle, kIdle);
    }
    if (m_strCaption.isEmpty()) {
        return;
    }
    painter.setFont(m_font);
    painter.setPen(pressed ? Qt::white : Qt::black);
    const QFontMetrics metrics(m_font);
    const int x = r.x() + (r.width() - metrics.horizontalAdvance(m_strCaption)) / 2;
    const int y = r.y() + (r.height() - metrics.height()) / 2;
    painter.drawText(QPoint(x, y + metrics.ascent()), m_strCaption);
}

void CListButton::enterEvent(QEnterEvent* event) {
    SetHover(true);
    QAbstractButton::enterEvent(event);
}

void CListButton::leaveEvent(QEvent* event) {
    SetHover(false);
    QAbstractButton::leaveEvent(event);
}

// While a press on the button holds the mouse, moves arrive here even outside the button.
void CListButton::mouseMoveEvent(QMouseEvent* event) {
    SetHover(rect().contains(event->position().toPoint()));
    QAbstractButton::mouseMoveEvent(event);
}

void CListButton::SetHover(bool hover) {
    if (hover != m_bHover) {
        m_bHover = hover;
        update();
    }
}
