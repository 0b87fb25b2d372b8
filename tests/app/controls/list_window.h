// A shown top-level window holding one device list, standing in for the main window: it records
// every WM_CALL_DEVICE it receives and drives the mouse through the window system layer, so
// presses reach whichever widget lies under the point, as a real click would.
#pragma once

#include "common/window_message.h"
#include "controls/button_list_ctrl.h"
#include "controls/list_button.h"

#include <QTest>
#include <QWidget>

#include <cstdint>
#include <functional>
#include <vector>

namespace velanti::app::testing {

struct CallMessage {
    intptr_t row;
    intptr_t list;
    QByteArray id;
};

class ListWindow : public QWidget {
public:
    // A list of `listSize` pixels at (10, 10), columns set up, with `rows` devices "dev<i>".
    explicit ListWindow(QSize listSize = {260, 320}, int rows = 0) {
        resize(listSize.width() + 20, listSize.height() + 20);
        list = new CButtonListCtrl(this);
        list->setGeometry(10, 10, listSize.width(), listSize.height());
        list->SetColumns();
        for (int row = 0; row < rows; ++row) {
            list->AddDeviceRow(QStringLiteral("dev%1").arg(row), QStringLiteral("呼叫"));
        }
        show();
        shown = QTest::qWaitForWindowExposed(this);
    }

    QWidget* Viewport() const { return list->viewport(); }

    // Left (or `button`) press and release at a point given in viewport coordinates.
    void ClickViewport(QPoint viewportPoint, Qt::MouseButton button = Qt::LeftButton) {
        const QPoint at = Viewport()->mapTo(this, viewportPoint);
        QTest::mousePress(windowHandle(), button, {}, at);
        QTest::mouseRelease(windowHandle(), button, {}, at);
    }

    void DoubleClickViewport(QPoint viewportPoint) {
        QTest::mouseDClick(windowHandle(), Qt::LeftButton, {},
                           Viewport()->mapTo(this, viewportPoint));
    }

    void MoveTo(QPoint viewportPoint) {
        QTest::mouseMove(windowHandle(), Viewport()->mapTo(this, viewportPoint));
    }

    // The second cell of `row` in viewport coordinates, as the list lays it out.
    QRect Cell(int row) const {
        return {list->columnViewportPosition(1), list->rowViewportPosition(row),
                list->columnWidth(1), list->rowHeight(row)};
    }

    CButtonListCtrl* list = nullptr;
    bool shown = false;
    std::vector<CallMessage> calls;
    // Runs inside the WM_CALL_DEVICE delivery, after recording, as the main window's handler does.
    std::function<void(int row)> onCall;

protected:
    bool event(QEvent* event) override {
        if (event->type() == static_cast<QEvent::Type>(WM_CALL_DEVICE)) {
            const auto* message = static_cast<WindowMessageEvent*>(event);
            calls.push_back({message->WParam(), message->LParam(), message->Text()});
            if (onCall) {
                onCall(static_cast<int>(message->WParam()));
            }
            return true;
        }
        return QWidget::event(event);
    }
};

inline intptr_t Handle(const CButtonListCtrl* list) {
    return reinterpret_cast<intptr_t>(list);
}

} // namespace velanti::app::testing
