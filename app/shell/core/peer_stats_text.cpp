/*
 * Builds the statistics text as six labelled lines joined by '\n'. Round-trip time and target show
 * "-" when zero or less, and loss shows "-" when negative. Jitter and both bitrates are always
 * printed, so a zero value appears as 0.
 */
#include "peer_stats_text.h"

#include <QStringList>

namespace velanti::app {

namespace {

QString Kbps(uint32_t bps) {
    // Rounds to the nearest kbit/s: 1499 bit/s gives "1 kbit/s", and 1500 gives "2 kbit/s".
    return QString::number((bps + 500) / 1000) + QStringLiteral(" kbit/s");
}

} // namespace

QString PeerStatsText(const VelantiPeerStats& stats) {
    const QString none = QStringLiteral("-");
    QStringList lines;
    lines << QStringLiteral("往返: ") + (stats.roundTripTimeMs > 0
                                             ? QString::number(stats.roundTripTimeMs) + " ms"
                                             : none);
    // The fraction is printed as a percentage with one decimal, so 0.0234 gives "2.3 %". A loss of
    // exactly 0 prints "0.0 %", not "-".
    lines << QStringLiteral("丢包: ") +
                 (stats.lossFraction >= 0
                      ? QString::number(stats.lossFraction * 100.0, 'f', 1) + " %"
                      : none);
    lines << QStringLiteral("抖动: ") + QString::number(stats.jitterMs, 'f', 1) + " ms";
    lines << QStringLiteral("发送: ") + Kbps(stats.sendBitrate);
    lines << QStringLiteral("接收: ") + Kbps(stats.receiveBitrate);
    lines << QStringLiteral("目标: ") +
                 (stats.targetBitrate > 0 ? Kbps(stats.targetBitrate) : none);
    return lines.join('\n');
}

} // namespace velanti::app
