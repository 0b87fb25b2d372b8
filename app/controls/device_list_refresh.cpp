/*
 * Applies the refresh rounds to the list: BeginRound removes the rows whose IDs the ending round
 * never listed and opens a new round; Listed records an ID and then updates, finds or appends its
 * row.
 */
#include "controls/device_list_refresh.h"

#include "controls/button_list_ctrl.h"

namespace velanti::app {

void DeviceListRefresh::BeginRound(CButtonListCtrl& list, Clock::time_point now) {
    // The first call always goes ahead, since no round has begun yet.
    if (roundBegan_ && now - *roundBegan_ < kMinRound) {
        return;
    }
    // From the bottom up, so the rows still to be looked at keep their indices.
    for (int row = list.RowCount() - 1; row >= 0; --row) {
        if (!listed_.contains(list.RowId(row))) {
            list.RemoveDeviceRow(row);
        }
    }
    listed_.clear();
    roundBegan_ = now;
}

int DeviceListRefresh::Listed(CButtonListCtrl& list, const QString& id, const QString& caption) {
    listed_.insert(id);
    for (int row = 0; row < list.RowCount(); ++row) {
        if (list.RowId(row) == id) {
            if (list.RowCaption(row) != caption) {
                list.SetRowCaption(row, caption);
            }
            return row;
        }
    }
    return list.AddDeviceRow(id, caption);
}

} // namespace velanti::app
