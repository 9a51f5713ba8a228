#pragma once
// When a download deserves a desktop notice: the moment it completes, and the moment its worker
// ends without the file after it logged an error, unless the user stopped it. A download is
// announced as failed once; retries that fail again say nothing more until the user starts it
// again or it completes. Downloads that were already complete when the list was loaded say
// nothing.
//
// The worker's own result cannot tell a final refusal from a stop (both end as "aborted"), so
// the Downloads view reports what it sees: the error lines of each download's log and the stops
// the user asked for.
//
// Plain rules, no window toolkit. Owner: the Downloads view. UI thread only.

#include <optional>
#include <unordered_map>

namespace torvik {

struct FinishFacts {
    bool Complete = false;
    bool WorkerActive = false;
};

enum class FinishNotice { Completed, Failed };

class FinishWatcher {
  public:
    // The state an entry had when the list was loaded: no notice for what it already is.
    void Seed(const void* entry, const FinishFacts& facts);
    // The entry's log got an error line.
    void NoteError(const void* entry);
    // The user stopped the entry: its end is no failure.
    void NoteUserStop(const void* entry);
    // The user started the entry again: its next failure is announced.
    void Rearm(const void* entry);
    void Forget(const void* entry);
    // The notice the entry's new facts call for, if any.
    [[nodiscard]] std::optional<FinishNotice> Observe(const void* entry, const FinishFacts& facts);

  private:
    struct Known {
        bool Complete = false;
        bool ErrorLogged = false;
        bool StoppedByUser = false;
        bool FailureAnnounced = false;
    };
    std::unordered_map<const void*, Known> known_;
};

} // namespace torvik
