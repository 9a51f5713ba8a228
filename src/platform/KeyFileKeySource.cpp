/*
 * Keeps a secret key as text in one file inside a private folder and lets several processes agree
 * on it. Load sorts what it finds into found, missing, damaged or unavailable; Keep acts on that
 * status and creates a file only for missing or damaged. A new key is written to a temporary file,
 * flushed and then linked to its final name, so that name never shows a half-written key. The
 * object holds just the two paths: the state that processes share is the file itself.
 */
#include "platform/KeyFileKeySource.h"

#include "common/UniqueFd.h"
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

constexpr size_t kMaxKeyFileBytes = 4096;

bool WriteAll(int fd, const std::string& data) {
    size_t done = 0;
    while (done < data.size()) {
        const ssize_t n = ::write(fd, data.data() + done, data.size() - done);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        done += static_cast<size_t>(n);
    }
    return true;
}

void SyncFolder(const std::string& folder) {
    UniqueFd dir(::open(folder.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    if (dir.IsOpen()) {
        ::fsync(dir.Get());
    }
}

// Zeroes a buffer that held key material; the compiler may not drop the stores.
void Wipe(std::string& text) {
    volatile char* p = text.data();
    for (size_t i = 0; i < text.size(); ++i)
        p[i] = 0;
    text.clear();
}

} // namespace

// path_ is built from folder_ and not from the parameter, which has been moved from by then; this
// relies on folder_ being declared first.
KeyFileKeySource::KeyFileKeySource(std::string folder)
    : folder_(std::move(folder)), path_(folder_ + "/" + kKeyFileName) {}

std::string KeyFileKeySource::Describe() const {
    return "key file " + path_;
}

KeyLookup KeyFileKeySource::Load() {
    KeyLookup lookup;
    // O_NOFOLLOW: a symbolic link planted in our place is not followed to someone else's file.
    UniqueFd fd(::open(path_.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC));
    if (!fd.IsOpen()) {
        // Keep goes on to create a key after Missing but gives up after Unavailable, so a file
        // that exists but cannot be opened must not be reported as absent.
        lookup.Status = errno == ENOENT ? KeyLookupStatus::Missing : KeyLookupStatus::Unavailable;
        return lookup;
    }
    struct stat st {};
    // Checked on the open descriptor, so the file examined is the one read below.
    if (::fstat(fd.Get(), &st) != 0 || !S_ISREG(st.st_mode) || st.st_uid != ::geteuid())
        return lookup;
    if ((st.st_mode & 077) != 0)
        ::fchmod(fd.Get(), 0600);
    std::string text;
    char buffer[512];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return lookup;
        }
        if (n == 0)
            break;
        text.append(buffer, static_cast<size_t>(n));
        // With 512 bytes a read, eight full reads give 4096 and the loop goes on; a ninth ends it
        // at 4608 at most.
        if (text.size() > kMaxKeyFileBytes)
            break;
    }
    std::memset(buffer, 0, sizeof buffer);
    std::optional<std::string> key = KeyFromText(text);
    Wipe(text);
    if (!key) {
        lookup.Status = KeyLookupStatus::Damaged;
        return lookup;
    }
    lookup.Status = KeyLookupStatus::Found;
    lookup.Key = std::move(*key);
    return lookup;
}

// Returns the key in force, which may be an existing one or another process's instead of the
// argument.
std::optional<std::string> KeyFileKeySource::Keep(const std::string& key) {
    if (key.size() != kSecretKeyBytes || !EnsurePrivateFolder(folder_))
        return std::nullopt;
    KeyLookup existing = Load();
    if (existing.Status == KeyLookupStatus::Found)
        return std::move(existing.Key);
    if (existing.Status == KeyLookupStatus::Unavailable)
        return std::nullopt;

    std::string temp = path_ + ".new-XXXXXX";
    UniqueFd fd(::mkstemp(temp.data())); // mode 0600
    if (!fd.IsOpen())
        return std::nullopt;
    std::string text = KeyToText(key) + "\n";
    // Flushed before link() gives it the final name, so a crash cannot leave that name on
    // unwritten content.
    const bool written = WriteAll(fd.Get(), text) && ::fsync(fd.Get()) == 0;
    Wipe(text);
    if (fd.Close() != 0 || !written) {
        ::unlink(temp.c_str());
        return std::nullopt;
    }
    if (existing.Status == KeyLookupStatus::Damaged) {
        // Keep what was there (it may still be worth something to the user), then take its place.
        const std::string damaged = path_ + ".damaged";
        ::rename(path_.c_str(), damaged.c_str());
    }
    // link() never replaces: when another process created its key first, we use that one.
    const bool linked = ::link(temp.c_str(), path_.c_str()) == 0;
    // Saved at once, because unlink() and the folder sync may overwrite errno.
    const int linkError = errno;
    ::unlink(temp.c_str());
    SyncFolder(folder_);
    if (linked)
        return key;
    if (linkError != EEXIST)
        return std::nullopt;
    KeyLookup winner = Load();
    if (winner.Status != KeyLookupStatus::Found)
        return std::nullopt;
    return std::move(winner.Key);
}

} // namespace torvik
