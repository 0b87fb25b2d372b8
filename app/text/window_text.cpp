/*
 * Maps each supported control type to the one text property it shows, and converts between that
 * UTF-16 text and bytes in the system code page through narrow_text. A read caps the text at
 * kReadUnits UTF-16 units before encoding it, and copies it only when the encoded bytes and their
 * terminator fit the caller's buffer. A write decodes with WideFromNarrow's kWriteUnits limit, so
 * a NULL or over-long text clears the control. WindowText and SetWindowText test the same types in
 * the same order, so each widget is read and written through the same property.
 */
#include "window_text.h"

#include "narrow_text.h"

#include <QAbstractButton>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QTextEdit>

#include <cstring>

namespace velanti::app {
namespace {

constexpr qsizetype kReadUnits = 1023;
constexpr int kWriteUnits = 512;

QString WindowText(QWidget* w) {
    if (auto* edit = qobject_cast<QLineEdit*>(w))
        return edit->text();
    if (auto* combo = qobject_cast<QComboBox*>(w))
        return combo->currentText();
    if (auto* button = qobject_cast<QAbstractButton*>(w))
        return button->text();
    if (auto* label = qobject_cast<QLabel*>(w))
        return label->text();
    if (auto* group = qobject_cast<QGroupBox*>(w))
        return group->title();
    if (auto* edit = qobject_cast<QTextEdit*>(w))
        return edit->toPlainText();
    if (auto* edit = qobject_cast<QPlainTextEdit*>(w))
        return edit->toPlainText();
    return w->windowTitle();
}

void SetWindowText(QWidget* w, const QString& text) {
    if (auto* edit = qobject_cast<QLineEdit*>(w)) {
        edit->setText(text);
    } else if (auto* combo = qobject_cast<QComboBox*>(w)) {
        // An editable combo box takes any text into its edit field. A non-editable one can only
        // select an existing item, so setCurrentText leaves the selection unchanged when no item
        // matches.
        if (combo->isEditable())
            combo->setEditText(text);
        else
            combo->setCurrentText(text);
    } else if (auto* button = qobject_cast<QAbstractButton*>(w)) {
        button->setText(text);
    } else if (auto* label = qobject_cast<QLabel*>(w)) {
        // The format is set to plain before the text, so characters such as '<' are shown as they
        // are and not parsed as rich text.
        label->setTextFormat(Qt::PlainText);
        label->setText(text);
    } else if (auto* group = qobject_cast<QGroupBox*>(w)) {
        group->setTitle(text);
    } else if (auto* edit = qobject_cast<QTextEdit*>(w)) {
        edit->setPlainText(text);
    } else if (auto* edit = qobject_cast<QPlainTextEdit*>(w)) {
        edit->setPlainText(text);
    } else {
        w->setWindowTitle(text);
    }
}

} // namespace

void ReadWindowTextNarrow(char* out, int outSize, QWidget* window) {
    if (out == nullptr || window == nullptr || outSize < 1)
        return;
    QString text = WindowText(window);
    // Example: a 1500-unit text is cut to 1023 units. If unit 1022 is the high half of a surrogate
    // pair, that half is dropped too, leaving 1022.
    if (text.size() > kReadUnits) {
        text.truncate(kReadUnits);
        if (text.back().isHighSurrogate()) // half a character would only become '?'
            text.chop(1);
    }
    const QByteArray narrow = NarrowFromWide(text);
    // The encoded size can exceed the unit count in multibyte code sets: 1023 CJK characters take
    // about 3069 bytes in UTF-8. When the bytes do not fit, `out` is left untouched.
    if (narrow.size() + 1 > outSize)
        return;
    // The extra byte copies the terminator that QByteArray keeps after its data.
    std::memcpy(out, narrow.constData(), static_cast<size_t>(narrow.size()) + 1);
}

void WriteWindowTextNarrow(QWidget* window, const char* text) {
    if (window == nullptr)
        return;
    SetWindowText(window, WideFromNarrow(text, kWriteUnits));
}

} // namespace velanti::app
