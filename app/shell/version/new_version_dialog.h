// CDlgNewVersion: the notice that a newer version of the program exists.
//
// A read-only text (control 1035) shows the notice; the OK button (1036) is never shown, and
// Enter and Escape do nothing, so the only way out is the close box. Closing the notice asks its
// parent window to close as well (a queued close, as if the parent's own close box had been
// pressed), so a user told of a newer version leaves the program.
#pragma once

#include <QDialog>

#include <string>

class QCloseEvent;
class QKeyEvent;
class QPushButton;
class QTextEdit;

class CDlgNewVersion : public QDialog {
public:
    // `notice`: narrow text in the system code page (see version_notice.h); shown if it needs at
    // most 2048 UTF-16 units with its terminator, else the text stays empty.
    explicit CDlgNewVersion(std::string notice, QWidget* parent = nullptr);

protected:
    void closeEvent(QCloseEvent* event) override;
    void keyPressEvent(QKeyEvent* event) override;

private:
    std::string m_notice;
    QTextEdit* m_text = nullptr;
    QPushButton* m_ok = nullptr;
};
