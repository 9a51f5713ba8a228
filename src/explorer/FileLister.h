#pragma once
// FileLister: the base of the two listers of the site explorer. A lister turns one remote
// location (an FTP directory, a web page) into a list of ListEntry in the order they were
// found. Build starts by dropping the previous entries; a stopped Build leaves the list empty
// and returns Aborted.
//
// Thread contract: Build runs on the explorer's worker thread; Stop may be called from any
// thread while Build runs (the caller also aborts the connection's AbortToken so that a blocked
// read returns at once). Everything else belongs to the thread that calls Build.

#include "explorer/ListEntry.h"
#include "net/InternetResult.h"

#include <atomic>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class FileLister {
  public:
    FileLister() = default;
    virtual ~FileLister() = default;
    FileLister(const FileLister&) = delete;
    FileLister& operator=(const FileLister&) = delete;

    // The last response text of the server ("" when none).
    [[nodiscard]] virtual std::string LastServerMessage() const = 0;
    // Lists the folder or page at path (percent-encoded, as Url::Path gives it).
    [[nodiscard]] virtual InternetResult Build(std::string_view path) = 0;
    virtual void Stop() { stop_.store(true); }

    // The path last built (after a redirect: the final page's path).
    [[nodiscard]] const std::string& Path() const { return path_; }
    [[nodiscard]] const std::vector<ListEntry>& Entries() const { return entries_; }
    // Why the last Build failed, in English, for the log ("" when it did not).
    [[nodiscard]] const std::string& ErrorDetail() const { return errorDetail_; }

  protected:
    [[nodiscard]] bool IsStopped() const { return stop_.load(); }
    void Begin(std::string_view path) {
        stop_.store(false);
        path_ = std::string(path);
        entries_.clear();
        errorDetail_.clear();
    }

    std::string path_;
    std::vector<ListEntry> entries_;
    std::string errorDetail_;
    std::atomic<bool> stop_{false};
};

} // namespace torvik
