/*
 * Keeps the open dialogs in the order they were added and closes them from the newest back,
 * looking each handle up again before its callback runs.
 */
#include "app/OpenDialogList.h"

#include <vector>

namespace torvik {

void OpenDialogList::Add(DialogHandle dialog, CloseCallback close) {
    std::lock_guard lock(mutex_);
    // Entries compare by handle alone, so an empty callback is enough to find and drop earlier
    // registrations.
    while (dialogs_.Remove(Entry{dialog, {}})) {
    }
    dialogs_.Append(Entry{dialog, std::move(close)});
}

bool OpenDialogList::Remove(DialogHandle dialog) {
    std::lock_guard lock(mutex_);
    return dialogs_.Remove(Entry{dialog, {}});
}

size_t OpenDialogList::Count() const {
    std::lock_guard lock(mutex_);
    return dialogs_.Count();
}

bool OpenDialogList::Contains(DialogHandle dialog) const {
    std::lock_guard lock(mutex_);
    return dialogs_.IndexOf(Entry{dialog, {}}) >= 0;
}

void OpenDialogList::CloseAll() {
    std::vector<DialogHandle> order;
    {
        std::lock_guard lock(mutex_);
        dialogs_.ForEach([&order](const Entry& entry) { order.push_back(entry.Dialog); });
    }
    for (auto it = order.rbegin(); it != order.rend(); ++it) {
        CloseCallback close;
        {
            std::lock_guard lock(mutex_);
            const long index = dialogs_.IndexOf(Entry{*it, {}});
            if (index < 0)
                continue; // closed along with an earlier one
            // A copy, because the callback may remove its own entry while it runs.
            close = dialogs_.At(static_cast<size_t>(index)).Close;
        }
        if (close)
            close();
    }
}

} // namespace torvik
