#include "device_row_delegate.h"

#include <QFontMetrics>
#include <QHeaderView>
#include <QPainter>
#include <QTableView>

namespace velanti::app {

DeviceRowDelegate::DeviceRowDelegate(QTableView* view) : QStyledItemDelegate(view), view_(view) {}

void DeviceRowDelegate::paint(QPainter* painter, const QStyleOptionViewItem& option,
                              const QModelIndex& index) const {
    // The system's selection colours do not dim when the window loses focus.
    const QPalette& palette = view_->palette();
    const bool selected = option.state.testFlag(QStyle::State_Selected);
    const QColor fill =
        palette.color(QPalette::Active, selected ? QPalette::Highlight : QPalette::Base);
    const QColor ink =
        palette.color(QPalette::Active, selected ? QPalette::HighlightedText : QPalette::Text);

    painter->save();
    painter->fillRect(option.rect, fill);

    if (index.column() == 0) {
        const QRect textRect = option.rect.adjusted(kTextInset, 0, -kTextInset, 0);
        if (textRect.width() > 0) {
            const QFont font = view_->font();
            const QString text = QFontMetrics(font).elidedText(
                index.data(Qt::DisplayRole).toString(), Qt::ElideRight, textRect.width());
            painter->setFont(font);
            painter->setPen(ink);
            painter->drawText(textRect, Qt::AlignLeft | Qt::AlignVCenter | Qt::TextSingleLine,
                              text);
        }
    }

    // The frame surrounds the whole row; each cell draws the part that falls inside it. Grid
    // lines, when shown, sit just outside the cells, so the frame stays inside them.
    const QHeaderView* header = view_->horizontalHeader();
    const int grid = view_->showGrid() ? 1 : 0;
    const QRect row(-header->offset(), option.rect.y(), header->length() - grid,
                    option.rect.height());
    painter->setClipRect(option.rect, Qt::IntersectClip);
    painter->setPen(QPen(Qt::black, 0));
    painter->setBrush(Qt::NoBrush);
    painter->drawRect(row.adjusted(0, 0, -1, -1));
    painter->restore();
}

} // namespace velanti::app
