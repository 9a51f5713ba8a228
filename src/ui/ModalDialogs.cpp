/*
 * Runs dialogs modally while keeping them registered for a collective close. ShowMessage builds a
 * box and hands it to RunModal, which holds an OpenDialogScope around exec; the scope adds the
 * dialog to the current list, calls the observer, and removes the dialog afterwards. The list and
 * the observer are shared by the whole program.
 */
#include "ui/ModalDialogs.h"

#include "app/OpenDialogList.h"

#include <QDialog>
#include <QPointer>

namespace torvik {
namespace {

OpenDialogList* openDialogs = nullptr;
ModalDialogObserver& Observer() {
    static ModalDialogObserver observer;
    return observer;
}

QMessageBox::Icon ToQtIcon(MessageIcon icon) {
    switch (icon) {
    case MessageIcon::Information:
        return QMessageBox::Information;
    case MessageIcon::Warning:
        return QMessageBox::Warning;
    case MessageIcon::Error:
        return QMessageBox::Critical;
    case MessageIcon::Question:
        return QMessageBox::Question;
    }
    // Reached only by a value outside the enumeration.
    return QMessageBox::NoIcon;
}

} // namespace

void SetOpenDialogList(OpenDialogList* list) {
    openDialogs = list;
}

OpenDialogList* CurrentOpenDialogList() {
    return openDialogs;
}

void SetModalDialogObserver(ModalDialogObserver observer) {
    Observer() = std::move(observer);
}

// Keeps the list that was current at this moment, so the destructor removes the dialog from the
// same list even if SetOpenDialogList has since changed it.
OpenDialogScope::OpenDialogScope(QDialog& dialog) : dialog_(dialog), list_(openDialogs) {
    if (list_) {
        // The dialog may be gone by the time the list closes everything; a QPointer notices.
        QPointer<QDialog> guarded(&dialog);
        list_->Add(&dialog, [guarded] {
            if (guarded)
                guarded->reject();
        });
    }
    if (Observer()) {
        // A copy: the observer may replace itself.
        const ModalDialogObserver observer = Observer();
        observer(dialog);
    }
}

OpenDialogScope::~OpenDialogScope() {
    if (list_)
        (void)list_->Remove(&dialog_);
}

int RunModal(QDialog& dialog) {
    // Must be a named object: it lives until exec has returned, whereas a temporary would
    // unregister the dialog before it ran.
    const OpenDialogScope scope(dialog);
    return dialog.exec();
}

int ShowMessage(QWidget* owner, MessageIcon icon, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons) {
    QMessageBox box(ToQtIcon(icon), title, text, buttons, owner);
    box.setObjectName("TorvikMessageBox");
    // Text containing angle brackets is shown literally instead of being detected as rich text.
    box.setTextFormat(Qt::PlainText);
    (void)RunModal(box);
    // clickedButton can be null when no button closed the box, so it is tested before being
    // translated.
    return box.clickedButton() ? box.standardButton(box.clickedButton()) : QMessageBox::NoButton;
}

} // namespace torvik
