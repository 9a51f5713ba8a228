/*
 * Keeps a settings tree in memory in step with a file that other processes may write too. Getters
 * check under mutex_ whether the file changed, read it again if so and answer from tree_. Setters
 * change tree_ at once and queue the change in pending_. A writer then takes the lock file, reads
 * the newest file, lays the pending changes over it, replaces the file and drops what it wrote;
 * after a failure the changes stay queued. Batch puts the write off to its end, ReadScope saves
 * repeated file checks, and outcomes reach the listener after the locks are released.
 */
#include "app/SettingsStore.h"

#include "common/AtomicFile.h"
#include "common/ByteIO.h"
#include "common/Text.h"
#include "platform/PrivateFolder.h"
#include "platform/SecretProtector.h"

#include <bit>
#include <cerrno>
#include <chrono>
#include <cmath>
#include <cstring>
#include <dirent.h>
#include <fcntl.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torvik {
namespace {

// The longest time LockFile keeps trying, and its pause between two tries.
constexpr auto kFileLockWait = std::chrono::seconds(10);
constexpr auto kFileLockPoll = std::chrono::milliseconds(1);
constexpr unsigned kFileMode = 0600; // the file holds logins
// The values in kNetworkSection that are searched for plain text at each write. A further secret
// setting has to be added here if plain values of it in older files are to be protected.
constexpr std::string_view kPasswordNames[] = {"UserPassword", "HttpProxy_Password",
                                               "HttpsProxy_Password", "FtpProxy_Password"};

// The typed setters follow the store's rule that a failed write is ignored by its caller; the
// failure stays visible through WriteProblem() and the change is retried with the next write.
void IgnoreWriteFailure(bool /*written*/) {}

std::string ErrorText(int error) {
    char buffer[256];
    return ::strerror_r(error, buffer, sizeof buffer); // the GNU form returns the text
}

// Joins both parts into one number that compares directly: 2 s and 5 ns give 2000000005.
int64_t Nanoseconds(const struct timespec& time) {
    return static_cast<int64_t>(time.tv_sec) * 1000000000 + time.tv_nsec;
}

// "/a/b.cfg" gives "b.cfg"; a path without a slash is returned whole.
std::string BaseName(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    return slash == std::string::npos ? path : path.substr(slash + 1);
}

// Appends to data until the end of the file. The limit is tested before each append, so exactly
// limit bytes are accepted and data never grows beyond that. One byte more gives EFBIG, which
// ReadFileLocked tells apart from a real read error. A read interrupted by a signal is simply
// repeated.
bool ReadAll(int fd, size_t limit, std::string& data, int& error) {
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd, buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            error = errno;
            return false;
        }
        if (n == 0)
            return true;
        if (data.size() + static_cast<size_t>(n) > limit) {
            error = EFBIG;
            return false;
        }
        data.append(buffer, static_cast<size_t>(n));
    }
}

// Both limits are inclusive, and the section is measured in its normalised form. SetInt,
// SetString, SetBinary and CreateSection ask this before they queue a change, so a name that is
// too long does not enter pending_ through them.
bool NamesFit(std::string_view section, std::string_view name) {
    return name.size() <= SettingsTree::kMaxNameBytes &&
           SettingsTree::NormalizePath(section).size() <= SettingsTree::kMaxNameBytes;
}

constexpr const char* kTooLong = "A setting is too long to be saved.";

SettingValue IntValue(std::string_view name, int value) {
    SettingValue v;
    v.Name = std::string(name);
    v.Kind = ValueKind::Int;
    v.Int = value;
    return v;
}

SettingValue BytesValue(std::string_view name, ValueKind kind, std::string_view bytes) {
    SettingValue v;
    v.Name = std::string(name);
    v.Kind = kind;
    v.Bytes = std::string(bytes);
    return v;
}

// Four bytes for each value. Int32List is the reverse, so the two have to change together.
std::string Int32Block(const std::vector<int32_t>& values) {
    ByteWriter out;
    for (const int32_t v : values)
        out.I32(v);
    return out.Take();
}

// Gives nothing for a missing block or a size that is not a multiple of 4, such as 10 bytes. An
// empty block gives an empty list, which a caller that needs entries has to test for.
std::optional<std::vector<int32_t>> Int32List(const std::optional<std::string>& block) {
    if (!block || block->size() % 4 != 0)
        return std::nullopt;
    std::vector<int32_t> values(block->size() / 4);
    ByteReader in(*block);
    for (int32_t& v : values)
        if (!in.I32(v))
            return std::nullopt;
    return values;
}

} // namespace

// Looks at the file right away, so LoadProblem has an answer before the first getter runs.
// protector may be null; ProtectorLocked then makes one when it is first needed. lockPath_ is
// built from path_, and members are initialised in the order of their declaration, so path_ must
// be declared first.
SettingsStore::SettingsStore(std::string filePath, std::shared_ptr<SecretProtector> protector)
    : path_(std::move(filePath)), lockPath_(path_ + ".lock"), protector_(std::move(protector)) {
    std::lock_guard lock(mutex_);
    RefreshLocked();
}

// A negative descriptor means none is open. Batch and ReadScope objects keep a reference to the
// store, so it has to outlive them.
SettingsStore::~SettingsStore() {
    if (pinnedFd_ >= 0)
        ::close(pinnedFd_);
    if (lockFd_ >= 0)
        ::close(lockFd_);
}

std::string SettingsStore::LoadProblem() const {
    std::lock_guard lock(mutex_);
    return loadProblem_;
}

std::string SettingsStore::SecretProblem() const {
    std::lock_guard lock(mutex_);
    return secretProblem_;
}

std::string SettingsStore::WriteProblem() const {
    std::lock_guard lock(mutex_);
    return writeProblem_;
}

void SettingsStore::SetReportListener(ReportListener listener) {
    std::lock_guard lock(mutex_);
    listener_ = std::move(listener);
}

// The listener is copied under mutex_ and called without it, so a listener that reads a setting
// does not wait for a lock its own thread holds. Reports with neither a write nor a problem are
// not passed on.
void SettingsStore::Announce(const SettingsReport& report) const {
    if (!report.Written && report.WriteProblem.empty() && report.SecretProblem.empty())
        return;
    // Being a copy, a listener that is replaced at this moment may still receive this one report.
    ReportListener listener;
    {
        std::lock_guard lock(mutex_);
        listener = listener_;
    }
    if (listener)
        listener(report);
}

// ---- Reading the file ----------------------------------------------------------------------

void SettingsStore::RefreshLocked() const {
    // One stat decides what follows: an unchanged stamp needs no more work, a changed one leads to
    // ReadFileLocked, a missing file empties the tree, and any other error marks the file as
    // unreadable. The caller holds mutex_.
    struct stat st {};
    if (::stat(path_.c_str(), &st) != 0) {
        const int error = errno;
        if (error == ENOENT || error == ENOTDIR) {
            if (stamp_.Known && !stamp_.Exists)
                return;
            // No file (yet, or any more): every value reads as its default.
            tree_ = SettingsTree();
            // The tree was just replaced, so the changes that are not on disk yet are applied
            // again, in their order. Without this a change whose write failed would disappear from
            // memory too.
            for (const PendingChange& change : pending_)
                change.Apply(tree_);
            if (pinnedFd_ >= 0)
                ::close(pinnedFd_);
            pinnedFd_ = -1;
            stamp_ = FileStamp{};
            stamp_.Known = true;
            unreadable_ = false;
            return;
        }
        // Worded once, when the file becomes unreadable, and not again by each call that finds it
        // still so.
        if (!unreadable_)
            loadProblem_ = StringPrintf(
                "The settings file %s cannot be read (%s). Settings read as their defaults, and "
                "changes are not saved until the file can be read.",
                path_.c_str(), ErrorText(error).c_str());
        // While this is set WriteUpToAsWriter refuses to write, because it would replace a file
        // whose contents it could not take over.
        unreadable_ = true;
        return;
    }
    const FileStamp now = StampOf(st);
    // The pinned descriptor keeps the old inode alive, so a rewritten file never shares its number.
    if (!unreadable_ && now == stamp_)
        return;
    ReadFileLocked();
}

// Reads the file through one descriptor and takes the stamp from that descriptor, so stamp and
// contents belong to the same inode even if the path is replaced meanwhile. On success the
// descriptor is kept as pinnedFd_; every other way out has to close it. The caller holds mutex_.
void SettingsStore::ReadFileLocked() const {
    const auto markUnreadable = [this](int error) {
        loadProblem_ = StringPrintf(
            "The settings file %s cannot be read (%s). Settings read as their defaults, and "
            "changes are not saved until the file can be read.",
            path_.c_str(), ErrorText(error).c_str());
        unreadable_ = true;
    };
    // O_NONBLOCK keeps open from waiting when a FIFO without a writer stands at the path; the
    // S_ISREG test below then refuses it. Reading a regular file is not affected.
    const int fd = ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) {
        const int error = errno;
        if (error == ENOENT) {
            stamp_ = FileStamp{}; // gone between stat and open: look again as a missing file
            stamp_.Known = true;
            // Set although the file is gone: with Exists false RefreshLocked would return early
            // and leave the old tree in place.
            stamp_.Exists = true;
            RefreshLocked();
            return;
        }
        markUnreadable(error);
        return;
    }
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
        const int error = S_ISREG(st.st_mode) ? errno : EINVAL;
        ::close(fd);
        markUnreadable(error);
        return;
    }
    // Taken before the bytes are read. A stamp taken afterwards could already cover a change that
    // the read missed, and the file would then pass as known.
    const FileStamp stamp = StampOf(st);

    const std::string damagedPath = path_ + ".damaged";
    std::string data;
    int error = 0;
    SettingsParseResult parsed;
    std::string problem;
    // The size lets a huge file be turned down without reading it. ReadAll keeps the same limit in
    // case the size changes during the read.
    bool tooLarge = static_cast<uint64_t>(st.st_size) > kMaxFileBytes;
    if (!tooLarge && !ReadAll(fd, kMaxFileBytes, data, error)) {
        if (error != EFBIG) {
            ::close(fd);
            markUnreadable(error);
            return;
        }
        tooLarge = true; // it grew while we read
    }
    if (tooLarge) {
        // Not a file of ours. A hard link keeps its bytes under the damaged name without a copy.
        ::unlink(damagedPath.c_str());
        // link does not replace an existing name, hence the unlink before it. If no link can be
        // made the file is marked unreadable instead of being reset, since the next save would
        // replace its only copy.
        if (::link(path_.c_str(), damagedPath.c_str()) != 0) {
            ::close(fd);
            markUnreadable(EFBIG);
            return;
        }
        problem = StringPrintf("The settings file %s is too large to be read. All settings are "
                               "reset to their defaults; the file was kept as %s.",
                               path_.c_str(), damagedPath.c_str());
    } else {
        parsed = SettingsTree::Parse(data);
        if (parsed.DamagedLines > 0) {
            const std::string more = parsed.DamagedLines > 1 ? StringPrintf(" (and %d more lines)",
                                                                            parsed.DamagedLines - 1)
                                                             : std::string();
            // Kept before any save can overwrite it.
            const std::string kept =
                WriteFileAtomically(damagedPath, data, kFileMode).Ok
                    ? StringPrintf("the damaged file was kept as %s.", damagedPath.c_str())
                    : std::string("a copy of the damaged file could not be kept.");
            problem =
                StringPrintf("The settings file %s is damaged at line %d%s. The values that "
                             "could not be read are reset to their defaults; %s",
                             path_.c_str(), parsed.FirstDamagedLine, more.c_str(), kept.c_str());
        }
    }
    tree_ = std::move(parsed.Tree);
    // The file may come from another process. Changes of this store that are not written yet are
    // laid over it, so for the same value they win.
    for (const PendingChange& change : pending_)
        change.Apply(tree_);
    // problem is empty after a clean parse, so a repaired file also clears the earlier message.
    loadProblem_ = std::move(problem);
    if (pinnedFd_ >= 0)
        ::close(pinnedFd_);
    // From here the store owns fd, which is closed when a newer file takes its place or by the
    // destructor.
    pinnedFd_ = fd;
    stamp_ = stamp;
    unreadable_ = false;
}

// Returns a copy because Find points into tree_, which the next refresh may replace. The caller
// holds mutex_.
std::optional<SettingValue> SettingsStore::FindLocked(std::string_view section,
                                                      std::string_view name) const {
    RefreshForReadLocked();
    const SettingValue* value = tree_.Find(section, name);
    if (value == nullptr)
        return std::nullopt;
    return *value;
}

// ---- Writing the file ----------------------------------------------------------------------

namespace {

// The batches this thread has open, innermost first (linked through Batch::outer_).
thread_local const SettingsStore::Batch* tInnermostBatch = nullptr;
// The read scopes this thread has open, innermost first (linked through ReadScope::outer_).
thread_local SettingsStore::ReadScope* tInnermostReadScope = nullptr;

// Accepts null, so the result of Find can be passed straight in. An empty password is not counted,
// as there is nothing to protect.
bool IsPlainPassword(const SettingValue* stored) {
    return stored != nullptr && stored->Kind == ValueKind::String && !stored->Bytes.empty() &&
           !IsProtectedText(stored->Bytes);
}

// Asked before a protector is fetched, so a write without plain passwords does not have to make
// one.
bool HasPlainPassword(const SettingsTree& tree) {
    for (const std::string_view name : kPasswordNames)
        if (IsPlainPassword(tree.Find(kNetworkSection, name)))
            return true;
    return false;
}

// Protects the plain passwords of an older file in tree; why the last one failed, or nothing.
std::string ProtectPlainPasswords(SettingsTree& tree, SecretProtector& protector) {
    std::string problem;
    for (const std::string_view name : kPasswordNames) {
        const SettingValue* stored = tree.Find(kNetworkSection, name);
        if (!IsPlainPassword(stored))
            continue;
        // Copied first, because stored points into the tree that Set is about to change.
        SettingValue value = *stored;
        const ProtectResult result = protector.Protect(value.Bytes);
        if (!result.Ok) {
            problem = result.Problem; // stays as it was on disk; tried again next time
            continue;
        }
        value.Bytes = result.Text;
        tree.Set(kNetworkSection, value);
    }
    return problem;
}

} // namespace

// Puts itself at the head of this thread's list, and the destructor puts outer_ back. Scopes
// therefore have to end on their own thread, in the reverse order of opening.
SettingsStore::ReadScope::ReadScope(const SettingsStore& store)
    : store_(store), outer_(tInnermostReadScope) {
    tInnermostReadScope = this;
}

SettingsStore::ReadScope::~ReadScope() {
    tInnermostReadScope = outer_;
}

// Looks for the innermost scope of this store, passing over those of other stores. Without one,
// each getter checks the file. Within one, the first getter does and looked_ spares the rest, so a
// series of reads costs one check. Another program's write may then go unseen until the scope
// ends, while this store's own changes show at once because setters put them into tree_.
void SettingsStore::RefreshForReadLocked() const {
    ReadScope* scope = tInnermostReadScope;
    while (scope != nullptr && &scope->store_ != this)
        scope = scope->outer_;
    if (scope != nullptr && scope->looked_)
        return;
    RefreshLocked();
    if (scope != nullptr)
        scope->looked_ = true;
}

// Delays only the file write: changes made meanwhile go into tree_ and pending_ at once. Setters
// on other threads still write, and such a write takes this batch's changes along, so a batch
// saves writes but does not make its changes one unit on disk.
SettingsStore::Batch::Batch(SettingsStore& store) : store_(store), outer_(tInnermostBatch) {
    tInnermostBatch = this;
}

SettingsStore::Batch::~Batch() {
    // Batches live on the stack, so they end on their thread in the reverse order of opening.
    tInnermostBatch = outer_;
    // Comes after the list is put back; otherwise EndBatch would find this batch still open and
    // skip the write.
    store_.EndBatch();
}

// Follows the whole list, since a batch on another store may have been opened inside one on this
// store.
bool SettingsStore::IsInBatchOnThisThread() const {
    for (const Batch* batch = tInnermostBatch; batch != nullptr; batch = batch->outer_)
        if (&batch->store_ == this)
            return true;
    return false;
}

void SettingsStore::EndBatch() {
    if (IsInBatchOnThisThread())
        return; // an outer batch on this store writes
    uint64_t serial = 0;
    {
        std::lock_guard lock(mutex_);
        if (pending_.empty())
            return;
        // The newest serial covers everything queued, including changes of other threads and
        // earlier ones whose write failed. A batch that leaves nothing pending does not touch the
        // file.
        serial = pending_.back().Serial;
    }
    // The outcome reaches WriteProblem() and the listener; a batch has nobody to return it to.
    IgnoreWriteFailure(WriteUpTo(serial));
}

// The common path of the setters: refresh, change tree_, queue, write. change runs now and again
// each time the tree is rebuilt from the file, so it must own its data and be repeatable. It tells
// whether it altered the tree, and only then is it queued. Inside a batch the result true means
// that the change is in memory, not that it is on disk.
bool SettingsStore::ApplyChange(const Change& change) {
    uint64_t serial = 0;
    {
        std::lock_guard lock(mutex_);
        RefreshLocked();
        // Serials grow by one with each queued change and are appended at the end, so pending_
        // stays sorted by serial; IsWrittenLocked and the clean-up after a write depend on that.
        if (change(tree_))
            pending_.push_back({nextSerial_++, change});
        if (pending_.empty())
            return true;
        serial = pending_.back().Serial; // a change that did nothing still retries failed ones
    }
    if (IsInBatchOnThisThread())
        return true;
    return WriteUpTo(serial);
}

// Written changes are removed from the front, so the oldest one left decides. With 5 and 6
// pending, serial 4 counts as written and 5 does not.
bool SettingsStore::IsWrittenLocked(uint64_t serial) const {
    return pending_.empty() || pending_.front().Serial > serial;
}

// Keeps the text for WriteProblem() and puts it into the report, which the caller announces once
// mutex_ is free. pending_ is left alone, so the next write tries the changes again.
void SettingsStore::FailWriteLocked(std::string problem, SettingsReport& report) {
    writeProblem_ = std::move(problem);
    report.WriteProblem = writeProblem_;
}

// For a change turned down before it was queued, so nothing is retried later. The text stays in
// writeProblem_ until another failure replaces it or a write succeeds.
bool SettingsStore::RefuseChange(std::string problem) {
    SettingsReport report;
    {
        std::lock_guard lock(mutex_);
        FailWriteLocked(std::move(problem), report);
    }
    Announce(report);
    return false;
}

// Lets one thread write at a time. The order of locks is writerMutex_ first, then mutex_, so this
// must not be called with mutex_ held. The report goes out after both are free, so a listener that
// stores a setting does not block itself.
bool SettingsStore::WriteUpTo(uint64_t serial) {
    SettingsReport report;
    bool written = false;
    {
        std::lock_guard writer(writerMutex_);
        written = WriteUpToAsWriter(serial, report);
    }
    Announce(report);
    return written;
}

// Works in three parts: it gathers the tree under mutex_, protects and writes it without that
// lock, and takes the result over under mutex_ again. Getters thus do not wait for the disk write.
// The file lock is held from before the refresh until the new file has its stamp, so no other
// store that uses the lock can write in between.
bool SettingsStore::WriteUpToAsWriter(uint64_t serial, SettingsReport& report) {
    {
        // The thread that held writerMutex_ before may have written all that was pending: with
        // serials 5 and 6 queued by two threads, the first writer can save both, and the second
        // returns here.
        std::lock_guard lock(mutex_);
        if (IsWrittenLocked(serial))
            return true; // another thread's write took this change along
    }
    const std::string folder = ParentFolder(path_);
    if (!EnsurePrivateFolder(folder)) {
        // Copied at once, before later calls can overwrite errno.
        const int error = errno;
        std::lock_guard lock(mutex_);
        FailWriteLocked(StringPrintf("The settings folder %s cannot be created (%s).",
                                     folder.c_str(), ErrorText(error).c_str()),
                        report);
        return false;
    }
    // Waited for without mutex_, so that getters go on while another program writes.
    if (std::string problem = LockFile(); !problem.empty()) {
        std::lock_guard lock(mutex_);
        FailWriteLocked(std::move(problem), report);
        return false;
    }
    SettingsTree tree;
    uint64_t last = 0;
    std::shared_ptr<SecretProtector> protector;
    {
        std::lock_guard lock(mutex_);
        // Another store may have written since we last looked: take its values, then ours on top.
        RefreshLocked();
        if (IsWrittenLocked(serial)) {
            // From the successful LockFile on, each way out has to release the file lock itself.
            UnlockFile();
            return true;
        }
        if (unreadable_) {
            UnlockFile();
            FailWriteLocked(StringPrintf("The settings file %s is not rewritten because it "
                                         "cannot be read.",
                                         path_.c_str()),
                            report);
            return false;
        }
        // A copy, because setters may change tree_ once mutex_ is free. last is the newest change
        // it contains and decides below which changes count as written.
        tree = tree_;
        last = pending_.back().Serial;
        if (HasPlainPassword(tree))
            protector = ProtectorLocked();
    }
    RemoveStaleTempFiles();
    // Works on the copy and without mutex_. A failure here does not stop the write: the password
    // concerned goes to disk as it was.
    const std::string secretProblem = protector ? ProtectPlainPasswords(tree, *protector) : "";
    const FileWriteResult written = WriteFileAtomically(path_, tree.Serialize(), kFileMode);
    // Still under the file lock, the file at the path is the one just written.
    int fd = written.Ok ? ::open(path_.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK) : -1;
    struct stat st {};
    std::optional<FileStamp> stamp;
    if (fd >= 0 && ::fstat(fd, &st) == 0)
        stamp = StampOf(st);
    else if (fd >= 0)
        ::close(fd);
    // Covers the case where fstat failed and fd was closed just above; a stale number must not be
    // pinned and closed a second time.
    if (!stamp)
        fd = -1;
    // Released before waiting for mutex_, so other programs are not held up by this one's threads.
    UnlockFile();

    std::lock_guard lock(mutex_);
    // Each write tries the same plain passwords again, so a text that is already known is not
    // reported once more.
    if (!secretProblem.empty() && secretProblem != secretProblem_) {
        secretProblem_ = secretProblem;
        report.SecretProblem = secretProblem;
    }
    if (!written.Ok) {
        FailWriteLocked(StringPrintf("The settings file %s cannot be written (%s).", path_.c_str(),
                                     ErrorText(written.ErrorNumber).c_str()),
                        report);
        return false;
    }
    // Drops only what the written copy contained: with 5, 6 and 7 pending and last at 6, change 7
    // stays queued and is applied to the new tree below.
    while (!pending_.empty() && pending_.front().Serial <= last)
        pending_.pop_front();
    // What was written, plus what changed in memory meanwhile (a batch on another thread).
    tree_ = std::move(tree);
    for (const PendingChange& change : pending_)
        change.Apply(tree_);
    if (pinnedFd_ >= 0)
        ::close(pinnedFd_);
    pinnedFd_ = fd;
    stamp_ = stamp ? *stamp : FileStamp{}; // unknown: the next call reads the file again
    writeProblem_.clear();
    report.Written = true;
    return true;
}

// A file renamed over the path shows in Inode, a write in place in Size or the times. The change
// time is included because it moves on even when a tool sets the modification time back.
SettingsStore::FileStamp SettingsStore::StampOf(const struct ::stat& st) {
    FileStamp stamp;
    stamp.Known = true;
    stamp.Exists = true;
    stamp.Device = st.st_dev;
    stamp.Inode = st.st_ino;
    stamp.Size = st.st_size;
    stamp.ModifiedNs = Nanoseconds(st.st_mtim);
    stamp.ChangedNs = Nanoseconds(st.st_ctim);
    return stamp;
}

// Returns "" once the lock is held, otherwise the problem text. A separate file is locked because
// the settings file itself is replaced by each write, and a lock on it would stay with the old
// inode. The descriptor stays open for the next write; writerMutex_ keeps two threads from using
// it at once. If a holder dies, the system drops its lock with its descriptor.
std::string SettingsStore::LockFile() {
    if (lockFd_ < 0) {
        // O_NOFOLLOW makes open fail when the lock path is a symbolic link. Without O_CLOEXEC a
        // program started from here would inherit the descriptor and could keep the lock held
        // after this process has ended.
        lockFd_ = ::open(lockPath_.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600);
        if (lockFd_ < 0)
            return StringPrintf("The settings lock file %s cannot be opened (%s).",
                                lockPath_.c_str(), ErrorText(errno).c_str());
    }
    // Writers hold the lock for one rewrite; a holder that never lets go must not hang us.
    const auto deadline = std::chrono::steady_clock::now() + kFileLockWait;
    // LOCK_NB turns a busy lock into EWOULDBLOCK, so the wait can be limited by the deadline. The
    // steady clock keeps a change of the system time from stretching or cutting the wait.
    while (::flock(lockFd_, LOCK_EX | LOCK_NB) != 0) {
        if (errno != EWOULDBLOCK && errno != EINTR)
            return StringPrintf("The settings lock file %s cannot be locked (%s).",
                                lockPath_.c_str(), ErrorText(errno).c_str());
        if (std::chrono::steady_clock::now() >= deadline)
            return StringPrintf("The settings file %s stays locked by another program.",
                                path_.c_str());
        std::this_thread::sleep_for(kFileLockPoll);
    }
    return {};
}

void SettingsStore::UnlockFile() {
    ::flock(lockFd_, LOCK_UN);
}

// A writer that was killed between writing its temporary file and renaming it leaves the file
// behind. Under the lock no other writer is half-way, so every such file is a leftover.
void SettingsStore::RemoveStaleTempFiles() {
    if (tempFilesChecked_)
        return;
    // Set before the work, so this runs once per store even if the folder cannot be opened.
    tempFilesChecked_ = true;
    const std::string folder = ParentFolder(path_);
    // Has to match the names that WriteFileAtomically gives its temporary files. For "app.cfg" it
    // is "app.cfg.tmp-", which leaves the lock file and the damaged copy alone.
    const std::string prefix = BaseName(path_) + ".tmp-";
    DIR* dir = ::opendir(folder.c_str());
    if (dir == nullptr)
        return;
    while (const dirent* entry = ::readdir(dir)) {
        const std::string_view name = entry->d_name;
        if (name.starts_with(prefix))
            ::unlink((folder + "/" + std::string(name)).c_str());
    }
    ::closedir(dir);
}

// Made at the first need and then kept. Callers receive shared ownership, so they can use the
// protector after letting go of mutex_.
std::shared_ptr<SecretProtector> SettingsStore::ProtectorLocked() const {
    if (!protector_)
        protector_ = MakeUserSecretProtector(ParentFolder(path_));
    return protector_;
}

// ---- Generic access ------------------------------------------------------------------------

int SettingsStore::GetInt(std::string_view section, std::string_view name, int def) const {
    std::lock_guard lock(mutex_);
    const std::optional<SettingValue> value = FindLocked(section, name);
    // A value of another kind counts as missing: the string "5" under this name gives def, not 5.
    // The other typed getters follow the same rule.
    if (!value || value->Kind != ValueKind::Int)
        return def;
    return value->Int;
}

bool SettingsStore::SetInt(std::string_view section, std::string_view name, int value) {
    if (!NamesFit(section, name))
        return RefuseChange(kTooLong);
    // The lambda owns copies of the path and the value, because it may run again from pending_
    // long after the caller's string_views are gone.
    return ApplyChange([path = std::string(section), v = IntValue(name, value)](SettingsTree& t) {
        return t.Set(path, v);
    });
}

std::string SettingsStore::GetString(std::string_view section, std::string_view name,
                                     std::string_view def) const {
    std::lock_guard lock(mutex_);
    const std::optional<SettingValue> value = FindLocked(section, name);
    if (!value || value->Kind != ValueKind::String)
        return std::string(def);
    return value->Bytes;
}

bool SettingsStore::SetString(std::string_view section, std::string_view name,
                              std::string_view value) {
    if (value.size() > SettingsTree::kMaxValueBytes || !NamesFit(section, name))
        return RefuseChange(kTooLong);
    return ApplyChange([path = std::string(section),
                        v = BytesValue(name, ValueKind::String, value)](SettingsTree& t) {
        return t.Set(path, v);
    });
}

std::optional<std::string> SettingsStore::GetBinary(std::string_view section,
                                                    std::string_view name) const {
    std::lock_guard lock(mutex_);
    const std::optional<SettingValue> value = FindLocked(section, name);
    if (!value || value->Kind != ValueKind::Binary)
        return std::nullopt;
    return value->Bytes;
}

bool SettingsStore::SetBinary(std::string_view section, std::string_view name,
                              std::string_view bytes) {
    if (bytes.size() > SettingsTree::kMaxValueBytes || !NamesFit(section, name))
        return RefuseChange(kTooLong);
    return ApplyChange([path = std::string(section),
                        v = BytesValue(name, ValueKind::Binary, bytes)](SettingsTree& t) {
        return t.Set(path, v);
    });
}

// Tells a missing value from one of another kind, which the typed getters answer alike.
std::optional<ValueKind> SettingsStore::KindOf(std::string_view section,
                                               std::string_view name) const {
    std::lock_guard lock(mutex_);
    const std::optional<SettingValue> value = FindLocked(section, name);
    if (!value)
        return std::nullopt;
    return value->Kind;
}

// Copies the stored text and the protector under mutex_ and does the unprotecting without it, so
// other getters are not held up. A missing, empty or non-string value gives "", and so does one
// that fails to unprotect, which is also announced when the problem is new.
std::string SettingsStore::GetSecret(std::string_view section, std::string_view name) const {
    std::string stored;
    std::shared_ptr<SecretProtector> protector;
    {
        std::lock_guard lock(mutex_);
        const std::optional<SettingValue> value = FindLocked(section, name);
        if (!value || value->Kind != ValueKind::String || value->Bytes.empty())
            return {};
        stored = value->Bytes;
        if (!IsProtectedText(stored))
            return stored; // plain text from an older file
        protector = ProtectorLocked();
    }
    UnprotectResult result = protector->Unprotect(stored);
    if (result.Status == UnprotectStatus::Failed) {
        std::string problem =
            StringPrintf("%s (%s)", result.Problem.c_str(), std::string(name).c_str());
        SettingsReport report;
        {
            std::lock_guard lock(mutex_);
            // Passwords are read often: a problem is announced when it first appears.
            if (problem == secretProblem_)
                return {};
            secretProblem_ = problem;
            report.SecretProblem = std::move(problem);
        }
        Announce(report);
        return {};
    }
    return std::move(result.Text);
}

// Ends in SetString, so a protected password is stored as an ordinary string and follows the same
// write path. An empty one goes there directly, as GetSecret reads an empty value as no password.
bool SettingsStore::SetSecret(std::string_view section, std::string_view name,
                              std::string_view plain) {
    if (plain.empty())
        return SetString(section, name, plain);
    std::shared_ptr<SecretProtector> protector;
    std::optional<SettingValue> current;
    {
        std::lock_guard lock(mutex_);
        current = FindLocked(section, name);
        protector = ProtectorLocked();
    }
    // Every protection draws a new nonce: leave an unchanged password alone rather than
    // rewriting the file each time the same value is saved.
    if (current && current->Kind == ValueKind::String && IsProtectedText(current->Bytes)) {
        const UnprotectResult existing = protector->Unprotect(current->Bytes);
        // Both conditions must hold. A stored text that cannot be unprotected, or one still in
        // plain form, is protected and stored anew even if the password is the same.
        if (existing.Status == UnprotectStatus::Decrypted && existing.Text == plain)
            return true;
    }
    const ProtectResult result = protector->Protect(plain);
    if (!result.Ok) {
        {
            std::lock_guard lock(mutex_);
            secretProblem_ = result.Problem;
        }
        // The write problem carries the reason; the report does not repeat it as a secret one.
        return RefuseChange("A password was not saved: " + result.Problem);
    }
    return SetString(section, name, result.Text);
}

bool SettingsStore::DeleteValue(std::string_view section, std::string_view name) {
    return ApplyChange([path = std::string(section), n = std::string(name)](SettingsTree& t) {
        return t.Delete(path, n);
    });
}

bool SettingsStore::DeleteSection(std::string_view section) {
    const std::string path = SettingsTree::NormalizePath(section);
    // A path that normalises to nothing is refused here, without a report to the listener.
    if (path.empty())
        return false;
    return ApplyChange([path](SettingsTree& t) { return t.DeleteSection(path); });
}

bool SettingsStore::SectionExists(std::string_view section) const {
    std::lock_guard lock(mutex_);
    RefreshForReadLocked();
    return tree_.HasSection(section);
}

// Ok without CreatedNow means the section was there before. If the write fails, CreatedNow is true
// and Ok false: the change remains queued and a later write can still save it. A section name that
// is too long leaves both unset.
SectionCreation SettingsStore::CreateSection(std::string_view section) {
    SectionCreation result;
    if (SectionExists(section)) {
        result.Ok = true;
        return result;
    }
    if (!NamesFit(section, {})) {
        IgnoreWriteFailure(RefuseChange(kTooLong));
        return result;
    }
    result.CreatedNow = true;
    result.Ok = ApplyChange(
        [path = std::string(section)](SettingsTree& t) { return t.CreateSection(path); });
    return result;
}

std::vector<std::string> SettingsStore::SubsectionNames(std::string_view section) const {
    std::lock_guard lock(mutex_);
    RefreshForReadLocked();
    return tree_.SubsectionNames(section);
}

std::vector<std::string> SettingsStore::ValueNames(std::string_view section) const {
    std::lock_guard lock(mutex_);
    RefreshForReadLocked();
    return tree_.ValueNames(section);
}

// ---- Typed settings ------------------------------------------------------------------------

#define TORVIK_INT_SETTING(Accessor, section, name, def)                                           \
    int SettingsStore::Accessor() const {                                                          \
        return GetInt(section, name, def);                                                         \
    }                                                                                              \
    void SettingsStore::Set##Accessor(int value) {                                                 \
        IgnoreWriteFailure(SetInt(section, name, value));                                          \
    }

// Getter and setter share one section and name, so they cannot drift apart. def only answers for a
// missing value or one of another kind; it is not stored, so a changed default reaches users who
// never set the value.
#define TORVIK_STRING_SETTING(Accessor, section, name, def)                                        \
    std::string SettingsStore::Accessor() const {                                                  \
        return GetString(section, name, def);                                                      \
    }                                                                                              \
    void SettingsStore::Set##Accessor(std::string_view value) {                                    \
        IgnoreWriteFailure(SetString(section, name, value));                                       \
    }

// Takes no default, because GetSecret answers "" when there is nothing to return.
#define TORVIK_SECRET_SETTING(Accessor, section, name)                                             \
    std::string SettingsStore::Accessor() const {                                                  \
        return GetSecret(section, name);                                                           \
    }                                                                                              \
    void SettingsStore::Set##Accessor(std::string_view value) {                                    \
        IgnoreWriteFailure(SetSecret(section, name, value));                                       \
    }

// Each of these lines makes a getter and a setter, here Path() and SetPath(). The accessor and the
// stored name may differ: UpdateAuto and DialAuto are both stored as "Auto", in different
// sections. Changing a quoted name makes the values in existing files read as defaults.
TORVIK_STRING_SETTING(Path, kRootSection, "Path", "")

TORVIK_INT_SETTING(ActivePlugin, kSettingsSection, "ActivePlugin", 0)
TORVIK_INT_SETTING(LastGrp, kSettingsSection, "LastGrp", kDefaultLastGrp)
TORVIK_INT_SETTING(RetreiveInfoWhileGettingList, kSettingsSection, "RetreiveInfoWhileGettingList",
                   0)
TORVIK_INT_SETTING(HFEFPM, kSettingsSection, "HFE_FPM", 0)

TORVIK_INT_SETTING(InternetAccessType, kNetworkSection, "InternetAccessType",
                   kDefaultInternetAccessType)
TORVIK_STRING_SETTING(UserName, kNetworkSection, "UserName", "")
TORVIK_SECRET_SETTING(UserPassword, kNetworkSection, "UserPassword")
TORVIK_STRING_SETTING(Referer, kNetworkSection, "Referer", "")
// HTTP/1.1 by default: some servers (lighttpd among them) honour Range only in HTTP/1.1
// requests; a stored 0 stays the user's choice.
TORVIK_INT_SETTING(UseHttp11, kNetworkSection, "UseHttp1.1", 1)
TORVIK_INT_SETTING(PassiveMode, kNetworkSection, "PassiveMode", 0)
TORVIK_INT_SETTING(TransferType, kNetworkSection, "TransferType", kDefaultTransferType)
TORVIK_STRING_SETTING(ASCIIExts, kNetworkSection, "ASCIIExts", kDefaultAsciiExts)
TORVIK_INT_SETTING(RetriesTime, kNetworkSection, "RetriesTime", kDefaultRetriesTime)
TORVIK_INT_SETTING(SectionMinSize, kNetworkSection, "SectionMinSize", kDefaultSectionMinSize)
TORVIK_INT_SETTING(MaxSections, kNetworkSection, "MaxSections", kDefaultMaxSections)
TORVIK_INT_SETTING(TrafficRestriction, kNetworkSection, "TrafficRestriction",
                   kDefaultTrafficRestriction)
TORVIK_INT_SETTING(MaxAttempts, kNetworkSection, "MaxAttempts", kDefaultMaxAttempts)
TORVIK_INT_SETTING(IgnoreRestrictions, kNetworkSection, "IgnoreRestrictions", 0)
TORVIK_INT_SETTING(RestartSpeedLow, kNetworkSection, "RestartSpeedLow", 0)
TORVIK_INT_SETTING(ReserveDiskSpace, kNetworkSection, "ReserveDiskSpace", 0)
TORVIK_INT_SETTING(Timeout, kNetworkSection, "Timeout", kDefaultTimeout)
TORVIK_STRING_SETTING(HttpProxyName, kNetworkSection, "HttpProxy_Name", "")
TORVIK_STRING_SETTING(HttpProxyUserName, kNetworkSection, "HttpProxy_UserName", "")
TORVIK_SECRET_SETTING(HttpProxyPassword, kNetworkSection, "HttpProxy_Password")
TORVIK_STRING_SETTING(HttpsProxyName, kNetworkSection, "HttpsProxy_Name", "")
TORVIK_STRING_SETTING(HttpsProxyUserName, kNetworkSection, "HttpsProxy_UserName", "")
TORVIK_SECRET_SETTING(HttpsProxyPassword, kNetworkSection, "HttpsProxy_Password")
TORVIK_STRING_SETTING(FtpProxyName, kNetworkSection, "FtpProxy_Name", "")
TORVIK_STRING_SETTING(FtpProxyUserName, kNetworkSection, "FtpProxy_UserName", "")
TORVIK_SECRET_SETTING(FtpProxyPassword, kNetworkSection, "FtpProxy_Password")
TORVIK_INT_SETTING(UseCookie, kNetworkSection, "UseCookie", 1)
TORVIK_INT_SETTING(OnNotFound, kNetworkSection, "OnNotFound", 0)
TORVIK_INT_SETTING(OnAccDenied, kNetworkSection, "OnAccDenied", 0)
TORVIK_INT_SETTING(OnAlreadyExist, kNetworkSection, "OnAlreadyExist", kDefaultOnAlreadyExist)
TORVIK_INT_SETTING(OnSizeChange, kNetworkSection, "OnSizeChange", kDefaultOnSizeChange)
TORVIK_STRING_SETTING(AddExt, kNetworkSection, "AddExt", kDefaultAddExt)
TORVIK_INT_SETTING(DontRestartIfNoResume, kNetworkSection, "DontRestartIfNoResume", 0)
TORVIK_INT_SETTING(CurrentTUM, kNetworkSection, "CurrentTUM", kDefaultCurrentTUM)
TORVIK_INT_SETTING(DDR, kNetworkSection, "DDR", 0)
TORVIK_INT_SETTING(AutoDelCompleted, kNetworkSection, "AutoDelCompleted", 0)
TORVIK_INT_SETTING(Autosave, kNetworkSection, "Autosave", kDefaultAutosave)
TORVIK_INT_SETTING(NOW, kNetworkSection, "NOW", 0)

TORVIK_INT_SETTING(IE, kMonitorSection, "IE", 1)
TORVIK_INT_SETTING(Clipboard, kMonitorSection, "Clipboard", 0)
TORVIK_STRING_SETTING(Extensions, kMonitorSection, "Extensions", kDefaultMonitorExtensions)
TORVIK_INT_SETTING(IgnoreExtensions, kMonitorSection, "IgnoreExtensions", 1)
TORVIK_INT_SETTING(ALTShouldPressed, kMonitorSection, "ALTShouldPressed", 0)

TORVIK_INT_SETTING(UpdateAuto, kUpdateSection, "Auto", 1)
TORVIK_STRING_SETTING(UpdateUrl, kUpdateSection, "URL", kDefaultUpdateUrl)
TORVIK_STRING_SETTING(UpdateFile, kUpdateSection, "UpdateFile", "")
TORVIK_STRING_SETTING(UpdatePublicKey, kUpdateSection, "PublicKey", kDefaultUpdatePublicKey)

TORVIK_INT_SETTING(StartMinimized, kGeneralSection, "StartMinimized", 0)
TORVIK_INT_SETTING(CloseAsMinimize, kGeneralSection, "CloseAsMinimize", 1)
TORVIK_INT_SETTING(MinToTray, kGeneralSection, "MinToTray", 1)
TORVIK_INT_SETTING(Notifications, kGeneralSection, "Notifications", 1)

TORVIK_INT_SETTING(SWBar, kViewSection, "SWBar", 1)
TORVIK_INT_SETTING(AllGroups, kViewSection, "AllGroups", 1)
TORVIK_INT_SETTING(DLInfo, kViewSection, "DLInfo", 1)
TORVIK_INT_SETTING(SchedulerLog, kViewSection, "SchedulerLog", 1)
TORVIK_INT_SETTING(HFELog, kViewSection, "HFELog", 1)
TORVIK_INT_SETTING(Toolbar, kViewSection, "Toolbar", 1)
TORVIK_INT_SETTING(StatusBar, kViewSection, "StatusBar", 1)
TORVIK_STRING_SETTING(Language, kViewSection, "Language", kDefaultLanguage)

TORVIK_STRING_SETTING(LastEntry, kDialSection, "LastEntry", "")
TORVIK_INT_SETTING(DialAuto, kDialSection, "Auto", 0)

#undef TORVIK_INT_SETTING
#undef TORVIK_STRING_SETTING
#undef TORVIK_SECRET_SETTING

// An older version sent its own name and version; such a value is replaced by today's agent.
std::string SettingsStore::Agent() const {
    // Only the answer is replaced; the file keeps its value. Any stored agent that begins with
    // kAgentProgramName is answered this way, including one set through SetAgent.
    std::string agent = GetString(kNetworkSection, "Agent", kDefaultAgent);
    if (agent.starts_with(kAgentProgramName))
        return std::string(kDefaultAgent);
    return agent;
}

void SettingsStore::SetAgent(std::string_view value) {
    IgnoreWriteFailure(SetString(kNetworkSection, "Agent", value));
}

std::optional<TrafficModeWords> SettingsStore::TrafficModes() const {
    const std::optional<std::string> bytes = GetBinary(kNetworkSection, "TUM");
    // The size must match exactly, so a shorter or longer block counts as not stored instead of
    // being read in part.
    if (!bytes || bytes->size() != kTrafficModeWordCount * 4)
        return std::nullopt;
    TrafficModeWords words{};
    ByteReader in(*bytes);
    for (uint32_t& word : words)
        if (!in.U32(word))
            return std::nullopt;
    return words;
}

void SettingsStore::SetTrafficModes(const TrafficModeWords& words) {
    ByteWriter out;
    for (const uint32_t word : words)
        out.U32(word);
    IgnoreWriteFailure(SetBinary(kNetworkSection, "TUM", out.Data()));
}

std::optional<SystemTimeRecord> SettingsStore::LastCheck() const {
    const std::optional<std::string> bytes = GetBinary(kUpdateSection, "LastCheck");
    // Eight fields of 16 bits make 16 bytes. The order of the list below is the stored layout and
    // must stay the same as in SetLastCheck.
    if (!bytes || bytes->size() != 16)
        return std::nullopt;
    SystemTimeRecord time;
    ByteReader in(*bytes);
    for (uint16_t* field : {&time.Year, &time.Month, &time.DayOfWeek, &time.Day, &time.Hour,
                            &time.Minute, &time.Second, &time.Milliseconds})
        if (!in.U16(*field))
            return std::nullopt;
    return time;
}

void SettingsStore::SetLastCheck(const SystemTimeRecord& time) {
    ByteWriter out;
    for (const uint16_t field : {time.Year, time.Month, time.DayOfWeek, time.Day, time.Hour,
                                 time.Minute, time.Second, time.Milliseconds})
        out.U16(field);
    IgnoreWriteFailure(SetBinary(kUpdateSection, "LastCheck", out.Data()));
}

// ---- View state ----------------------------------------------------------------------------

void SettingsStore::SaveWindowPlacement(std::string_view name, const WindowPlacement& p) {
    // The order of this list is the stored layout; RestoreWindowPlacement picks the values out by
    // the same positions, 0 to 10.
    const std::string block =
        Int32Block({p.Length, p.Flags, p.ShowCommand, p.MinX, p.MinY, p.MaxX, p.MaxY, p.NormalLeft,
                    p.NormalTop, p.NormalRight, p.NormalBottom});
    IgnoreWriteFailure(SetBinary(kWindowsSection, name, block));
}

std::optional<WindowPlacement> SettingsStore::RestoreWindowPlacement(std::string_view name) const {
    const std::optional<std::string> block = GetBinary(kWindowsSection, name);
    if (!block || block->size() != static_cast<size_t>(WindowPlacement::kRecordLength))
        return std::nullopt;
    const std::optional<std::vector<int32_t>> v = Int32List(block);
    // Eleven values take 44 bytes. The record also carries its own length as its first value, so a
    // block of the right size with another number there is refused.
    if (!v || v->size() != 11 || (*v)[0] != WindowPlacement::kRecordLength)
        return std::nullopt;
    WindowPlacement p;
    p.Length = (*v)[0];
    p.Flags = (*v)[1];
    p.ShowCommand = (*v)[2];
    p.MinX = (*v)[3];
    p.MinY = (*v)[4];
    p.MaxX = (*v)[5];
    p.MaxY = (*v)[6];
    p.NormalLeft = (*v)[7];
    p.NormalTop = (*v)[8];
    p.NormalRight = (*v)[9];
    p.NormalBottom = (*v)[10];
    return p;
}

void SettingsStore::SavePaneSize(std::string_view name, const PaneSize& size) {
    // A pane called "log" is stored as the two values "logx" and "logy".
    const SettingValue width = IntValue(std::string(name) + "x", size.Width);
    const SettingValue height = IntValue(std::string(name) + "y", size.Height);
    // Both values in one change, so a reader never sees a new width with an old height.
    IgnoreWriteFailure(ApplyChange([width, height](SettingsTree& t) {
        // Two separate statements on purpose: in a single || expression a changed width would keep
        // the height from being set at all.
        const bool a = t.Set(kWindowsSection, width);
        const bool b = t.Set(kWindowsSection, height);
        return a || b;
    }));
}

std::optional<PaneSize> SettingsStore::RestorePaneSize(std::string_view name) const {
    PaneSize size;
    size.Width = GetInt(kWindowsSection, std::string(name) + "x", 0);
    size.Height = GetInt(kWindowsSection, std::string(name) + "y", 0);
    // 0 is also the default asked for above, so a stored 0 in either direction reads as a pane
    // that was never saved.
    if (size.Width == 0 || size.Height == 0)
        return std::nullopt;
    return size;
}

void SettingsStore::SaveSplitter(std::string_view name, float ratio) {
    ByteWriter out;
    // Stores the bits of the float, so the ratio comes back exactly; 0.5 is kept as 0x3F000000.
    out.U32(std::bit_cast<uint32_t>(ratio));
    IgnoreWriteFailure(SetBinary(kSplittersSection, name, out.Data()));
}

float SettingsStore::RestoreSplitter(std::string_view name) const {
    const std::optional<std::string> block = GetBinary(kSplittersSection, name);
    if (!block || block->size() != 4)
        return kDefaultSplitterRatio;
    uint32_t bits = 0;
    ByteReader in(*block);
    if (!in.U32(bits))
        return kDefaultSplitterRatio;
    // Any four bytes form some float, including NaN, which would slip through both range
    // comparisons below; the isfinite test is there for that.
    const float ratio = std::bit_cast<float>(bits);
    // A hand-edited or damaged value must not put a splitter outside its window.
    if (!std::isfinite(ratio) || ratio < 0.0f || ratio > 1.0f)
        return kDefaultSplitterRatio;
    return ratio;
}

void SettingsStore::SaveListView(std::string_view name, const ListViewColumns& columns) {
    // A list called "main" is stored as "mainO" for the order and "mainW" for the widths, set in
    // one change so that they stay together.
    const SettingValue order =
        BytesValue(std::string(name) + "O", ValueKind::Binary, Int32Block(columns.Order));
    const SettingValue widths =
        BytesValue(std::string(name) + "W", ValueKind::Binary, Int32Block(columns.Widths));
    IgnoreWriteFailure(ApplyChange([order, widths](SettingsTree& t) {
        const bool a = t.Set(kListViewsSection, order);
        const bool b = t.Set(kListViewsSection, widths);
        return a || b;
    }));
}

std::optional<ListViewColumns> SettingsStore::RestoreListView(std::string_view name) const {
    std::optional<std::string> orderBlock;
    std::optional<std::string> widthBlock;
    {
        // Both values are fetched under one hold of mutex_, so a SaveListView on another thread
        // cannot put new widths beside an old order.
        std::lock_guard lock(mutex_);
        const std::optional<SettingValue> order =
            FindLocked(kListViewsSection, std::string(name) + "O");
        const std::optional<SettingValue> widths =
            FindLocked(kListViewsSection, std::string(name) + "W");
        if (order && order->Kind == ValueKind::Binary)
            orderBlock = order->Bytes;
        if (widths && widths->Kind == ValueKind::Binary)
            widthBlock = widths->Bytes;
    }
    std::optional<std::vector<int32_t>> order = Int32List(orderBlock);
    std::optional<std::vector<int32_t>> widths = Int32List(widthBlock);
    // The lists are used only as a pair of equal length. The empty test is needed because
    // Int32List accepts an empty block.
    if (!order || !widths || order->empty() || order->size() != widths->size() ||
        order->size() > kMaxListColumns)
        return std::nullopt;
    // The order must name every column once, or applying it would hide or repeat columns.
    std::vector<bool> seen(order->size(), false);
    for (const int32_t column : *order) {
        // With as many entries as columns, all in range and none repeated, each column is named
        // exactly once: {2, 0, 1} passes, {0, 0, 1} fails at the second 0 and {0, 1, 3} at the 3.
        // The range tests come first because seen[column] is not checked.
        if (column < 0 || static_cast<size_t>(column) >= seen.size() || seen[column])
            return std::nullopt;
        seen[column] = true;
    }
    // Keeps the low 16 bits, so a width lies between 0 and 65535; a stored -1 becomes 65535.
    for (int32_t& width : *widths)
        width &= 0xFFFF;
    return ListViewColumns{std::move(*order), std::move(*widths)};
}

} // namespace torvik
