// Where rows and their buttons go: row height, the placed button and its clickable part, for
// the usual column width and for columns too narrow to hold a whole button.
#include "list_window.h"

#include <gtest/gtest.h>

namespace velanti::app::testing {
namespace {

// Rectangles relative to the row's second cell.
QRect Relative(const QRect& r, const QRect& cell) {
    return r.translated(-cell.topLeft());
}

TEST(DeviceListGeometry, EveryRowIsNinetyPixelsWithItsButtonInsideTheSecondCell) {
    ListWindow window({260, 320}, 3);
    ASSERT_TRUE(window.shown);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        EXPECT_EQ(window.list->rowHeight(row), 90);
        const QRect cell = window.Cell(row);
        CListButton* button = window.list->RowButton(row);
        ASSERT_NE(button, nullptr);
        EXPECT_TRUE(button->isVisible());
        // A 112 x 75 button of which only the left 80 pixels, over the full 80-pixel clickable
        // height, take clicks.
        EXPECT_EQ(Relative(button->geometry(), cell), QRect(5, 7, 112, 75));
        EXPECT_EQ(Relative(window.list->HitRect(row), cell), QRect(5, 5, 80, 80));
    }
}

TEST(DeviceListGeometry, ButtonsFollowTheWidthOfTheSecondColumn) {
    struct Case {
        int columnWidth;
        QRect placed; // relative to the cell; empty: the button is hidden
        QRect hit;    // relative to the cell; empty: nothing takes clicks
    };
    const Case cases[] = {
        {120, {5, 7, 112, 75}, {5, 5, 80, 80}},
        {200, {5, 7, 192, 75}, {5, 5, 80, 80}}, // clickable width stays at 80
        {60, {5, 7, 52, 75}, {5, 5, 50, 80}},   // clickable part stops a margin before the edge
        {10, {5, 7, 2, 75}, {}},                // no room left between the margins
        {8, {}, {}},                            // not even a sliver of a button
    };
    ListWindow window({300, 320}, 2);
    ASSERT_TRUE(window.shown);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.columnWidth);
        window.list->setColumnWidth(1, c.columnWidth); // the list places its buttons again
        const QRect cell = window.Cell(1);
        CListButton* button = window.list->RowButton(1);
        ASSERT_NE(button, nullptr);
        if (c.placed.isEmpty()) {
            EXPECT_FALSE(button->isVisible());
        } else {
            EXPECT_TRUE(button->isVisible());
            EXPECT_EQ(Relative(button->geometry(), cell), c.placed);
        }
        const QRect hit = window.list->HitRect(1);
        if (c.hit.isEmpty()) {
            EXPECT_TRUE(hit.isEmpty());
            // A degenerate rectangle must not take clicks anywhere near the button.
            EXPECT_EQ(window.list->RowAtHitPoint(cell.topLeft() + QPoint(5, 45)), -1);
        } else {
            EXPECT_EQ(Relative(hit, cell), c.hit);
        }
    }
}

TEST(DeviceListGeometry, FirstColumnTakesTheRestOfTheWidth) {
    struct Case {
        int listWidth;
        int firstColumn;
    };
    const Case cases[] = {{260, 136}, {500, 376}, {100, 0}};
    for (const Case& c : cases) {
        SCOPED_TRACE(c.listWidth);
        ListWindow window({c.listWidth, 200}, 1);
        ASSERT_TRUE(window.shown);
        window.list->FitFirstColumn();
        EXPECT_EQ(window.list->columnWidth(0), c.firstColumn);
        EXPECT_EQ(window.list->columnWidth(1), 120);
        EXPECT_EQ(window.list->RowButton(0)->geometry().topLeft(),
                  window.Cell(0).topLeft() + QPoint(5, 7));
    }
}

} // namespace
} // namespace velanti::app::testing
