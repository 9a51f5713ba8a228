/*
 * Keeps a few flags per entry, keyed by its address, and turns the facts passed to Observe into at
 * most one notice per change. The Note methods record why a worker may end; Observe weighs that.
 * Forget must run before an address is reused, or the new entry inherits old flags.
 */
#include "ui/DownloadNotifications.h"

namespace torvik {

void FinishWatcher::Seed(const void* entry, const FinishFacts& facts) {
    Known known;
    known.Complete = facts.Complete;
    known_[entry] = known;
}

void FinishWatcher::NoteError(const void* entry) {
    known_[entry].ErrorLogged = true;
}

void FinishWatcher::NoteUserStop(const void* entry) {
    known_[entry].StoppedByUser = true;
}

void FinishWatcher::Rearm(const void* entry) {
    Known& known = known_[entry];
    known.ErrorLogged = false;
    known.StoppedByUser = false;
    known.FailureAnnounced = false;
}

void FinishWatcher::Forget(const void* entry) {
    known_.erase(entry);
}

std::optional<FinishNotice> FinishWatcher::Observe(const void* entry, const FinishFacts& facts) {
    Known& known = known_[entry];
    if (facts.Complete) {
        const bool wasComplete = known.Complete;
        // Clears old error and stop marks along with the failure mark.
        known = Known{};
        known.Complete = true;
        if (wasComplete)
            return std::nullopt;
        return FinishNotice::Completed;
    }
    known.Complete = false;
    if (facts.WorkerActive || !known.ErrorLogged || known.StoppedByUser || known.FailureAnnounced)
        return std::nullopt;
    known.FailureAnnounced = true;
    return FinishNotice::Failed;
}

} // namespace torvik
