#pragma once
// Running modal dialogs and message boxes the way the whole program does: every modal dialog is
// registered in the list of open dialogs while it runs (so Exit and the updater's hand-over can
// cancel them all, innermost first), and message boxes carry the program's titles and icons.
//
// An observer can be installed that sees each modal dialog just before it runs; the tests use it
// to answer dialogs through queued calls instead of waiting for a person.
//
// UI thread only.

#include <QMessageBox>
#include <functional>

class QDialog;
class QWidget;

namespace torvik {

class OpenDialogList;

// The list modal dialogs register in (the application's); null: none.
void SetOpenDialogList(OpenDialogList* list);
[[nodiscard]] OpenDialogList* CurrentOpenDialogList();

using ModalDialogObserver = std::function<void(QDialog& dialog)>;
// Replaces the observer; an empty one removes it.
void SetModalDialogObserver(ModalDialogObserver observer);

// Registers dialog in the list of open dialogs for its lifetime (closing it with Cancel when
// the list closes all) and shows it to the observer.
class OpenDialogScope {
  public:
    explicit OpenDialogScope(QDialog& dialog);
    ~OpenDialogScope();
    OpenDialogScope(const OpenDialogScope&) = delete;
    OpenDialogScope& operator=(const OpenDialogScope&) = delete;

  private:
    QDialog& dialog_;
    OpenDialogList* list_;
};

// exec() inside an OpenDialogScope.
int RunModal(QDialog& dialog);

enum class MessageIcon { Information, Warning, Error, Question };

// A modal message box; owner may be null (a box of its own on the screen). Returns the button
// pressed (QMessageBox::StandardButton), or QMessageBox::NoButton when it was closed otherwise.
int ShowMessage(QWidget* owner, MessageIcon icon, const QString& title, const QString& text,
                QMessageBox::StandardButtons buttons = QMessageBox::Ok);

} // namespace torvik
