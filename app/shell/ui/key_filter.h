// Enter and Escape never close the main window: the key filter, installed on the application,
// discards both keys when they are aimed at a window marked with KeepOpenOnEnterEscape or at any
// widget inside it. A widget marked with TakesEnter inside such a window still gets Enter (the
// chat field sends with it). Every other window works as usual: message boxes and dialogs take
// Enter and Escape, and an open combo box list (a window of its own) takes its choice with Enter.
#pragma once

#include <QObject>

class QWidget;

namespace velanti::app {

class EnterEscapeFilter : public QObject {
public:
    using QObject::QObject;

    // Marks `window` (a top-level widget): Enter and Escape aimed at it or inside it are dropped.
    static void KeepOpenOnEnterEscape(QWidget* window);
    // Marks `widget` inside such a window as one that acts on Enter.
    static void TakesEnter(QWidget* widget);

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;

private:
    // Whether a key press of `key` aimed at `target` is dropped.
    static bool Discards(int key, const QObject* target);
};

} // namespace velanti::app
