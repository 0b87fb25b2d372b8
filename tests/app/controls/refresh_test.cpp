// Refreshing the list in place: rounds of listed devices add and remove rows while the rows that
// stay keep their buttons, selection and scroll position, and a press names the device it hit.
#include "list_window.h"

#include "controls/device_list_refresh.h"

#include <QCoreApplication>
#include <QPointer>
#include <QScrollBar>

#include <gtest/gtest.h>

#include <vector>

namespace velanti::app::testing {
namespace {

using namespace std::chrono_literals;

const QString kCall = QStringLiteral("呼叫");
const QString kHangUp = QStringLiteral("挂断");

QStringList Ids(const CButtonListCtrl& list) {
    QStringList ids;
    for (int row = 0; row < list.RowCount(); ++row) {
        ids << list.RowId(row);
    }
    return ids;
}

void ExpectButtonsInTheirCells(const ListWindow& window) {
    QCoreApplication::sendPostedEvents(nullptr, QEvent::DeferredDelete);
    EXPECT_EQ(window.Viewport()->findChildren<CListButton*>().size(), window.list->RowCount());
    for (int row = 0; row < window.list->RowCount(); ++row) {
        SCOPED_TRACE(row);
        const QRect placed(window.Cell(row).topLeft() + QPoint(5, 7), QSize(112, 75));
        ASSERT_NE(window.list->RowButton(row), nullptr);
        EXPECT_EQ(window.list->RowButton(row)->geometry(), placed);
        EXPECT_EQ(window.list->RowButton(row)->Caption(), window.list->RowCaption(row));
    }
}

// A list of 8 devices in 250 pixels (it scrolls), scrolled to the end, with one row selected.
class RefreshedList {
public:
    RefreshedList() : window({260, 250}) {
        for (int i = 0; i < 8; ++i) {
            refresh.Listed(*window.list, Id(i), kCall);
        }
        scrolls = QTest::qWaitFor(
            [this] { return window.list->verticalScrollBar()->maximum() > 0; }, 5000);
        window.list->verticalScrollBar()->setValue(window.list->verticalScrollBar()->maximum());
        window.list->selectRow(6);
        for (int row = 0; row < window.list->RowCount(); ++row) {
            buttons.emplace_back(window.list->RowButton(row));
        }
    }
    static QString Id(int i) { return QStringLiteral("dev%1").arg(i); }
    // The refresh timer's next tick.
    void Refresh() {
        now += 5s;
        refresh.BeginRound(*window.list, now);
    }

    ListWindow window;
    DeviceListRefresh::Clock::time_point now = DeviceListRefresh::Clock::now();
    DeviceListRefresh refresh;
    std::vector<QPointer<CListButton>> buttons;
    bool scrolls = false;
};

TEST(DeviceListRefresh, ARoundWithTheSameDevicesChangesNothingButCaptions) {
    RefreshedList fixture;
    ASSERT_TRUE(fixture.window.shown);
    ASSERT_TRUE(fixture.scrolls);
    CButtonListCtrl& list = *fixture.window.list;
    const int scroll = list.verticalScrollBar()->value();
    const QStringList before = Ids(list);

    fixture.Refresh();
    // The platform's answer may list the devices in any order.
    for (int i = 7; i >= 0; --i) {
        EXPECT_EQ(fixture.refresh.Listed(list, RefreshedList::Id(i), i == 6 ? kHangUp : kCall), i);
    }
    fixture.Refresh();

    EXPECT_EQ(Ids(list), before);
    EXPECT_EQ(list.verticalScrollBar()->value(), scroll);
    EXPECT_EQ(list.selectionModel()->selectedRows().size(), 1);
    EXPECT_TRUE(list.selectionModel()->isRowSelected(6, {}));
    for (int row = 0; row < list.RowCount(); ++row) {
        EXPECT_EQ(list.RowButton(row), fixture.buttons[row].data()) << row;
    }
    EXPECT_EQ(list.RowCaption(6), kHangUp);
    ExpectButtonsInTheirCells(fixture.window);
}

TEST(DeviceListRefresh, DevicesMissingForARoundLeaveAndNewOnesAreAppended) {
    RefreshedList fixture;
    ASSERT_TRUE(fixture.window.shown);
    CButtonListCtrl& list = *fixture.window.list;

    fixture.Refresh();
    for (int i : {0, 2, 3, 4, 6, 7}) { // dev1 and dev5 went offline
        fixture.refresh.Listed(list, RefreshedList::Id(i), kCall);
    }
    fixture.refresh.Listed(list, QStringLiteral("dev8"), kCall);
    // The rows stay until the round is over: a press meanwhile still finds them.
    EXPECT_EQ(list.RowCount(), 9);
    fixture.Refresh();

    EXPECT_EQ(Ids(list), QStringList({"dev0", "dev2", "dev3", "dev4", "dev6", "dev7", "dev8"}));
    EXPECT_TRUE(fixture.buttons[1].isNull());
    EXPECT_TRUE(fixture.buttons[5].isNull());
    // The rows that stay keep their buttons, moved up with them, and the selection.
    const int kept[] = {0, 2, 3, 4, 6, 7};
    for (int row = 0; row < 6; ++row) {
        EXPECT_EQ(list.RowButton(row), fixture.buttons[kept[row]].data()) << row;
    }
    EXPECT_TRUE(list.selectionModel()->isRowSelected(4, {})); // dev6
    ExpectButtonsInTheirCells(fixture.window);

    // A round whose answer is empty: every row leaves when the next round begins.
    fixture.Refresh();
    EXPECT_EQ(list.RowCount(), 0);
    ExpectButtonsInTheirCells(fixture.window);
}

// A refresh right after another (the refresh button, or the login after a timed refresh) must
// not close a round whose answer is still on its way.
TEST(DeviceListRefresh, ARefreshSoonAfterAnotherJoinsItsRound) {
    RefreshedList fixture;
    ASSERT_TRUE(fixture.window.shown);
    CButtonListCtrl& list = *fixture.window.list;
    fixture.Refresh();
    fixture.refresh.BeginRound(list, fixture.now + DeviceListRefresh::kMinRound - 1ms);
    EXPECT_EQ(list.RowCount(), 8);
    fixture.refresh.Listed(list, RefreshedList::Id(3), kCall); // the answer, late
    fixture.refresh.BeginRound(list, fixture.now + DeviceListRefresh::kMinRound);
    EXPECT_EQ(Ids(list), QStringList({"dev3"}));
}

TEST(DeviceListRefresh, APressNamesTheDeviceOfThePressedRow) {
    RefreshedList fixture;
    ASSERT_TRUE(fixture.window.shown);
    CButtonListCtrl& list = *fixture.window.list;
    fixture.Refresh();
    fixture.refresh.Listed(list, RefreshedList::Id(7), kCall);
    fixture.Refresh(); // only dev7 is left, in row 0
    list.verticalScrollBar()->setValue(0);

    fixture.window.ClickViewport(fixture.window.Cell(0).topLeft() + QPoint(45, 45));
    ASSERT_EQ(fixture.window.calls.size(), 1u);
    EXPECT_EQ(fixture.window.calls[0].row, 0);
    EXPECT_EQ(fixture.window.calls[0].id, QByteArray("dev7"));
}

TEST(DeviceListRefresh, RemovingARowThatDoesNotExistDoesNothing) {
    ListWindow window({260, 320}, 2);
    ASSERT_TRUE(window.shown);
    for (int row : {-1, 2, 100}) {
        window.list->RemoveDeviceRow(row);
    }
    EXPECT_EQ(Ids(*window.list), QStringList({"dev0", "dev1"}));
    ExpectButtonsInTheirCells(window);
}

} // namespace
} // namespace velanti::app::testing
