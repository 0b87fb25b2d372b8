#include "log_pane.h"

#include <QTextDocument>
#include <QTextEdit>

namespace velanti::app {

void ConfigureLogPane(QTextEdit* pane) {
    pane->setReadOnly(true);
    pane->setUndoRedoEnabled(false);
    pane->setVerticalScrollBarPolicy(Qt::ScrollBarAsNeeded);
    // Every log line ends with its line end, so the document's last block is the empty one after
    // the newest line: one block more than the lines kept.
    pane->document()->setMaximumBlockCount(kLogPaneLines + 1);
}

} // namespace velanti::app
