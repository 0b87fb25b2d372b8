// Presses on a row: inside its clickable rectangle they become exactly one WM_CALL_DEVICE to the
// owner and go no further; anywhere else they reach the widget under the mouse and send nothing.
#include "list_window.h"

#include <QCoreApplication>
#include <QItemSelectionModel>
#include <QPointer>

#include <gtest/gtest.h>

#include <functional>
#include <vector>

namespace velanti::app::testing {
namespace {

// Counts how often each row's button went down, i.e. saw a press itself.
struct PressCounter {
    explicit PressCounter(CButtonListCtrl* list) {
        for (int row = 0; row < list->RowCount(); ++row) {
            QObject::connect(list->RowButton(row), &QAbstractButton::pressed,
                             [this] { ++presses; });
        }
    }
    int presses = 0;
};

TEST(DeviceListPress, OnlyLeftPressesInsideTheClickableRectangleCall) {
    struct Case {
        const char* where;
        QPoint inCell; // relative to the second cell of the row
        Qt::MouseButton button;
        bool calls;
    };
    // Clickable part: (5, 5)-(85, 85); button: (5, 7)-(117, 82).
    const Case cases[] = {
        {"button, clickable part", {45, 45}, Qt::LeftButton, true},
        {"list above the button, inside the clickable part", {40, 6}, Qt::LeftButton, true},
        {"list below the button, inside the clickable part", {40, 83}, Qt::LeftButton, true},
        {"button, right of the clickable part", {100, 45}, Qt::LeftButton, false},
        {"list below the clickable part", {40, 87}, Qt::LeftButton, false},
        {"first column", {-50, 45}, Qt::LeftButton, false},
        {"button, clickable part, right button", {45, 45}, Qt::RightButton, false},
    };
    for (const int row : {0, 2}) {
        for (const Case& c : cases) {
            SCOPED_TRACE(::testing::Message() << "row " << row << ": " << c.where);
            ListWindow window({260, 320}, 3);
            ASSERT_TRUE(window.shown);
            PressCounter counter(window.list);
            window.ClickViewport(window.Cell(row).topLeft() + c.inCell, c.button);
            if (c.calls) {
                ASSERT_EQ(window.calls.size(), 1u);
                EXPECT_EQ(window.calls[0].row, row);
                EXPECT_EQ(window.calls[0].list, Handle(window.list));
                // Consumed: the button never went down and the row was not selected.
                EXPECT_EQ(counter.presses, 0);
                EXPECT_FALSE(window.list->selectionModel()->hasSelection());
            } else {
                EXPECT_TRUE(window.calls.empty());
            }
        }
    }
}

TEST(DeviceListPress, PressOutsideTheClickablePartReachesTheButtonAndDoesNothingElse) {
    ListWindow window({260, 320}, 2);
    ASSERT_TRUE(window.shown);
    PressCounter counter(window.list);
    window.ClickViewport(window.Cell(1).topLeft() + QPoint(110, 40));
    EXPECT_EQ(counter.presses, 1);
    EXPECT_TRUE(window.calls.empty());
}

TEST(DeviceListPress, DoubleClickCallsOnce) {
    ListWindow window({260, 320}, 2);
    ASSERT_TRUE(window.shown);
    PressCounter counter(window.list);
    window.DoubleClickViewport(window.Cell(1).topLeft() + QPoint(45, 45));
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].row, 1);
    EXPECT_EQ(counter.presses, 0);
}

TEST(DeviceListPress, MessageGoesToTheOwnerSetByTheWindow) {
    class Owner : public QObject {
    public:
        bool event(QEvent* event) override {
            if (event->type() == static_cast<QEvent::Type>(WM_CALL_DEVICE)) {
                rows.push_back(static_cast<WindowMessageEvent*>(event)->WParam());
                return true;
            }
            return QObject::event(event);
        }
        std::vector<intptr_t> rows;
    } owner;
    ListWindow window({260, 320}, 2);
    ASSERT_TRUE(window.shown);
    window.list->SetOwner(&owner);
    window.ClickViewport(window.Cell(0).topLeft() + QPoint(45, 45));
    EXPECT_EQ(owner.rows, std::vector<intptr_t>{0});
    EXPECT_TRUE(window.calls.empty());
}

// The window's handler may rebuild the list while the press is still being delivered to the
// button it arrived on; nothing may touch the destroyed button afterwards.
TEST(DeviceListPress, OwnerMayReplaceButtonsWhileHandlingTheCall) {
    struct Case {
        const char* what;
        std::function<void(CButtonListCtrl*, int row)> handler;
        int rowsAfter;
    };
    const Case cases[] = {
        {"clear the list", [](CButtonListCtrl* list, int) { list->Clear(); }, 0},
        {"recreate the row's button",
         [](CButtonListCtrl* list, int row) {
             list->SetRowCaption(row, QStringLiteral("挂断"));
             list->CreateRowButton(row);
             list->RepositionRowButton(row);
         },
         2},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWindow window({260, 320}, 2);
        ASSERT_TRUE(window.shown);
        QPointer<CListButton> pressed = window.list->RowButton(1);
        window.onCall = [&](int row) { c.handler(window.list, row); };
        window.ClickViewport(window.Cell(1).topLeft() + QPoint(45, 45));
        ASSERT_EQ(window.calls.size(), 1u);
        EXPECT_EQ(window.list->RowCount(), c.rowsAfter);
        QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
        EXPECT_TRUE(pressed.isNull());
        EXPECT_EQ(window.Viewport()->findChildren<CListButton*>().size(), c.rowsAfter);
        // The list keeps working: the next press calls again.
        if (c.rowsAfter > 0) {
            window.ClickViewport(window.Cell(1).topLeft() + QPoint(45, 45));
            EXPECT_EQ(window.calls.size(), 2u);
        }
    }
}

} // namespace
} // namespace velanti::app::testing
