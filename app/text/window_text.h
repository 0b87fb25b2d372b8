// Reading and setting a control's text as narrow text in the system code page. Window thread
// only.
//
// The control's text is: the current text of a combo box, the title of a group box, the plain
// text of a text edit, the text of an edit box, button or label, and the window title of any
// other widget.
#pragma once

class QWidget;

namespace velanti::app {

// Copies at most the first 1023 UTF-16 units of the control's text, converted, with a terminator
// into `out`. When the converted text and its terminator do not fit `outSize` bytes, `out` is
// left untouched (callers pass zero-filled buffers and so see an empty text). A NULL control or
// buffer, or an outSize below 1, does nothing.
void ReadWindowTextNarrow(char* out, int outSize, QWidget* window);

// Sets the control's text from the zero-terminated narrow `text`. A text that needs more than 512
// UTF-16 units with its terminator, and a NULL text, empty the control. Labels show the text as
// it is (never as markup). A combo box that is not editable selects the item with that text, if
// it has one. A NULL control does nothing.
void WriteWindowTextNarrow(QWidget* window, const char* text);

} // namespace velanti::app
