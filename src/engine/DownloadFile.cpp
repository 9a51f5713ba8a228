// The local file of a Download: preparing it for the downloader, following a size change,
// giving the completed file its final name, closing and deleting it.

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "engine/Download.h"
#include "engine/OutputFile.h"
#include "engine/SectionTable.h"

#include <cerrno>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>
#include <utility>

namespace torvik {

namespace {

// Manages the file on disk that a download's sections write into, from its first opening to its
// final name. PrepareFile settles the name, opens the file and hands the descriptor to the
// downloader; SizeChanged trims it or stops the run; CompleteFile closes it and takes the
// temporary extension off. SaveSections flushes what these steps left unsynced before it hands out
// the section table. The steps share fd_, unsyncedPath_ and unsyncedFolder_ under fileMutex_, and
// options_.FileName and tempExt_ under mutex_. Both mutexes are non-recursive, so helpers that
// lock mutex_, such as UpdateFileName, must be called without it held.
constexpr uint32_t kAbandon = 0;
constexpr uint32_t kGoOn = 1;
// Rounds 0 to 7 of CompleteFile's loop may retry after EEXIST and round 8 gives up, so at most
// nine renames are tried.
constexpr int kMaxRenameRaces = 8;

} // namespace

bool Download::AdoptFinishedFile() {
    if (threadExists_.load() || state_.load() == WorkerState::Completed)
        return false;
    const DownloadOptions options = GetOptions();
    const std::optional<std::string> finalName =
        WithoutTemporaryExtension(options.FileName, options.AddExt);
    if (!finalName || PathExists(options.FileName) || !PathExists(*finalName))
        return false;
    const std::vector<SectionRecord> sections = downloader_.Sections();
    const int64_t size = LargestEnd(sections);
    struct stat st {};
    if (size <= 0 || ::stat(finalName->c_str(), &st) != 0 || !S_ISREG(st.st_mode) ||
        st.st_size != size)
        return false;
    SectionRecord whole;
    whole.Start = 0;
    whole.End = size;
    whole.Position = size;
    whole.State = SectionState::Done;
    downloader_.ClearSections();
    if (downloader_.LoadSections(EncodeSectionTable({whole})) != SectionTableStatus::Ok)
        return false;
    UpdateFileName(*finalName);
    RestoreState(WorkerState::Completed);
    completeLogged_.store(true);
    Log(LogType::Done, Text(logtext::kDownloadComplete));
    return true;
}

void Download::UpdateFileName(const std::string& fileName) {
    std::lock_guard lock(mutex_);
    options_.FileName = fileName;
}

// Turns the stored option into a choice that is never Ask. The range test needs Rewrite to be the
// lowest and Stop the highest of the real answers, with Ask outside them. A number that is neither
// in the range nor Ask becomes Rename, which leaves the existing file untouched.
AlreadyExistChoice Download::AlreadyExistAnswer(const std::string& fileName) {
    const uint32_t stored = GetOptions().OnAlreadyExist;
    if (stored >= static_cast<uint32_t>(AlreadyExistChoice::Rewrite) &&
        stored <= static_cast<uint32_t>(AlreadyExistChoice::Stop))
        return static_cast<AlreadyExistChoice>(stored);
    if (stored != static_cast<uint32_t>(AlreadyExistChoice::Ask))
        return AlreadyExistChoice::Rename;
    // The type needs its namespace here because the method of the same name hides it inside the
    // class. No lock is held during the question, which may block until a user answers.
    const torvik::AlreadyExistAnswer answer = Questions().AskFileExists(*this, fileName);
    AlreadyExistChoice choice = answer.Choice;
    if (choice == AlreadyExistChoice::Ask)
        choice = AlreadyExistChoice::Rename;
    // The answer is kept for this download and as the default in the settings. It is stored after
    // Ask was mapped to Rename, so a remembered answer never leads back to the question.
    if (answer.DontAskAgain) {
        {
            std::lock_guard lock(mutex_);
            options_.OnAlreadyExist = static_cast<uint32_t>(choice);
        }
        if (context_.Settings)
            context_.Settings->SetOnAlreadyExist(static_cast<int>(choice));
    }
    return choice;
}

// Works like AlreadyExistAnswer, but its fallback for an unknown stored number or an unanswered
// question is Stop, so existing data is neither discarded nor mixed with a changed file without a
// clear decision.
SizeChangeChoice Download::SizeChangeAnswer() {
    const uint32_t stored = GetOptions().OnSizeChange;
    if (stored >= static_cast<uint32_t>(SizeChangeChoice::Restart) &&
        stored <= static_cast<uint32_t>(SizeChangeChoice::Stop))
        return static_cast<SizeChangeChoice>(stored);
    if (stored != static_cast<uint32_t>(SizeChangeChoice::Ask))
        return SizeChangeChoice::Stop;
    const torvik::SizeChangeAnswer answer = Questions().AskSizeChanged(*this, DisplayUrl());
    SizeChangeChoice choice = answer.Choice;
    if (choice == SizeChangeChoice::Ask)
        choice = SizeChangeChoice::Stop;
    if (answer.DontAskAgain) {
        {
            std::lock_guard lock(mutex_);
            options_.OnSizeChange = static_cast<uint32_t>(choice);
        }
        if (context_.Settings)
            context_.Settings->SetOnSizeChange(static_cast<int>(choice));
    }
    return choice;
}

// Logs the system's text for the error, ends the run as failed with the same text, and returns
// kAbandon so that PrepareFile can return the result directly.
uint32_t Download::FailureTail(int errorNumber) {
    const std::string text = SystemErrorText(*context_.Language, errorNumber);
    Log(LogType::Error, text);
    Fail(InternetResult::GeneralFailure, text);
    return kAbandon;
}

bool Download::UniqueName(bool announceAsRename) {
    const std::string fileName = GetOptions().FileName;
    const std::optional<std::string> numbered = NumberedName(fileName, PathExists);
    if (!numbered)
        return false;
    UpdateFileName(*numbered);
    const int announcement = announceAsRename ? logtext::kNewName : logtext::kSavedAs;
    Log(LogType::FileAction,
        StringPrintf("%s \"%s\"", Text(announcement).c_str(), NamePart(*numbered).c_str()));
    return true;
}

// The ending alone is not enough: a file the user named "a.part" with ".part" as the extension has
// an empty tempExt_, so it is not reported as the program's own.
bool Download::HasOwnTemporaryName() const {
    std::lock_guard lock(mutex_);
    return tempExtKnown_ && !tempExt_.empty() && HasTemporaryExtension(options_.FileName, tempExt_);
}

void Download::ClaimTemporaryName() {
    if (threadExists_.load())
        return;
    std::lock_guard lock(mutex_);
    if (!HasTemporaryExtension(options_.FileName, options_.AddExt))
        return;
    tempExt_ = options_.AddExt;
    tempExtKnown_ = true;
    // PrepareFile consumes this mark once. It lets the file be rewritten without a question and
    // its extension be taken off at completion.
    ownFile_ = true;
}

void Download::RecallTemporaryExtension() {
    // Sections made by an earlier run of the program: a name that ends with the extension got
    // it from the program then.
    std::lock_guard lock(mutex_);
    if (tempExtKnown_)
        return;
    tempExt_ =
        HasTemporaryExtension(options_.FileName, options_.AddExt) ? options_.AddExt : std::string();
    tempExtKnown_ = true;
}

uint32_t Download::PrepareFile() {
    DownloadOptions options = GetOptions();
    const int64_t size = downloader_.FileSize();
    int openFd = -1;
    {
        std::lock_guard lock(fileMutex_);
        openFd = fd_;
    }
    // The check logs and fails the download: no lock is held meanwhile.
    if (openFd >= 0 && !HasRoomFor(openFd, size))
        return kAbandon;
    {
        std::lock_guard lock(fileMutex_);
        if (fd_ >= 0) {
            if (options.ReserveDiskSpace != 0 && size > 0) {
                const int error = ReserveSpace(fd_, size);
                if (error != 0)
                    return FailureTail(error);
            }
            downloader_.SetOutputFile(fd_);
            return kGoOn;
        }
    }

    Log(LogType::Begin, Text(logtext::kPreparingFile));
    int fd = -1;
    int error = 0;
    if (downloader_.SectionCount() == 0) {
        // The owner records the name before the file is made; a stored name that it claimed
        // is this download's own file, left by a run that ended before its sections were saved.
        bool recorded = false;
        {
            std::lock_guard lock(mutex_);
            recorded = std::exchange(ownFile_, false);
        }
        if (options.FileName.empty() || NamesFolder(options.FileName)) {
            const ConnectionParams params = downloader_.GetConnectionParams();
            // The server's own name for the file (Content-Disposition) goes before the
            // name in the URL, which is often a script's.
            const std::string served = downloader_.ServedFileName();
            const std::optional<std::string> completed =
                options.FileName.empty() ? std::nullopt
                : !served.empty()        ? JoinFileName(options.FileName, served, options.AddExt)
                                  : CompleteFileName(options.FileName, params.Path, options.AddExt);
            if (!completed) {
                Log(LogType::Error, Text(logtext::kNoFileName));
                Fail(InternetResult::BadUrl, Text(logtext::kNoFileName));
                return kAbandon;
            }
            options.FileName = *completed;
        }
        const std::string withExtension = WithTemporaryExtension(options.FileName, options.AddExt);
        {
            // Only an extension the program appended itself comes off at the end (a partial
            // file whose sections were dropped got it from the program's earlier run).
            std::lock_guard lock(mutex_);
            options_.FileName = withExtension;
            const bool appended =
                withExtension != options.FileName || recorded ||
                (restartFromZero_.load() && HasTemporaryExtension(withExtension, options.AddExt));
            tempExt_ = appended ? options.AddExt : std::string();
            tempExtKnown_ = true;
        }
        options.FileName = withExtension;

        error = CreateFolders(options.FileName);
        if (error != 0)
            return FailureTail(error);

        // The owner records the name before anything is made under it (and may number it when
        // another of its downloads holds it).
        auto recordName = [&] {
            CallOwner(DownloaderEvent::PrepareFile, 0, options.FileName);
            options.FileName = GetOptions().FileName;
        };
        recordName();

        // A free name (the usual case) is made at once, without a look of its own.
        fd = CreateOutputFile(options.FileName, error);
        if (fd < 0 && error != EEXIST)
            return FailureTail(error);
        if (fd < 0) {
            // A partial file whose stored sections were dropped is this download's own.
            const bool own = restartFromZero_.exchange(false) || recorded;
            const AlreadyExistChoice choice =
                own ? AlreadyExistChoice::Rewrite : AlreadyExistAnswer(options.FileName);
            switch (choice) {
            case AlreadyExistChoice::Rewrite:
                fd = OpenOutputFile(options.FileName, error);
                if (fd < 0)
                    return FailureTail(error);
                Log(LogType::FileAction, Text(logtext::kRewriting));
                error = SetFileLength(fd, 0);
                if (error != 0) {
                    ::close(fd);
                    return FailureTail(error);
                }
                break;
            case AlreadyExistChoice::Ask: // answered above; never left as ask
            case AlreadyExistChoice::Rename:
                if (!UniqueName(true))
                    return FailureTail(EEXIST);
                options.FileName = GetOptions().FileName;
                recordName();
                break;
            case AlreadyExistChoice::Resume: {
                fd = OpenOutputFile(options.FileName, error);
                if (fd < 0)
                    return FailureTail(error);
                const int64_t existing = FileSizeOf(fd, error);
                if (existing < 0) {
                    ::close(fd);
                    return FailureTail(error);
                }
                Log(LogType::FileAction, Text(logtext::kResumingFile));
                // The first request already asked from within the file (its end, or a byte
                // before it so that a complete file still gets an answer): go on with its data.
                const int64_t asked = startPosition_.load();
                if (existing == asked || (asked > 0 && existing >= asked))
                    break;
                startPosition_.store(existing);
                {
                    std::lock_guard lock(fileMutex_);
                    fd_ = fd;
                }
                Post(kRequestRestart);
                return kAbandon;
            }
            case AlreadyExistChoice::Stop:
                Log(LogType::Error, Text(logtext::kFileExistsStop));
                Fail(InternetResult::GeneralFailure, Text(logtext::kFileExistsStop));
                return kAbandon;
            }
        }
    } else {
        RecallTemporaryExtension();
        if (!PathExists(options.FileName)) {
            Log(LogType::Error, Text(logtext::kFileDisappeared));
            Fail(InternetResult::GeneralFailure, Text(logtext::kFileDisappeared));
            CallOwner(DownloaderEvent::WorkerEnded, 0, {});
            return kAbandon;
        }
    }

    if (fd < 0) {
        fd = OpenOutputFile(options.FileName, error);
        if (fd < 0)
            return FailureTail(error);
    }
    if (downloader_.SectionCount() > 0) {
        // A file cut short since the sections were saved (by hand, by a full disk, by a crash
        // of the file system) must not be resumed into holes: what is missing is fetched again.
        int lengthError = 0;
        downloader_.KeepPositionsWithin(FileSizeOf(fd, lengthError));
    }
    if (!HasRoomFor(fd, size)) {
        ::close(fd);
        return kAbandon;
    }
    if (options.ReserveDiskSpace != 0 && size > 0) {
        error = ReserveSpace(fd, size);
        if (error != 0) {
            ::close(fd);
            return FailureTail(error);
        }
    }
    {
        std::lock_guard lock(fileMutex_);
        fd_ = fd;
        unsyncedFolder_ = FolderPart(options.FileName);
    }
    downloader_.SetOutputFile(fd);
    Log(LogType::Success, Text(logtext::kFileReady));
    return kGoOn;
}

uint32_t Download::SizeChanged() {
    const DownloadOptions options = GetOptions();
    const int64_t newSize = downloader_.FileSize();
    int fd = -1;
    {
        std::lock_guard lock(fileMutex_);
        if (fd_ < 0) {
            int error = 0;
            fd_ = OpenOutputFile(options.FileName, error);
            if (fd_ < 0) {
                Log(LogType::Error, Text(logtext::kCannotOpenForSizeChange));
                Log(LogType::Error, SystemErrorText(*context_.Language, error));
                Fail(InternetResult::GeneralFailure, Text(logtext::kCannotOpenForSizeChange));
                return static_cast<uint32_t>(SizeChangeChoice::Stop);
            }
            downloader_.SetOutputFile(fd_);
        }
        fd = fd_;
    }
    Log(LogType::FileAction, Text(logtext::kSizeChanged));
    // The sections still end where the old size did.
    const int64_t oldSize = LargestEnd(downloader_.Sections());
    const std::string fromTo = FillFormat(Named(lognamed::kSizeChangedFromTo),
                                          {std::to_string(oldSize), std::to_string(newSize)});
    Log(LogType::FileAction, fromTo);
    switch (SizeChangeAnswer()) {
    case SizeChangeChoice::Restart:
        Log(LogType::FileAction, Text(logtext::kStartingAgain));
        (void)SetFileLength(fd, 0); // the fresh start writes every byte again
        return static_cast<uint32_t>(SizeChangeChoice::Restart);
    case SizeChangeChoice::Adjust: {
        Log(LogType::FileAction, Text(logtext::kAdjusting));
        int error = 0;
        if (newSize != kUnknownSize && FileSizeOf(fd, error) > newSize) {
            error = SetFileLength(fd, newSize);
            if (error != 0) {
                Log(LogType::Error, SystemErrorText(*context_.Language, error));
                Fail(InternetResult::GeneralFailure, SystemErrorText(*context_.Language, error));
                return static_cast<uint32_t>(SizeChangeChoice::Stop);
            }
        }
        return static_cast<uint32_t>(SizeChangeChoice::Adjust);
    }
    case SizeChangeChoice::Ask:
    case SizeChangeChoice::Stop:
        break;
    }
    const std::string stopped = Named(lognamed::kSizeChangeStops);
    Log(LogType::Error, stopped);
    Fail(InternetResult::GeneralFailure, fromTo + ". " + stopped);
    return static_cast<uint32_t>(SizeChangeChoice::Stop);
}

// Taking fd_ out under the lock lets just one caller close the descriptor; a second call finds -1
// and returns. The path is noted for SaveSections, which does the sync later.
void Download::CloseFile() {
    const std::string fileName = GetOptions().FileName;
    int fd = -1;
    {
        std::lock_guard lock(fileMutex_);
        fd = fd_;
        fd_ = -1;
        if (fd >= 0)
            unsyncedPath_ = fileName;
    }
    if (fd < 0)
        return;
    // Waits for writes in progress; afterwards no section can write into the descriptor.
    downloader_.SetOutputFile(-1);
    ::close(fd);
}

// Works in a fixed order: file contents, then the folder entry, then the table. A failed sync
// returns false with the pending path still set, so the next call tries again. The locks are
// released during the disk work, so other threads need not wait for it.
bool Download::SaveSections(std::string& block) {
    std::string unsynced;
    {
        std::lock_guard lock(fileMutex_);
        unsynced = unsyncedPath_;
    }
    if (!unsynced.empty()) {
        const int fd = ::open(unsynced.c_str(), O_RDONLY | O_CLOEXEC);
        if (fd >= 0) {
            const int error = SyncAndClose(fd);
            if (error != 0)
                return false;
        } else if (errno != ENOENT) {
            return false;
        }
        std::lock_guard lock(fileMutex_);
        // Another file may have been closed or renamed while this one was syncing; its newer path
        // must stay pending.
        if (unsyncedPath_ == unsynced)
            unsyncedPath_.clear();
    }
    // A table that names a file needs that name on disk too (a new file, or the final name
    // after the rename), or a power loss keeps the claim and loses the file.
    std::string folder;
    {
        std::lock_guard lock(fileMutex_);
        folder = unsyncedFolder_;
    }
    if (!folder.empty()) {
        const int fd = ::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
        if (fd >= 0) {
            const int error = ::fsync(fd) == 0 ? 0 : errno;
            ::close(fd);
            // EINVAL and EROFS mean that the file system cannot sync a folder or is read-only.
            // Retrying would not help, so they do not block the save.
            if (error != 0 && error != EINVAL && error != EROFS)
                return false;
        } else if (errno != ENOENT) {
            return false;
        }
        std::lock_guard lock(fileMutex_);
        if (unsyncedFolder_ == folder)
            unsyncedFolder_.clear();
    }
    return downloader_.SaveSections(block);
}

bool Download::CompleteFile() {
    {
        // A fresh start over an older, longer file leaves its tail behind: cut it off.
        const int64_t size = downloader_.FileSize();
        std::lock_guard lock(fileMutex_);
        int error = 0;
        if (fd_ >= 0 && size >= 0 && FileSizeOf(fd_, error) > size)
            (void)SetFileLength(fd_, size);
    }
    CloseFile();
    RecallTemporaryExtension();
    std::string extension;
    {
        std::lock_guard lock(mutex_);
        extension = tempExt_;
    }
    const std::string temporary = GetOptions().FileName;
    // Only an extension this program gave the file is taken off again.
    const std::optional<std::string> stripped = WithoutTemporaryExtension(temporary, extension);
    if (!stripped)
        return true;

    std::string target = *stripped;
    // The name is tried at once: a free one (the usual case) costs no look of its own.
    int taken = 0; // times a name was found taken
    for (int races = 0;;) {
        if (taken > 0) {
            UpdateFileName(target);
            const AlreadyExistChoice choice =
                taken == 1 ? AlreadyExistAnswer(target) : AlreadyExistChoice::Rename;
            bool named = false;
            if (choice == AlreadyExistChoice::Rewrite) {
                Log(LogType::FileAction, Text(logtext::kRewriting));
                if (::unlink(target.c_str()) == 0 || errno == ENOENT) {
                    named = true;
                } else {
                    const int error = errno;
                    Log(LogType::Error, Text(logtext::kCannotDeleteFinal));
                    Log(LogType::Error, SystemErrorText(*context_.Language, error));
                    Log(LogType::FileAction, Text(logtext::kFallbackName));
                    named = UniqueName(false);
                }
            } else {
                named = UniqueName(true);
            }
            if (!named) {
                UpdateFileName(temporary);
                Log(LogType::Error, Text(logtext::kCannotRename));
                Log(LogType::Error, SystemErrorText(*context_.Language, EEXIST));
                return false;
            }
            target = GetOptions().FileName;
        }
        const int error = RenameNoReplace(temporary, target);
        if (error == 0)
            break;
        // The name is taken; after the first time, another program took it meanwhile: pick
        // the next free one.
        if (error == EEXIST && (taken == 0 || races++ < kMaxRenameRaces)) {
            ++taken;
            continue;
        }
        UpdateFileName(temporary);
        Log(LogType::Error, Text(logtext::kCannotRename));
        Log(LogType::Error, SystemErrorText(*context_.Language, error));
        return false;
    }
    UpdateFileName(target);
    {
        std::lock_guard lock(fileMutex_);
        if (unsyncedPath_ == temporary)
            unsyncedPath_ = target;
        unsyncedFolder_ = FolderPart(target);
    }
    std::lock_guard lock(mutex_);
    tempExt_.clear();
    return true;
}

} // namespace torvik
