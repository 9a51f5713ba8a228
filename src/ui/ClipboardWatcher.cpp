/*
 * Passes text from the system clipboard to a UrlMonitor. Enable connects to Qt's change notice;
 * each notice then runs OnClipboardChanged, which reads the text and hands it with the ALT state
 * to CatchUrl. Until SetMonitor supplies a monitor, notices are ignored.
 */
#include "ui/ClipboardWatcher.h"

#include "monitor/UrlMonitor.h"

#include <QClipboard>
#include <QGuiApplication>

namespace torvik {

ClipboardWatcher::ClipboardWatcher(QObject* parent)
    : QObject(parent),
      altDown_([] { return (QGuiApplication::queryKeyboardModifiers() & Qt::AltModifier) != 0; }) {}

ClipboardWatcher::~ClipboardWatcher() {
    Enable(false);
}

void ClipboardWatcher::Enable(bool on) {
    if (on == inChain_)
        return;
    if (!on) {
        QObject::disconnect(connection_);
        inChain_ = false;
        return;
    }
    QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        return;
    // Queued: the dialog that a catch opens must not run inside the clipboard's own notice.
    connection_ = connect(board, &QClipboard::dataChanged, this,
                          &ClipboardWatcher::OnClipboardChanged, Qt::QueuedConnection);
    inChain_ = true;
    ++joins_;
}

bool ClipboardWatcher::ReadClipboardText(std::string& text) {
    const QClipboard* board = QGuiApplication::clipboard();
    if (!board)
        return false;
    const QString value = board->text(QClipboard::Clipboard);
    // An empty or non-text clipboard leaves both lastText_ and the caller's string as they were.
    if (value.isEmpty())
        return false;
    lastText_ = value.toStdString();
    text = lastText_;
    return true;
}

void ClipboardWatcher::OnClipboardChanged() {
    // A notice queued before Enable(false) can still be delivered after the disconnect, so the
    // state is checked again here.
    if (!inChain_ || !monitor_)
        return;
    std::string text;
    if (!ReadClipboardText(text))
        return;
    (void)monitor_->CatchUrl(text, altDown_ && altDown_());
}

} // namespace torvik
