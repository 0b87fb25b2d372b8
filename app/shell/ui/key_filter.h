// Enter and Escape never close a window of the program: the key filter discards them before any
// widget sees them (the main window and the new-version notice close only with their close box).
#pragma once

#include <QObject>

namespace velanti::app {

class EnterEscapeFilter : public QObject {
public:
    using QObject::QObject;

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
};

} // namespace velanti::app
