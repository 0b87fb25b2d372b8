// CButtonListCtrl: the device list. A report-style list with two columns, the device ID and the
// row's action; the action text is shown as the caption of a real push button (CListButton)
// placed in the row's second cell. A left press inside a row's clickable rectangle is sent
// synchronously to the owner as WM_CALL_DEVICE (wParam = row, lParam = this list, text = the
// row's device ID) and consumed.
//
// It is a QTableWidget: a table gives every cell its own rectangle, uniform fixed row heights
// through the vertical header, grid lines and whole-row selection, which is what a report list
// with a button per row needs. The buttons are children of the viewport, so the header and the
// frame clip them, and they are placed again after every scroll.
//
// Rows are the buttons' keys: removing a row moves the buttons of the rows below it up with
// their rows, so rows and buttons stay in step. Everything here runs on the window thread.
#pragma once

#include "controls/row_button_geometry.h"

#include <QFont>
#include <QPointer>
#include <QRect>
#include <QString>
#include <QTableWidget>

#include <map>
#include <optional>

class CListButton;

class CButtonListCtrl : public QTableWidget {
    Q_OBJECT

public:
    explicit CButtonListCtrl(QWidget* parent = nullptr);
    ~CButtonListCtrl() override;

    // --- Set-up by the owner -------------------------------------------------------------------

    // The two columns: "设备ID" and "操作", centred captions, 100 and 120 pixels wide.
    void SetColumns();
    // Who receives WM_CALL_DEVICE. Null (the default) means the top-level window().
    void SetOwner(QObject* owner);
    QObject* Owner() const;
    // Column 0 takes the list's width less column 1 and 4 pixels (never below zero); every row
    // button is placed again. The window calls this after it resizes the list.
    void FitFirstColumn();

    // --- Rows ----------------------------------------------------------------------------------

    // Appends a row (ID in column 0, caption in column 1), creates its button and places every
    // row's button again. Returns the new row's index.
    int AddDeviceRow(const QString& id, const QString& caption);
    int RowCount() const { return rowCount(); }
    // Column 0 / column 1 text; empty for a row that does not exist.
    QString RowId(int row) const;
    QString RowCaption(int row) const;
    // Sets column 1 and the caption of the row's button (repainted). No-op for a missing row.
    void SetRowCaption(int row, const QString& caption);
    // Removes the row and its button; the rows below move up one, buttons included. No-op for a
    // missing row.
    void RemoveDeviceRow(int row);
    // Removes every row and every button.
    void Clear();

    // --- Row buttons ---------------------------------------------------------------------------

    // Sets the row height to the button height plus two margins (90 pixels).
    void UpdateRowHeight();
    // Creates the row's button, replacing (and destroying) the one it had. Its caption is the
    // row's column-1 text, or "点击" when that is empty; it starts at the hit rectangle. Returns
    // the button, or null when the row does not exist.
    CListButton* CreateRowButton(int row);
    // Moves the row's button to its place in the cell: one margin in, as wide as column 1 less
    // 8 pixels, 2 pixels below the clickable part's top and 5 pixels shorter than it. A button
    // whose cell cannot be found (row gone, column hidden) is hidden. No-op without a button.
    void RepositionRowButton(int row);
    void RepositionAllButtons();
    // Destroys every row button.
    void DeleteAllButtons();
    // The row's button, or null.
    CListButton* RowButton(int row) const;

    // The rectangle of the row that takes clicks, in viewport coordinates; empty when the row's
    // second cell cannot be found or is too narrow. Presses on the part of a button outside it
    // reach the button and do nothing.
    QRect HitRect(int row) const;
    // The first row whose hit rectangle contains `viewportPoint`, or -1.
    int RowAtHitPoint(const QPoint& viewportPoint) const;

    int ButtonHeight() const { return m_nButtonHeight; }
    int Margin() const { return m_nMargin; }
    // The font every row button is given as its widget font.
    const QFont& ButtonFont() const { return m_font; }

protected:
    bool eventFilter(QObject* watched, QEvent* event) override;
    void scrollContentsBy(int dx, int dy) override;

private:
    velanti::app::RowButtonMetrics Metrics() const;
    // Bounds of the row's second cell in viewport coordinates, if it is shown.
    std::optional<QRect> CellRect(int row) const;
    void DestroyButton(CListButton* button);
    // Sends WM_CALL_DEVICE for `row`; `pressed` is the button the press arrived on, if any.
    void SendCallMessage(int row, CListButton* pressed);

    std::map<int, QPointer<CListButton>> m_mapButton;
    QFont m_font;
    int m_nButtonWidth = 80;
    int m_nButtonHeight = 25;
    int m_nMargin = 5;

    QPointer<QObject> owner_;
    // The button whose press is being turned into WM_CALL_DEVICE right now: if the owner drops
    // it while handling the message, it is deleted later, once its event has been delivered.
    CListButton* pressTarget_ = nullptr;
    // A press was consumed; its release is consumed too, so neither the button nor the list
    // sees half a click.
    bool swallowRelease_ = false;
};
