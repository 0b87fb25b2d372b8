// What a person sees: the row button's border and caption in its idle, hover and pressed looks,
// and the rows' fill and frame.
#include "list_window.h"

#include <QImage>

#include <gtest/gtest.h>

namespace velanti::app::testing {
namespace {

struct Look {
    QColor topLeft;
    QColor bottomRight;
    bool whiteCaption;
};

// Border colours at the corners and edges, and the caption's colour, from a grab of the button
// alone. The button fills nothing; a grab puts the palette's window colour (neither black nor
// pure white) behind it, so only the caption's pixels count as black or white.
Look LookOf(CListButton* button) {
    const QImage image = button->grab().toImage().convertToFormat(QImage::Format_ARGB32);
    const int w = image.width();
    const int h = image.height();
    Look look{image.pixelColor(0, 0), image.pixelColor(w - 1, h - 1), false};
    EXPECT_EQ(image.pixelColor(w - 1, 0), look.bottomRight) << "top-right corner";
    EXPECT_EQ(image.pixelColor(0, h - 1), look.bottomRight) << "bottom-left corner";
    EXPECT_EQ(image.pixelColor(w / 2, 0), look.topLeft) << "top edge";
    EXPECT_EQ(image.pixelColor(0, h / 2), look.topLeft) << "left edge";
    int white = 0;
    int black = 0;
    for (int y = 1; y < h - 1; ++y) {
        for (int x = 1; x < w - 1; ++x) {
            const QColor c = image.pixelColor(x, y);
            white += c == QColor(Qt::white) ? 1 : 0;
            black += c.lightness() < 25 ? 1 : 0;
        }
    }
    EXPECT_GT(white + black, 0) << "no caption drawn";
    EXPECT_TRUE(white == 0 || black == 0) << "caption in two colours";
    look.whiteCaption = white > 0;
    return look;
}

TEST(DeviceListPainting, ButtonBorderAndCaptionShowItsState) {
    ListWindow window({260, 320}, 1);
    ASSERT_TRUE(window.shown);
    window.list->SetRowCaption(0, QStringLiteral("HELLO"));
    CListButton* button = window.list->RowButton(0);
    const QPoint cell = window.Cell(0).topLeft();
    const QPoint away = cell + QPoint(40, 120); // below the only row
    // Pressed and hover looks come from the mouse: a press on the part of the button that does
    // not call presses the button itself.
    const QPoint unclickable = cell + QPoint(105, 40);

    window.MoveTo(away);
    Look idle = LookOf(button);
    EXPECT_FALSE(button->IsHover());
    EXPECT_EQ(idle.topLeft, CListButton::kIdle);
    EXPECT_EQ(idle.bottomRight, CListButton::kIdle);
    EXPECT_FALSE(idle.whiteCaption);

    window.MoveTo(unclickable);
    ASSERT_TRUE(button->IsHover());
    Look hover = LookOf(button);
    EXPECT_EQ(hover.topLeft, CListButton::kHover);
    EXPECT_EQ(hover.bottomRight, CListButton::kHover);
    EXPECT_FALSE(hover.whiteCaption);

    const QPoint at = window.Viewport()->mapTo(&window, unclickable);
    QTest::mousePress(window.windowHandle(), Qt::LeftButton, {}, at);
    ASSERT_TRUE(button->isDown());
    Look pressed = LookOf(button);
    EXPECT_EQ(pressed.topLeft, CListButton::kPressedTopLeft);
    EXPECT_EQ(pressed.bottomRight, CListButton::kPressedBottomRight);
    EXPECT_TRUE(pressed.whiteCaption);
    QTest::mouseRelease(window.windowHandle(), Qt::LeftButton, {}, at);

    window.MoveTo(away);
    EXPECT_FALSE(button->IsHover());
    EXPECT_EQ(LookOf(button).topLeft, CListButton::kIdle);
    EXPECT_TRUE(window.calls.empty());
}

TEST(DeviceListPainting, RowsAreFilledBySelectionAndFramedInBlack) {
    ListWindow window({260, 320}, 3);
    ASSERT_TRUE(window.shown);
    window.list->selectRow(1);
    const QImage image = window.Viewport()->grab().toImage();
    const QPalette& palette = window.list->palette();
    const int firstColumnEnd = window.list->columnWidth(0);
    for (int row = 0; row < 3; ++row) {
        SCOPED_TRACE(row);
        const int top = window.list->rowViewportPosition(row);
        const int height = window.list->rowHeight(row);
        const QColor fill =
            palette.color(QPalette::Active, row == 1 ? QPalette::Highlight : QPalette::Base);
        // Right end of the first column (past the short ID) and left of the button.
        EXPECT_EQ(image.pixelColor(firstColumnEnd - 8, top + height / 2), fill);
        EXPECT_EQ(image.pixelColor(firstColumnEnd + 2, top + height / 2), fill);
        // The frame: top edge, bottom edge (inside the grid line) and left edge.
        EXPECT_EQ(image.pixelColor(firstColumnEnd / 2, top), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(firstColumnEnd / 2, top + height - 2), QColor(Qt::black));
        EXPECT_EQ(image.pixelColor(0, top + height / 2), QColor(Qt::black));
    }
}

} // namespace
} // namespace velanti::app::testing
