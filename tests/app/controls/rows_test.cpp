// Rows and their buttons over the list's life: captions, replacing a row's button, clearing,
// and rows that do not exist.
#include "list_window.h"

#include <QCoreApplication>
#include <QPointer>

#include <gtest/gtest.h>

namespace velanti::app::testing {
namespace {

// Buttons queued for deletion with deleteLater stay children of the viewport until their
// DeferredDelete event runs; flushing those events first makes the count show only live buttons.
int ButtonCount(const ListWindow& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    return static_cast<int>(window.Viewport()->findChildren<CListButton*>().size());
}

// Row 0's second column is empty, so its button shows the prompt while RowCaption still returns
// the empty string; the prompt is never stored as the caption.
TEST(DeviceListRows, ButtonShowsTheSecondColumnOrAPromptWhenItIsEmpty) {
    ListWindow window;
    ASSERT_TRUE(window.shown);
    window.list->AddDeviceRow(QStringLiteral("A1"), QString());
    window.list->AddDeviceRow(QStringLiteral("B2"), QStringLiteral("挂断"));

    EXPECT_EQ(window.list->RowId(0), QStringLiteral("A1"));
    EXPECT_EQ(window.list->RowCaption(0), QString());
    EXPECT_EQ(window.list->RowButton(0)->Caption(), QStringLiteral("点击"));
    EXPECT_EQ(window.list->RowButton(1)->Caption(), QStringLiteral("挂断"));

    // Setting the caption changes the live button as well, without creating a new one.
    window.list->SetRowCaption(0, QStringLiteral("呼叫"));
    EXPECT_EQ(window.list->RowCaption(0), QStringLiteral("呼叫"));
    EXPECT_EQ(window.list->RowButton(0)->Caption(), QStringLiteral("呼叫"));
}

TEST(DeviceListRows, RecreatingARowsButtonReplacesIt) {
    ListWindow window({260, 320}, 3);
    ASSERT_TRUE(window.shown);
    // QPointer becomes null once its object is destroyed, so old.isNull() below shows the old
    // button was deleted, not just detached.
    QPointer<CListButton> old = window.list->RowButton(1);
    // The caption is set before recreating, so the check on fresh shows the new button takes its
    // caption from the row.
    window.list->SetRowCaption(1, QStringLiteral("挂断"));

    CListButton* fresh = window.list->CreateRowButton(1);
    ASSERT_NE(fresh, nullptr);
    EXPECT_TRUE(old.isNull());
    EXPECT_EQ(window.list->RowButton(1), fresh);
    EXPECT_EQ(fresh->Caption(), QStringLiteral("挂断"));
    // Still three buttons: the replacement takes the old one's place instead of being added beside
    // it.
    EXPECT_EQ(ButtonCount(window), 3);
    // A new button starts on the clickable part until the owner places it.
    EXPECT_EQ(fresh->geometry(), window.list->HitRect(1));
    // Placing moves the button to the cell's top-left plus (5, 7) with size 112x75, the same
    // geometry the scroll tests expect.
    window.list->RepositionRowButton(1);
    EXPECT_EQ(fresh->geometry(), QRect(window.Cell(1).topLeft() + QPoint(5, 7), QSize(112, 75)));
}

TEST(DeviceListRows, ClearRemovesRowsAndButtonsAndTheListFillsAgain) {
    ListWindow window({260, 320}, 3);
    ASSERT_TRUE(window.shown);
    // Kept to confirm that Clear destroys the buttons as well as the rows.
    QPointer<CListButton> first = window.list->RowButton(0);

    window.list->Clear();
    EXPECT_EQ(window.list->RowCount(), 0);
    EXPECT_EQ(window.list->RowButton(0), nullptr);
    EXPECT_TRUE(first.isNull());
    EXPECT_EQ(ButtonCount(window), 0);
    EXPECT_EQ(window.list->columnCount(), 2); // the columns stay

    // AddDeviceRow returns the new row's index; 0 here shows numbering starts again after Clear.
    EXPECT_EQ(window.list->AddDeviceRow(QStringLiteral("C3"), QStringLiteral("呼叫")), 0);
    EXPECT_EQ(ButtonCount(window), 1);
    // (45, 45) from the cell's corner falls on the new button; exactly one call for row 0 shows
    // the refilled row is wired to the click handler.
    window.ClickViewport(window.Cell(0).topLeft() + QPoint(45, 45));
    ASSERT_EQ(window.calls.size(), 1u);
    EXPECT_EQ(window.calls[0].row, 0);
}

TEST(DeviceListRows, RowsThatDoNotExistAreLeftAlone) {
    ListWindow window({260, 320}, 2);
    ASSERT_TRUE(window.shown);
    // -1 is below the first row, 2 is one past the last of the two rows, and 7 is far beyond;
    // getters return empty values or null and setters must change nothing.
    for (const int row : {-1, 2, 7}) {
        SCOPED_TRACE(row);
        EXPECT_EQ(window.list->RowId(row), QString());
        EXPECT_EQ(window.list->RowCaption(row), QString());
        EXPECT_EQ(window.list->CreateRowButton(row), nullptr);
        EXPECT_TRUE(window.list->HitRect(row).isEmpty());
        window.list->SetRowCaption(row, QStringLiteral("挂断"));
        window.list->RepositionRowButton(row);
    }
    // Nothing the loop did reached the real rows: row 1 keeps the caption the window gave it.
    EXPECT_EQ(window.list->RowCount(), 2);
    EXPECT_EQ(ButtonCount(window), 2);
    EXPECT_EQ(window.list->RowButton(1)->Caption(), QStringLiteral("呼叫"));
}

// Rows taken away behind the list's back (not through Clear) leave buttons without a cell: they
// are hidden rather than left floating over other rows, and never take clicks.
TEST(DeviceListRows, ButtonOfARemovedRowIsHidden) {
    ListWindow window({260, 320}, 3);
    ASSERT_TRUE(window.shown);
    // removeRow bypasses Clear, so the list still holds row 2's button, which RowButton(2)
    // returns; repositioning must hide it since it has no cell left.
    window.list->removeRow(2);
    window.list->RepositionAllButtons();
    EXPECT_FALSE(window.list->RowButton(2)->isVisible());
    EXPECT_TRUE(window.list->RowButton(1)->isVisible());
}

} // namespace
} // namespace velanti::app::testing
