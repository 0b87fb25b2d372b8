// CListButton: the push button drawn in a device-list row. Flat look: a one-pixel 3-D border on a
// transparent background and a centred caption; the border shows whether the button is pressed,
// hovered or idle. Clicks on it are handled by the list that owns it (CButtonListCtrl), not by
// the button, so it has no command of its own.
#pragma once

#include <QAbstractButton>
#include <QColor>
#include <QFont>
#include <QString>

class CListButton : public QAbstractButton {
    Q_OBJECT

public:
    // Border colours: top-left and bottom-right edge of the 3-D rectangle.
    static constexpr QColor kPressedTopLeft{0, 90, 180};
    static constexpr QColor kPressedBottomRight{0, 150, 255};
    static constexpr QColor kHover{0, 120, 215};
    static constexpr QColor kIdle{200, 200, 200};

    explicit CListButton(QWidget* parent = nullptr);

    // The caption drawn on the button. Setting it repaints the button; an empty caption leaves
    // only the border.
    const QString& Caption() const { return m_strCaption; }
    void SetCaption(const QString& caption);

    bool IsHover() const { return m_bHover; }
    // The font the caption is drawn in (Arial, 16 pixels), independent of the widget's font().
    const QFont& CaptionFont() const { return m_font; }

protected:
    void paintEvent(QPaintEvent* event) override;
    void enterEvent(QEnterEvent* event) override;
    void leaveEvent(QEvent* event) override;
    void mouseMoveEvent(QMouseEvent* event) override;

private:
    void SetHover(bool hover);

    QString m_strCaption;
    bool m_bHover = false;
    QFont m_font;
};
