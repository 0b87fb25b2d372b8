// DeviceListRefresh: keeps the device list up to date in place. The platform answers a request
// for the online devices with one event per device and no end mark, so a refresh cannot clear the
// list and refill it without the list blinking, losing its scroll position and selection, and
// offering no row to a press until the answer arrives. Instead each refresh starts a round:
// a device listed during the round keeps its row (caption updated) or gets a new row at the end,
// and the rows of devices not listed during a round are removed when the next round begins.
// A device that goes offline therefore leaves the list at the second refresh after it went, and
// the rows that stay keep their buttons, their selection and their place.
//
// A refresh asked for less than kMinRound after the current round began (the refresh button or
// the login right after a timed refresh) joins that round instead: its answer may still be on
// its way, and closing the round would drop every row it has not yet confirmed.
//
// Runs on the window thread, as the list does.
#pragma once

#include <QSet>
#include <QString>

#include <chrono>
#include <optional>

class CButtonListCtrl;

namespace velanti::app {

class DeviceListRefresh {
public:
    using Clock = std::chrono::steady_clock;
    static constexpr std::chrono::milliseconds kMinRound{2500};

    // A new round, asked for at `now`: removes the rows of devices the current round did not
    // list, unless that round is younger than kMinRound (then it goes on).
    void BeginRound(CButtonListCtrl& list, Clock::time_point now = Clock::now());
    // A device of the current round, with the caption its row should show. Returns its row.
    int Listed(CButtonListCtrl& list, const QString& id, const QString& caption);

private:
    QSet<QString> listed_;
    std::optional<Clock::time_point> roundBegan_;
};

} // namespace velanti::app
