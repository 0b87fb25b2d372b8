// How a device-list row is drawn: the row filled in the palette's selection or window colour, the
// device ID in the first column on one line with an ellipsis when it does not fit, and a
// one-pixel black frame around the whole row. The second column's text is not drawn: the row's
// button shows it.
#pragma once

#include <QStyledItemDelegate>

class QTableView;

namespace velanti::app {

class DeviceRowDelegate : public QStyledItemDelegate {
    Q_OBJECT

public:
    // `view` is the table the delegate paints for; it must outlive the delegate (make the view
    // the delegate's parent).
    explicit DeviceRowDelegate(QTableView* view);

    void paint(QPainter* painter, const QStyleOptionViewItem& option,
               const QModelIndex& index) const override;

    // Inset of the device ID from the first column's left and right edges.
    static constexpr int kTextInset = 2;

private:
    QTableView* view_;
};

} // namespace velanti::app
