// Control texts as narrow text: every kind of control the window uses, and the size limits of
// reading (1023 units, a buffer that is too small stays untouched) and writing (512 units).
#include "window_text.h"

#include <QApplication>
#include <QCheckBox>
#include <QComboBox>
#include <QGroupBox>
#include <QLabel>
#include <QLineEdit>
#include <QPlainTextEdit>
#include <QPushButton>
#include <QTextEdit>

#include <gtest/gtest.h>

#include <functional>
#include <memory>
#include <optional>
#include <string>

using namespace velanti::app;

namespace {

const std::string kMixed = "设备ID: 中文 abc";

// Fills a zeroed buffer of `size` bytes and returns it only up to the first zero byte, so the
// spare bytes after the terminator are dropped.
std::string Read(QWidget* w, int size = 2048) {
    std::string out(static_cast<size_t>(size), '\0');
    ReadWindowTextNarrow(out.data(), size, w);
    return std::string(out.c_str());
}

// `make` returns a new parentless widget that the caller owns. `shown` reads the text through the
// control's own Qt accessor, so a write can be checked without going through ReadWindowTextNarrow.
struct Kind {
    const char* name;
    std::function<QWidget*()> make;
    std::function<QString(QWidget*)> shown; // what a person sees
};

// The lambdas build widgets only when `make` runs, so the QApplication created in main must
// already exist by then.
std::vector<Kind> Kinds() {
    return {
        {"line edit", [] { return new QLineEdit; },
         [](QWidget* w) { return static_cast<QLineEdit*>(w)->text(); }},
        {"editable combo",
         [] {
             // Editable, so currentText returns the written free text; the non-editable combo
             // selects an item instead (see DropDownListSelectsTheMatchingItem).
             auto* c = new QComboBox;
             c->setEditable(true);
             return c;
         },
         [](QWidget* w) { return static_cast<QComboBox*>(w)->currentText(); }},
        {"push button", [] { return new QPushButton; },
         [](QWidget* w) { return static_cast<QPushButton*>(w)->text(); }},
        {"check box", [] { return new QCheckBox; },
         [](QWidget* w) { return static_cast<QCheckBox*>(w)->text(); }},
        {"label", [] { return new QLabel; },
         [](QWidget* w) { return static_cast<QLabel*>(w)->text(); }},
        {"group box", [] { return new QGroupBox; },
         [](QWidget* w) { return static_cast<QGroupBox*>(w)->title(); }},
        {"text edit", [] { return new QTextEdit; },
         [](QWidget* w) { return static_cast<QTextEdit*>(w)->toPlainText(); }},
        {"plain text edit", [] { return new QPlainTextEdit; },
         [](QWidget* w) { return static_cast<QPlainTextEdit*>(w)->toPlainText(); }},
        {"top-level window", [] { return new QWidget; },
         [](QWidget* w) { return w->windowTitle(); }},
    };
}

// The `shown` check proves the write reached the visible text, and the Read check proves the
// narrow read returns the same UTF-8 bytes, multibyte characters included.
TEST(WindowText, EveryControlKindReadsWhatWasWritten) {
    for (const Kind& kind : Kinds()) {
        SCOPED_TRACE(kind.name);
        // Owns the parentless widget, so each kind is deleted at the end of its iteration.
        std::unique_ptr<QWidget> w(kind.make());
        WriteWindowTextNarrow(w.get(), kMixed.c_str());
        EXPECT_EQ(kind.shown(w.get()), QString::fromStdString(kMixed));
        EXPECT_EQ(Read(w.get()), kMixed);
    }
}

TEST(WindowText, WritingTooLongATextEmptiesTheControl) {
    QLineEdit edit;
    WriteWindowTextNarrow(&edit, std::string(511, 'a').c_str()); // 512 units with the terminator
    EXPECT_EQ(edit.text().size(), 511);
    // 512 characters plus the terminator make 513 units, one over the limit, so the control is
    // emptied rather than cut to 511.
    WriteWindowTextNarrow(&edit, std::string(512, 'b').c_str());
    EXPECT_TRUE(edit.text().isEmpty());
    // A non-empty text is written first, so the empty result that follows shows that a null text
    // clears the control.
    WriteWindowTextNarrow(&edit, "x");
    WriteWindowTextNarrow(&edit, nullptr);
    EXPECT_TRUE(edit.text().isEmpty());
}

// Worked rows: "中文字" is 3 characters of 3 UTF-8 bytes each, which is 9 bytes plus a terminator, so
// 10 fits and 9 does not. 1022 'a' followed by a four-byte UTF-8 character gives 1024 UTF-16
// units. The 1023-unit cut falls inside the surrogate pair, so the whole pair is left out.
TEST(WindowText, ReadingStopsAt1023UnitsAndNeedsRoomForTheWhole) {
    struct Row {
        const char* name;
        QString text;
        int outSize;
        std::optional<std::string> expected; // nullopt: out left untouched
    } rows[] = {
        {"long text: the first 1023 units", QString(2000, 'a'), 2048, std::string(1023, 'a')},
        {"1023 units need 1024 bytes", QString(1023, 'a'), 1023, std::nullopt},
        {"fits exactly", QString::fromUtf8("中文字"), 10, "中文字"},
        {"one byte short", QString::fromUtf8("中文字"), 9, std::nullopt},
        {"empty text", QString(), 1, ""},
        {"a pair cut at the limit is left out",
         QString(1022, 'a') + QString::fromUtf8("\xF0\x9F\x98\x80"), 2048, std::string(1022, 'a')},
    };
    for (const Row& row : rows) {
        SCOPED_TRACE(row.name);
        QLineEdit edit(row.text);
        // The buffer holds outSize '#' bytes, and the zero after it lies outside the size passed,
        // so an untouched buffer reads back as exactly `untouched`. value_or makes a nullopt row
        // expect that.
        const std::string untouched(static_cast<size_t>(row.outSize), '#');
        std::string out = untouched + '\0';
        ReadWindowTextNarrow(out.data(), row.outSize, &edit);
        EXPECT_EQ(std::string(out.c_str()), row.expected.value_or(untouched));
    }
}

// Writing to a label switches it to plain text, so the tags are shown literally and read back
// unchanged.
TEST(WindowText, LabelsShowMarkupAsText) {
    QLabel label;
    WriteWindowTextNarrow(&label, "<b>peer</b>");
    EXPECT_EQ(label.textFormat(), Qt::PlainText);
    EXPECT_EQ(Read(&label), "<b>peer</b>");
}

// In a non-editable combo, writing selects the item with the same text. Text that matches no item
// leaves the selection at index 1, and Read returns that item's text.
TEST(WindowText, DropDownListSelectsTheMatchingItem) {
    QComboBox combo;
    combo.addItems({"本机设备", "网络串流"});
    WriteWindowTextNarrow(&combo, "网络串流");
    EXPECT_EQ(combo.currentIndex(), 1);
    WriteWindowTextNarrow(&combo, "no such item");
    EXPECT_EQ(combo.currentIndex(), 1);
    EXPECT_EQ(Read(&combo), "网络串流");
}

TEST(WindowText, MissingArgumentsDoNothing) {
    // Three '#' bytes and a terminator, so EXPECT_STREQ compares against "###". sizeof out passes
    // 4.
    char out[4] = {'#', '#', '#', '\0'};
    ReadWindowTextNarrow(out, sizeof out, nullptr);
    QLineEdit edit("abc");
    ReadWindowTextNarrow(nullptr, 16, &edit);
    ReadWindowTextNarrow(out, 0, &edit);
    ReadWindowTextNarrow(out, -4, &edit);
    EXPECT_STREQ(out, "###");
    // This write to a null widget passes only if it returns without crashing.
    WriteWindowTextNarrow(nullptr, "abc");
}

} // namespace

// The QApplication has to exist before any test creates a widget.
int main(int argc, char** argv) {
    QApplication app(argc, argv);
    ::testing::InitGoogleTest(&argc, argv);
    return RUN_ALL_TESTS();
}
