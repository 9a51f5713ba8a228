#pragma once
// DownloadsFile: the download list on disk, "downloads.sav" in the working folder. For every
// entry in list order the file holds the state of its download (sections, both option records,
// whether it is complete) and the entry's own fields (start flag, priority, id, comment, group,
// log), as one length-prefixed record; the file has no header. The byte layout is described
// where it is read (DownloadsFile.cpp).
//
// Passwords are stored protected (SecretProtector); plain text from older files still reads and
// is saved protected. A save replaces the file atomically, one writer at a time. A damaged file
// gives the entries before the damage and a failure; it is kept as "downloads.sav.damaged"
// before the first save overwrites it.
//
// Owner: the download manager. Thread contract: Load once on the user-interface thread; Save on
// any thread (the autosave of the manager's thread and SaveAll of the window may meet).

#include "engine/DownloadContext.h"
#include "manager/DownloadEntry.h"

#include <cstddef>
#include <mutex>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class SecretProtector;

inline constexpr const char* kDownloadsFileName = "downloads.sav";
inline constexpr const char* kDamagedSuffix = ".damaged";
constexpr int kDownloadsLoadFailedMessage = 137;
constexpr int kDownloadsSaveFailedMessage = 207;
// Larger files are refused unread (and kept aside before a save replaces them).
constexpr uint64_t kMaxDownloadsFileBytes = 1ull << 30;

struct DownloadsLoadResult {
    bool Ok = false;
    bool Damaged = false; // the entries before the damage were kept
    size_t EntriesRead = 0;
    int MessageNumber = 0; // language string to show (titled 136), 0 for none
    int ErrorNumber = 0;
    std::string DamagedCopy; // where the damaged file is kept before the next save
    size_t PasswordsUnreadable = 0;
    size_t SectionTablesDropped = 0; // inconsistent tables: those downloads start again from 0
    std::string Problem;             // English details, empty when none
};

struct DownloadsSaveResult {
    bool Ok = false;
    int MessageNumber = 0;
    int ErrorNumber = 0;
    bool DamagedCopyKept = false; // a damaged file was put aside before this save
    size_t PasswordsLeftOut = 0;  // could not be protected, so they were not written
    size_t SectionTablesKept = 0; // positions not yet on disk: the last safe table was written
    std::string Problem;
};

struct EncodedDownloads {
    std::string Data;
    size_t PasswordsLeftOut = 0;
    size_t SectionTablesKept = 0;
    std::string Problem;
};

struct DecodedDownloads {
    std::vector<EntryRef> Entries; // every entry read before a failure
    bool Complete = false;
    size_t FailedAt = 0; // byte offset of the record that failed
    size_t PasswordsUnreadable = 0;
    size_t SectionTablesDropped = 0;
    std::string Problem;
};

class DownloadsFile {
  public:
    // protector outlives the file object.
    DownloadsFile(std::string path, SecretProtector& protector);
    DownloadsFile(const DownloadsFile&) = delete;
    DownloadsFile& operator=(const DownloadsFile&) = delete;

    const std::string& Path() const { return path_; }

    // Replaces entries with the file's entries (new downloads made with context, not in any list
    // yet). A missing file is created empty and loads as an empty list.
    [[nodiscard]] DownloadsLoadResult Load(const DownloadContext& context,
                                           std::vector<EntryRef>& entries);
    // Writes the whole file anew; the previous file stays when anything fails.
    [[nodiscard]] DownloadsSaveResult Save(const std::vector<EntryRef>& entries);

    // The byte layout without any file.
    [[nodiscard]] static EncodedDownloads Encode(const std::vector<EntryRef>& entries,
                                                 SecretProtector& protector);
    [[nodiscard]] static DecodedDownloads
    Decode(std::string_view data, const DownloadContext& context, SecretProtector& protector);

  private:
    // One entry from its blob; none (with problem) when the blob does not hold a whole record.
    static EntryRef DecodeEntry(std::string_view blob, const DownloadContext& context,
                                SecretProtector& protector, DecodedDownloads& decoded,
                                const char*& problem);
    // Puts a damaged file aside before it is overwritten; false when it could not be.
    bool KeepDamagedFile();
    void RemoveStaleTemporaries() const;

    const std::string path_;
    SecretProtector& protector_;
    std::mutex mutex_;             // one reader or writer of the file at a time
    bool keepDamagedCopy_ = false; // guarded by mutex_
};

} // namespace torvik
