#include "key_filter.h"

#include <QKeyEvent>
#include <QWidget>

namespace velanti::app {

namespace {

// Dynamic properties, so the marks live and die with the widgets they are on.
constexpr char kKeepOpenProperty[] = "velantiKeepOpenOnEnterEscape";
constexpr char kTakesEnterProperty[] = "velantiTakesEnter";

bool IsEnter(int key) {
    return key == Qt::Key_Return || key == Qt::Key_Enter;
}

} // namespace

void EnterEscapeFilter::KeepOpenOnEnterEscape(QWidget* window) {
    if (window != nullptr) {
        window->setProperty(kKeepOpenProperty, true);
    }
}

void EnterEscapeFilter::TakesEnter(QWidget* widget) {
    if (widget != nullptr) {
        widget->setProperty(kTakesEnterProperty, true);
    }
}

bool EnterEscapeFilter::Discards(int key, const QObject* target) {
    if (!IsEnter(key) && key != Qt::Key_Escape) {
        return false;
    }
    // Key events reach the window system's window object first and are then sent on to the
    // focus widget; the decision is made there, where the widget is known.
    const auto* widget = qobject_cast<const QWidget*>(target);
    if (widget == nullptr || !widget->window()->property(kKeepOpenProperty).toBool()) {
        return false;
    }
    return !(IsEnter(key) && widget->property(kTakesEnterProperty).toBool());
}

bool EnterEscapeFilter::eventFilter(QObject* watched, QEvent* event) {
    if (event->type() == QEvent::KeyPress || event->type() == QEvent::ShortcutOverride) {
        if (Discards(static_cast<QKeyEvent*>(event)->key(), watched)) {
            return true;
        }
    }
    return QObject::eventFilter(watched, event);
}

} // namespace velanti::app
