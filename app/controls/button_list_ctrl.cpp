#include "controls/button_list_ctrl.h"

#include "common/window_message.h"
#include "controls/device_row_delegate.h"
#include "controls/list_button.h"

#include <QCoreApplication>
#include <QHeaderView>
#include <QMouseEvent>
#include <QTableWidgetItem>

#include <algorithm>
#include <cstdint>

using velanti::app::RowButtonMetrics;

namespace {

constexpr int kButtonHeightInUse = 80;
constexpr int kFirstColumnWidth = 100;
constexpr int kSecondColumnWidth = 120;
// Column 0 leaves this much of the list's width unused, for the frame.
constexpr int kFirstColumnSlack = 4;
constexpr int kCaptionPixelSize = 12;

QTableWidgetItem* MakeItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setFlags(Qt::ItemIsEnabled | Qt::ItemIsSelectable);
    return item;
}

QTableWidgetItem* MakeHeaderItem(const QString& text) {
    auto* item = new QTableWidgetItem(text);
    item->setTextAlignment(Qt::AlignCenter);
    return item;
}

} // namespace

CButtonListCtrl::CButtonListCtrl(QWidget* parent) : QTableWidget(parent) {
    setItemDelegate(new velanti::app::DeviceRowDelegate(this));
    setSelectionBehavior(QAbstractItemView::SelectRows);
    setEditTriggers(QAbstractItemView::NoEditTriggers);
    setHorizontalScrollMode(QAbstractItemView::ScrollPerPixel);
    setShowGrid(true);
    setWordWrap(false);
    setFocusPolicy(Qt::StrongFocus);
    verticalHeader()->hide();
    verticalHeader()->setSectionResizeMode(QHeaderView::Fixed);
    horizontalHeader()->setHighlightSections(false);
    horizontalHeader()->setSectionsMovable(false);
    // Columns take any width the window gives them, down to nothing.
    horizontalHeader()->setMinimumSectionSize(0);

    m_font = font();
    m_font.setPixelSize(kCaptionPixelSize);
    m_font.setFamily(QStringLiteral("Microsoft YaHei"));

    viewport()->installEventFilter(this);
    // A column dragged wider or narrower takes its buttons along.
    connect(horizontalHeader(), &QHeaderView::sectionResized, this,
            [this] { RepositionAllButtons(); });
    UpdateRowHeight();
}

CButtonListCtrl::~CButtonListCtrl() {
    disconnect(horizontalHeader(), nullptr, this, nullptr);
    viewport()->removeEventFilter(this);
    DeleteAllButtons();
}

void CButtonListCtrl::SetColumns() {
    setColumnCount(2);
    setHorizontalHeaderItem(0, MakeHeaderItem(QStringLiteral("设备ID")));
    setHorizontalHeaderItem(1, MakeHeaderItem(QStringLiteral("操作")));
    setColumnWidth(0, kFirstColumnWidth);
    setColumnWidth(1, kSecondColumnWidth);
    UpdateRowHeight();
}

void CButtonListCtrl::SetOwner(QObject* owner) {
    owner_ = owner;
}

QObject* CButtonListCtrl::Owner() const {
    return owner_ ? owner_.data() : static_cast<QObject*>(window());
}

void CButtonListCtrl::FitFirstColumn() {
    setColumnWidth(0, std::max(0, width() - columnWidth(1) - kFirstColumnSlack));
    RepositionAllButtons();
}

int CButtonListCtrl::AddDeviceRow(const QString& id, const QString& caption) {
    if (columnCount() < 2) {
        setColumnCount(2);
    }
    const int row = rowCount();
    insertRow(row);
    setItem(row, 0, MakeItem(id));
    setItem(row, 1, MakeItem(caption));
    CreateRowButton(row);
    RepositionAllButtons();
    return row;
}

QString CButtonListCtrl::RowId(int row) const {
    const QTableWidgetItem* cell = item(row, 0);
    return cell != nullptr ? cell->text() : QString();
}

QString CButtonListCtrl::RowCaption(int row) const {
    const QTableWidgetItem* cell = item(row, 1);
    return cell != nullptr ? cell->text() : QString();
}

void CButtonListCtrl::SetRowCaption(int row, const QString& caption) {
    if (row < 0 || row >= rowCount() || columnCount() < 2) {
        return;
    }
    if (QTableWidgetItem* cell = item(row, 1)) {
        cell->setText(caption);
    } else {
        setItem(row, 1, MakeItem(caption));
    }
    if (CListButton* button = RowButton(row)) {
        button->SetCaption(caption);
    }
}

void CButtonListCtrl::RemoveDeviceRow(int row) {
    if (row < 0 || row >= rowCount()) {
        return;
    }
    if (auto found = m_mapButton.find(row); found != m_mapButton.end()) {
        QPointer<CListButton> button = found->second;
        m_mapButton.erase(found);
        DestroyButton(button);
    }
    removeRow(row);
    // The buttons below move up with their rows.
    std::map<int, QPointer<CListButton>> moved;
    for (auto& [key, button] : m_mapButton) {
        const int newRow = key > row ? key - 1 : key;
        if (button) {
            button->setObjectName(QStringLiteral("rowButton%1").arg(newRow));
        }
        moved[newRow] = button;
    }
    m_mapButton.swap(moved);
    RepositionAllButtons();
}

void CButtonListCtrl::Clear() {
    DeleteAllButtons();
    setRowCount(0);
}

void CButtonListCtrl::UpdateRowHeight() {
    m_nButtonHeight = kButtonHeightInUse;
    const int height = m_nButtonHeight + 2 * m_nMargin;
    verticalHeader()->setDefaultSectionSize(height);
    for (int row = 0; row < rowCount(); ++row) {
        setRowHeight(row, height);
    }
}

CListButton* CButtonListCtrl::CreateRowButton(int row) {
    if (row < 0 || row >= rowCount()) {
        return nullptr;
    }
    if (auto found = m_mapButton.find(row); found != m_mapButton.end()) {
        DestroyButton(found->second);
        m_mapButton.erase(found);
    }
    auto* button = new CListButton(viewport());
    const QString text = RowCaption(row);
    button->SetCaption(text.isEmpty() ? QStringLiteral("点击") : text);
    button->setObjectName(QStringLiteral("rowButton%1").arg(row));
    button->setFont(m_font);
    button->setGeometry(HitRect(row));
    button->installEventFilter(this);
    button->show();
    m_mapButton[row] = button;
    return button;
}

void CButtonListCtrl::RepositionRowButton(int row) {
    CListButton* button = RowButton(row);
    if (button == nullptr) {
        return;
    }
    const std::optional<QRect> cell = CellRect(row);
    const QRect placed = cell ? velanti::app::RowButtonPlacedRect(*cell, Metrics()) : QRect();
    if (placed.isEmpty()) {
        button->hide();
        return;
    }
    button->setGeometry(placed);
    button->show();
}

void CButtonListCtrl::RepositionAllButtons() {
    for (const auto& entry : m_mapButton) {
        RepositionRowButton(entry.first);
    }
}

void CButtonListCtrl::DeleteAllButtons() {
    // Take the map first: destroying a button must never run into a half-emptied map.
    std::map<int, QPointer<CListButton>> buttons;
    buttons.swap(m_mapButton);
    for (auto& entry : buttons) {
        DestroyButton(entry.second);
    }
}

CListButton* CButtonListCtrl::RowButton(int row) const {
    const auto found = m_mapButton.find(row);
    return found != m_mapButton.end() ? found->second.data() : nullptr;
}

QRect CButtonListCtrl::HitRect(int row) const {
    const std::optional<QRect> cell = CellRect(row);
    return cell ? velanti::app::RowButtonHitRect(*cell, Metrics()) : QRect();
}

int CButtonListCtrl::RowAtHitPoint(const QPoint& viewportPoint) const {
    for (int row = 0; row < rowCount(); ++row) {
        if (HitRect(row).contains(viewportPoint)) {
            return row;
        }
    }
    return -1;
}

// Presses on the viewport and on every row button pass through here before the widget sees
// them, so a press anywhere inside a hit rectangle is a click, whether or not a button covers
// that point.
bool CButtonListCtrl::eventFilter(QObject* watched, QEvent* event) {
    auto* button = qobject_cast<CListButton*>(watched);
    if (watched != viewport() && button == nullptr) {
        return QTableWidget::eventFilter(watched, event);
    }
    switch (event->type()) {
    case QEvent::MouseButtonPress:
    case QEvent::MouseButtonDblClick: {
        const auto* mouse = static_cast<QMouseEvent*>(event);
        if (mouse->button() != Qt::LeftButton) {
            break;
        }
        const QPoint point = viewport()->mapFromGlobal(mouse->globalPosition().toPoint());
        const int row = RowAtHitPoint(point);
        swallowRelease_ = row >= 0;
        if (row < 0) {
            break;
        }
        // The second press of a double click is not a new click: it is only kept from pressing
        // the button or selecting the row.
        if (event->type() == QEvent::MouseButtonPress) {
            SendCallMessage(row, button);
        }
        return true;
    }
    case QEvent::MouseButtonRelease:
        if (swallowRelease_ && static_cast<QMouseEvent*>(event)->button() == Qt::LeftButton) {
            swallowRelease_ = false;
            return true;
        }
        break;
    default:
        break;
    }
    return QTableWidget::eventFilter(watched, event);
}

// Scrolling shifts the viewport's children by the same amount; placing every button from its
// cell afterwards keeps them exact whatever the view did (per-row or per-pixel steps, relayout).
void CButtonListCtrl::scrollContentsBy(int dx, int dy) {
    QTableWidget::scrollContentsBy(dx, dy);
    RepositionAllButtons();
}

RowButtonMetrics CButtonListCtrl::Metrics() const {
    return RowButtonMetrics{m_nButtonWidth, m_nButtonHeight, m_nMargin};
}

std::optional<QRect> CButtonListCtrl::CellRect(int row) const {
    if (row < 0 || row >= rowCount() || columnCount() < 2 || isRowHidden(row) ||
        isColumnHidden(1)) {
        return std::nullopt;
    }
    return QRect(columnViewportPosition(1), rowViewportPosition(row), columnWidth(1),
                 rowHeight(row));
}

void CButtonListCtrl::DestroyButton(CListButton* button) {
    if (button == nullptr) {
        return;
    }
    if (button == pressTarget_) {
        // Its press is still being delivered: as with any object inside its own event, it is
        // deleted once control is back in the event loop.
        button->hide();
        button->removeEventFilter(this);
        button->deleteLater();
        pressTarget_ = nullptr;
        return;
    }
    delete button;
}

void CButtonListCtrl::SendCallMessage(int row, CListButton* pressed) {
    // The owner acts on the device the row showed when it was pressed, whatever the list does
    // while the message is handled.
    velanti::app::WindowMessageEvent message(velanti::app::WM_CALL_DEVICE, row,
                                             reinterpret_cast<intptr_t>(this), RowId(row).toUtf8());
    QPointer<CButtonListCtrl> self(this);
    pressTarget_ = pressed;
    QCoreApplication::sendEvent(Owner(), &message);
    if (self) {
        pressTarget_ = nullptr;
    }
}
