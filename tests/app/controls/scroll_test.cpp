// Scrolling either way takes every button along with its cell, and a press after scrolling calls
// the row that is now under the mouse.
#include "list_window.h"

#include <QScrollBar>

#include <gtest/gtest.h>

namespace velanti::app::testing {
namespace {

void ExpectButtonsInTheirCells(const ListWindow& window) {
    for (int row = 0; row < window.list->RowCount(); ++row) {
        SCOPED_TRACE(row);
        const QRect placed(window.Cell(row).topLeft() + QPoint(5, 7), QSize(112, 75));
        EXPECT_EQ(window.list->RowButton(row)->geometry(), placed);
    }
}

TEST(DeviceListScroll, ButtonsFollowTheirCells) {
    enum class Direction { Vertical, Horizontal };
    struct Case {
        const char* what;
        Direction direction;
        double position; // fraction of the scroll range
    };
    const Case cases[] = {
        {"down a little", Direction::Vertical, 0.3},
        {"down to the end", Direction::Vertical, 1.0},
        {"right a little", Direction::Horizontal, 0.3},
        {"right to the end", Direction::Horizontal, 1.0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.what);
        ListWindow window({260, 250}, 8);
        ASSERT_TRUE(window.shown);
        window.list->setColumnWidth(0, 400); // wider than the list: it scrolls sideways too
        QScrollBar* bar = c.direction == Direction::Vertical ? window.list->verticalScrollBar()
                                                             : window.list->horizontalScrollBar();
        // The scroll range follows the column width once the view has laid itself out again.
        ASSERT_TRUE(QTest::qWaitFor([bar] { return bar->maximum() > 0; }, 5000));
        bar->setValue(static_cast<int>(bar->maximum() * c.position));
        ExpectButtonsInTheirCells(window);
        bar->setValue(0);
        ExpectButtonsInTheirCells(window);
    }
}

TEST(DeviceListScroll, PressAfterScrollingCallsTheRowUnderTheMouse) {
    ListWindow window({260, 250}, 8);
    ASSERT_TRUE(window.shown);
    window.list->verticalScrollBar()->setValue(window.list->verticalScrollBar()->maximum());
    const int last = window.list->RowCount() - 1;
    const QRect cell = window.Cell(last);
    ASSERT_TRUE(window.Viewport()->rect().contains(cell.topLeft() + QPoint(45, 45)));
    window.ClickViewport(cell.topLeft() + QPoint(45, 45));
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].row, last);
}

} // namespace
} // namespace velanti::app::testing
