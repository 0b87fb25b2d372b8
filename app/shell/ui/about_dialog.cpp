/*
 * Builds the About box: the given icon at 32 by 32 pixels, the program's name and version, and an
 * OK button that accepts the dialog, all in one row.
 */
#include "about_dialog.h"

#include <QHBoxLayout>
#include <QLabel>
#include <QPushButton>
#include <QVBoxLayout>

CAboutDlg::CAboutDlg(const QIcon& icon, QWidget* parent) : QDialog(parent) {
    setWindowTitle(QString::fromUtf8("关于 Velanti-P2P"));
    auto* picture = new QLabel(this);
    picture->setPixmap(icon.pixmap(32, 32));
    auto* text = new QLabel(QString::fromUtf8("Velanti-P2P，版本 1.0"), this);
    auto* ok = new QPushButton(QString::fromUtf8("确定"), this);
    ok->setObjectName("1");
    ok->setAutoDefault(false);
    connect(ok, &QPushButton::clicked, this, &QDialog::accept);

    auto* row = new QHBoxLayout;
    row->addWidget(picture);
    row->addWidget(text, 1);
    row->addWidget(ok);
    // Passing this installs the layout on the dialog; every widget is parented to the dialog and
    // goes with it.
    auto* column = new QVBoxLayout(this);
    column->addLayout(row);
}
