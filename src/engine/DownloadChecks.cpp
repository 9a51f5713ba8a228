// The checks of a Download's file: room in its folder before data goes into it, and its
// checksum before it gets its final name.

#include "app/LanguageTable.h"
#include "app/TextFormats.h"
#include "engine/Download.h"
#include "engine/OutputFile.h"
#include "engine/SectionTable.h"
#include "net/InternetSession.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

#include <future>
#include <sys/stat.h>
#include <system_error>

namespace torvik {

// Only stores the value under the lock; a check already past CurrentChecksumSources keeps the copy
// it took there.
void Download::SetTypedChecksum(const Checksum& checksum) {
    std::lock_guard lock(mutex_);
    typedChecksum_ = checksum;
}

Checksum Download::TypedChecksum() const {
    std::lock_guard lock(mutex_);
    return typedChecksum_;
}

Verification Download::LastVerification() const {
    std::lock_guard lock(mutex_);
    return verification_;
}

std::string Download::VerificationText() const {
    std::lock_guard lock(mutex_);
    return verificationText_;
}

// True from the start of the check on, and it stays true after a mismatch or an unreadable file,
// because the stored outcome takes over when checking_ is cleared. A check that was stopped, or
// had nothing to compare with, does not hold the file.
bool Download::IsHeldByCheck() const {
    if (checking_.load())
        return true;
    std::lock_guard lock(mutex_);
    return verification_.Outcome == VerifyOutcome::Mismatch ||
           verification_.Outcome == VerifyOutcome::Unreadable;
}

// Ignored while a worker thread exists, since VerifyBeforeRename on that thread writes the same
// field. The text of the log line is not restored with it.
void Download::RestoreVerification(const Verification& verification) {
    if (threadExists_.load())
        return;
    std::lock_guard lock(mutex_);
    verification_ = verification;
}

void Download::ResetChecks() {
    verifier_.Reset();
    std::lock_guard lock(mutex_);
    verification_ = {};
    verificationText_.clear();
}

bool Download::HasRoomFor(int fd, int64_t size) {
    const std::optional<RoomCheck> room = CheckRoom(fd, size);
    // No answer about the room counts as enough: only a measured shortage fails the download.
    if (!room || room->IsEnough())
        return true;
    const std::string text =
        FillFormat(Named(lognamed::kNoRoom), {FolderPart(GetOptions().FileName),
                                              SizeText(room->Needed), SizeText(room->Free)});
    // The same text goes to the log and to Fail, because Fail itself logs nothing.
    Log(LogType::Error, text);
    Fail(InternetResult::GeneralFailure, text);
    return false;
}

std::string Download::CheckName(const ExpectedChecksum& expected) const {
    std::string source;
    switch (expected.Source) {
    // None shares the typed wording only to complete the switch; the caller passes a checksum that
    // was found.
    case ChecksumSource::None:
    case ChecksumSource::Typed:
        source = Named(lognamed::kChecksumSourceTyped);
        break;
    case ChecksumSource::ReprDigest:
        source = Named(lognamed::kChecksumSourceReprDigest);
        break;
    case ChecksumSource::Digest:
        source = Named(lognamed::kChecksumSourceDigest);
        break;
    case ChecksumSource::ChecksumFile:
        source = FillFormat(Named(lognamed::kChecksumSourceFile), {expected.Detail});
        break;
    }
    return FillFormat(Named(lognamed::kChecksumFromSource),
                      {std::string(DigestAlgorithmName(expected.Value.Algorithm)), source});
}

bool Download::WorthAChecksumFile() const {
    const int64_t size = downloader_.FileSize();
    // A negative size means not known, and then the fetch is worth trying. The limit itself is
    // included: 1048576 bytes qualify, 1048575 do not.
    return size < 0 || size >= kChecksumFileMinSize;
}

ChecksumSources Download::CurrentChecksumSources() const {
    const DownloadOptions options = GetOptions();
    ChecksumSources sources;
    // TypedChecksum takes mutex_ itself, so it must stay outside the locked block below: the mutex
    // is not recursive.
    sources.Typed = TypedChecksum();
    sources.Served = downloader_.ServedFileChecksums();
    sources.Params = downloader_.GetConnectionParams();
    sources.TimeoutMs = options.Timeout;
    // A checksum file names the file as the server does, or as it is called here.
    std::string remoteName;
    // The query is cut off before the name is taken: "/pub/my%20file.zip?x=1" is reduced to
    // "/pub/my%20file.zip". Without a "?" find gives npos, and substr then keeps the whole path. A
    // path that yields no name adds none.
    if (FileNameFromPath(sources.Params.Path.substr(0, sources.Params.Path.find('?')), remoteName))
        sources.Names.push_back(PercentDecode(remoteName));
    std::string extension;
    {
        std::lock_guard lock(mutex_);
        extension = tempExt_;
    }
    // The local name goes in without its temporary extension, as a checksum file would list the
    // final name; when there is no such extension to remove, FileName is used as it is.
    sources.Names.push_back(NamePart(
        WithoutTemporaryExtension(options.FileName, extension).value_or(options.FileName)));
    return sources;
}

void Download::StartChecksumPrefetch() {
    // A valid future means a fetch was already started and its answer not yet taken, so repeated
    // calls start no second one.
    if (checksumPrefetch_.valid() || !WorthAChecksumFile() || downloader_.ServerWaitMs() > 0)
        return;
    // A download held to one connection, or a server that takes only one, gets no second
    // one for the checksum file: it is fetched once the data is here.
    if (GetOptions().MaxSections < 2)
        return;
    {
        // Held just long enough to read the session's limit, and released before the sources are
        // gathered.
        std::lock_guard lock(sessionMutex_);
        if (!session_ || session_->MaxConnectionsPerServer() < 2)
            return;
    }
    ChecksumSources sources = CurrentChecksumSources();
    if (FileVerifier::FromKnown(sources))
        return;
    // While open, its connection counts against the limits of the other downloads.
    checksumFetching_.store(true);
    // The flag is raised before the thread exists. Raised afterwards, it could overwrite the
    // thread's own reset after a quick fetch, and the connection would stay counted.
    try {
        checksumPrefetch_ = std::async(std::launch::async, [this, sources = std::move(sources)] {
            ChecksumFileAnswer answer = verifier_.FetchChecksumFile(sources);
            // Cleared as soon as the fetch returns, not when the answer is collected, so the
            // connection is not counted through the rest of the transfer.
            checksumFetching_.store(false);
            return answer;
        });
    } catch (const std::system_error&) {
        // Without a thread of its own the checksum file is fetched once the data is here.
        checksumFetching_.store(false);
    }
}

void Download::DropChecksumPrefetch() {
    if (!checksumPrefetch_.valid())
        return;
    // The abort must come before the wait, which would otherwise last as long as the server takes
    // to answer.
    verifier_.Abort();
    checksumPrefetch_.wait();
    checksumPrefetch_ = {};
}

bool Download::VerifyBeforeRename() {
    // Until the check has passed the file is not complete to anyone who asks.
    checking_.store(true);
    struct CheckingEnds {
        std::atomic<bool>& Flag;
        // Clears the flag on every way out, the early returns included. On a failed check this
        // happens after the outcome is stored, so IsHeldByCheck has no gap in between.
        ~CheckingEnds() { Flag.store(false); }
    } checkingEnds{checking_};
    const DownloadOptions options = GetOptions();
    const ChecksumSources sources = CurrentChecksumSources();
    // Taken whether it is needed or not: a later check fetches afresh.
    std::future<ChecksumFileAnswer> prefetched = std::move(checksumPrefetch_);

    // A typed or served checksum wins; the checksum file is consulted only without one.
    std::optional<ExpectedChecksum> expected = FileVerifier::FromKnown(sources);
    if (!expected && WorthAChecksumFile()) {
        ChecksumFileAnswer answer;
        if (prefetched.valid()) {
            // Blocks until the fetch has ended if the data was here first.
            answer = prefetched.get();
            // The file may have been named since the fetch began.
            FileVerifier::FindInChecksumFile(answer, sources.Names);
        } else {
            // A server that pushed back is not asked for the checksum file before its time
            // either.
            if (!SleepUnlessStopRequested(downloader_.ServerWaitMs()))
                return false;
            answer = verifier_.FetchChecksumFile(sources);
        }
        // Tested before the answer is looked at, so a stop is not logged as an unavailable
        // checksum file. It returns without Fail, because a stop is no failure.
        if (verifier_.IsAborted())
            return false;
        if (answer.Failure != InternetResult::Ok)
            Log(LogType::FileAction,
                FillFormat(Named(lognamed::kChecksumFileUnavailable), {answer.Url}));
        else if (answer.Found && !answer.Expected)
            Log(LogType::FileAction,
                FillFormat(Named(lognamed::kChecksumFileNamesOther), {answer.Url}));
        expected = answer.Expected;
    }
    // Nothing to compare with is no obstacle: the file may take its final name, and no
    // verification is recorded.
    if (!expected) {
        std::lock_guard lock(mutex_);
        verification_ = {};
        verificationText_.clear();
        return true;
    }

    const std::string name = CheckName(*expected);
    Log(LogType::Begin, FillFormat(Named(lognamed::kChecksumChecking), {name}));
    // The length comes from the section ends. If they give none (negative), the size of the file
    // on disk is used, or 0 if stat fails too.
    int64_t length = LargestEnd(downloader_.Sections());
    if (length < 0) {
        struct stat st {};
        length = ::stat(options.FileName.c_str(), &st) == 0 ? st.st_size : 0;
    }
    int error = 0;
    const VerifyOutcome outcome = verifier_.Check(options.FileName, length, expected->Value, error);
    std::string line;
    // The line stays empty for NotChecked and Stopped, so VerificationText then reports nothing.
    switch (outcome) {
    case VerifyOutcome::NotChecked:
        break;
    case VerifyOutcome::Matches:
        line = FillFormat(Named(lognamed::kChecksumMatches), {name});
        break;
    case VerifyOutcome::Mismatch:
        line = FillFormat(Named(lognamed::kChecksumMismatch), {name});
        break;
    case VerifyOutcome::Unreadable:
        line = FillFormat(Named(lognamed::kChecksumUnreadable), {name});
        break;
    case VerifyOutcome::Stopped:
        break;
    }
    {
        // The result is stored before it is logged, so a log callback that asks for it sees the
        // new one. The lock ends first, since the getters take the same mutex.
        std::lock_guard lock(mutex_);
        verification_ = {outcome, expected->Value.Algorithm, expected->Source};
        verificationText_ = line;
    }
    switch (outcome) {
    case VerifyOutcome::NotChecked:
        return true;
    case VerifyOutcome::Matches:
        Log(LogType::Success, line);
        return true;
    case VerifyOutcome::Mismatch:
        Log(LogType::Error, line);
        break;
    case VerifyOutcome::Unreadable:
        Log(LogType::Error, line);
        Log(LogType::Error, SystemErrorText(*context_.Language, error));
        break;
    case VerifyOutcome::Stopped:
        // A stopped check refuses the rename but does not mark the download as failed.
        return false;
    }
    // Reached only after a mismatch or an unreadable file. The failure text is the checksum line;
    // the system's error text goes to the log alone.
    Fail(InternetResult::GeneralFailure, line);
    return false;
}

} // namespace torvik
