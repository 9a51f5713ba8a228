#pragma once
// The modal dialogs and property sheets that are on screen, so that all of them can be closed
// at once (before the program exits or hands over to the updater). Each dialog adds itself just
// before it shows and removes itself when it has closed, whatever its result; CloseAll asks them
// to cancel from the last added to the first, so nested dialogs close innermost first.
// The dialogs are opaque handles here: the desktop passes the dialog's address and a callback
// that cancels it.
// UI thread; the list itself is guarded so that a stray call from elsewhere cannot corrupt it.

#include "common/ObjectList.h"

#include <functional>
#include <mutex>

namespace torvik {

class OpenDialogList {
  public:
    using DialogHandle = const void*;
    using CloseCallback = std::function<void()>;

    OpenDialogList() = default;
    OpenDialogList(const OpenDialogList&) = delete;
    OpenDialogList& operator=(const OpenDialogList&) = delete;

    // Registers dialog (again at the end when it is already registered).
    void Add(DialogHandle dialog, CloseCallback close);
    // False when dialog was not registered.
    bool Remove(DialogHandle dialog);
    size_t Count() const;
    bool Contains(DialogHandle dialog) const;

    // Calls the close callback of every registered dialog, from the last to the first. A
    // callback may remove its dialog (or others) at once or later; a dialog that is gone by
    // the time its turn comes is skipped. No lock is held during a callback.
    void CloseAll();

  private:
    struct Entry {
        DialogHandle Dialog = nullptr;
        CloseCallback Close;
        bool operator==(const Entry& other) const { return Dialog == other.Dialog; }
    };

    mutable std::mutex mutex_;
    ObjectList<Entry> dialogs_; // guarded by mutex_
};

} // namespace torvik
