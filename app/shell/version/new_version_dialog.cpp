/*
 * Shows the version notice as read-only text in a dialog that the user can leave only through its
 * close box, and closing it also closes the parent window. The OK button is created with its
 * control name but is never shown. The constructor moves the narrow notice into the text box,
 * converted to wide text.
 */
#include "new_version_dialog.h"

#include "common/control_ids.h"
#include "text/narrow_text.h"

#include <QCloseEvent>
#include <QKeyEvent>
#include <QMetaObject>
#include <QPushButton>
#include <QTextCursor>
#include <QTextEdit>
#include <QVBoxLayout>

using namespace velanti::app;

CDlgNewVersion::CDlgNewVersion(std::string notice, QWidget* parent)
    : QDialog(parent), m_notice(std::move(notice)) {
    setObjectName(QStringLiteral("CDlgNewVersion"));
    setWindowTitle(QString::fromUtf8("有新版本"));
    resize(420, 300);

    m_text = new QTextEdit(this);
    m_text->setObjectName(ControlName(IDC_NOTICE_TEXT));
    m_text->setReadOnly(true);
    m_ok = new QPushButton(QString::fromUtf8("确定"), this);
    m_ok->setObjectName(ControlName(IDC_NOTICE_OK));
    // Keeps the hidden button from becoming the default button, which a Return key press would
    // otherwise click.
    m_ok->setAutoDefault(false);
    m_ok->hide();

    auto* layout = new QVBoxLayout(this);
    layout->setContentsMargins(0, 0, 0, 0);
    layout->addWidget(m_text);

    QTextCursor cursor = m_text->textCursor();
    cursor.movePosition(QTextCursor::End);
    cursor.insertText(WideFromNarrow(m_notice.c_str(), 2048));
}

void CDlgNewVersion::closeEvent(QCloseEvent* event) {
    // The close is queued, so the parent closes only after this dialog has finished handling its
    // own close event.
    if (QWidget* owner = parentWidget())
        QMetaObject::invokeMethod(owner, "close", Qt::QueuedConnection);
    QDialog::closeEvent(event);
}

void CDlgNewVersion::keyPressEvent(QKeyEvent* event) {
    switch (event->key()) {
    case Qt::Key_Return:
    case Qt::Key_Enter:
    // QDialog's own handler would reject the dialog on Escape and click the default button on
    // Enter, so these keys never reach it.
    case Qt::Key_Escape:
        event->accept(); // neither key may close the notice
        return;
    default:
        QDialog::keyPressEvent(event);
    }
}
