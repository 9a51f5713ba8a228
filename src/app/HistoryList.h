#pragma once
// The input histories: what the user typed into the URL box of "Create download", the site
// explorer's address box and the folder boxes, offered again in their drop-down lists, most
// recent first. The three lists live for the whole process; they are read from "history.sav"
// in the working folder at start-up and written back at shut-down.
//
// "history.sav" holds the three lists one after the other (URLs, explorer addresses, folders),
// each as a 32-bit little-endian count followed by that many items, each a 16-bit
// little-endian byte count and the UTF-8 bytes without terminator. No header, no version.
//
// HistoryList is safe on any thread: the UI adds and reads, other threads may read.

#include "common/AtomicFile.h"
#include "common/ObjectList.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class HistoryList {
  public:
    static constexpr size_t kMaxItems = 30;
    // The file stores item lengths in 16 bits.
    static constexpr size_t kMaxItemBytes = 65535;

    enum class Kind {
        Text,    // stored as typed (folders)
        Address, // URLs and addresses: a "user:password@" part is never kept
    };

    explicit HistoryList(Kind kind = Kind::Text) : kind_(kind) {}
    HistoryList(const HistoryList&) = delete;
    HistoryList& operator=(const HistoryList&) = delete;

    // Removes the first item equal to text ignoring letter case (ASCII, Latin, Greek and
    // Cyrillic letters in UTF-8), puts text at the front, and when the list then holds more
    // than kMaxItems removes the item at index kMaxItems. Text longer than kMaxItemBytes is cut
    // at a UTF-8 character boundary first. Empty text is not added.
    void Add(std::string_view text);

    size_t Count() const;
    // A copy of the item at index (0 = most recent); "" outside the list.
    std::string Item(size_t index) const;
    // A copy of all items, most recent first.
    std::vector<std::string> Items() const;
    void Clear();

    // For the loader: appends text at the end, without de-duplication or the item limit, so
    // that a list loads exactly as the file holds it.
    void AppendLoaded(std::string_view text);

    Kind ListKind() const { return kind_; }

  private:
    std::string Prepare(std::string_view text) const;

    const Kind kind_;
    mutable std::mutex mutex_;
    // Guarded by mutex_; even a lookup moves the list's remembered node.
    mutable ObjectList<std::string> items_;
};

// The three histories of the process.
struct HistoryLists {
    HistoryList UrlHistory{HistoryList::Kind::Address};
    HistoryList ExplorerAddressHistory{HistoryList::Kind::Address};
    HistoryList FolderHistory{HistoryList::Kind::Text};
};

constexpr const char* kHistoryFileName = "history.sav";
constexpr const char* kHistoryLoadFailedText = "Can't load history file";
constexpr const char* kHistorySaveFailedText = "Can't save history file";
constexpr const char* kHistoryErrorTitle = "Error";

enum class HistoryLoadStatus {
    Loaded,     // all three lists read
    Missing,    // no file: the lists stay empty, nothing to report
    Damaged,    // the file ended early or lied about a length: the items read so far stay
    Unreadable, // the file exists but could not be read
};

struct HistoryLoadResult {
    HistoryLoadStatus Status = HistoryLoadStatus::Loaded;
    int ErrorNumber = 0;
    // Where the damaged file was copied before a save could overwrite it; empty when no copy.
    std::string DamagedCopyPath;

    bool NeedsMessage() const {
        return Status == HistoryLoadStatus::Damaged || Status == HistoryLoadStatus::Unreadable;
    }
    // "Can't load history file", and where the damaged file was kept.
    std::string MessageText() const;
};

// Empties the three lists and fills them from the file at path (absolute).
[[nodiscard]] HistoryLoadResult LoadHistoryFile(const std::string& path, HistoryLists& lists);

// Writes the three lists to path through a temporary file and a rename: a failed save keeps
// the previous file. One save at a time in the process.
[[nodiscard]] FileWriteResult SaveHistoryFile(const std::string& path, const HistoryLists& lists);

// The file's bytes for the three lists.
std::string EncodeHistoryFile(const HistoryLists& lists);

// text without the "user:password@" part of its authority ("ftp://u:p@host/x" ->
// "ftp://host/x"); text without one is returned unchanged.
std::string RemoveUrlCredentials(std::string_view text);

// Letters folded to lower case for comparison: ASCII, Latin-1, Latin Extended-A, Greek and
// Cyrillic in UTF-8; other characters and invalid bytes stay as they are.
std::string FoldCaseUtf8(std::string_view text);

} // namespace torvik
