/*
 * Writes and reads whole files through plain descriptors. A write fills and syncs a temporary
 * file, closes it, renames it over the target and then syncs the folder; renaming before the sync
 * could leave the name on incomplete data after a crash. A step that fails before the rename takes
 * effect removes the temporary file.
 */
#include "common/AtomicFile.h"

#include "common/UniqueFd.h"

#include <atomic>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

// "a.dat" gives ".", "/a.dat" gives "/" and "/x/a.dat" gives "/x".
std::string FolderOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool WriteAll(int fd, std::string_view data) {
    while (!data.empty()) {
        const ssize_t n = ::write(fd, data.data(), data.size());
        if (n < 0) {
            if (errno == EINTR)
                continue;
            return false;
        }
        // write may take only part of the data; the loop goes on with the rest.
        data.remove_prefix(static_cast<size_t>(n));
    }
    return true;
}

// Opens a new temporary file beside path. open(2) applies the process umask to mode itself,
// so no thread ever has to change the umask.
int CreateTemporary(const std::string& path, unsigned mode, std::string& temp) {
    // The process id keeps processes apart and the counter keeps threads apart; O_EXCL refuses a
    // leftover name, and the next number is tried.
    static std::atomic<uint64_t> counter{0};
    for (int attempt = 0; attempt < 100; ++attempt) {
        temp = path + ".tmp-" + std::to_string(::getpid()) + "-" + std::to_string(++counter);
        const int fd = ::open(temp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC,
                              static_cast<mode_t>(mode));
        if (fd >= 0 || errno != EEXIST)
            return fd;
    }
    errno = EEXIST;
    return -1;
}

} // namespace

FileWriteResult WriteFileAtomically(const std::string& path, std::string_view data, unsigned mode) {
    std::string temp;
    UniqueFd fd(CreateTemporary(path, mode, temp));
    if (!fd.IsOpen())
        return {false, errno};

    if (!WriteAll(fd.Get(), data) || ::fsync(fd.Get()) != 0) {
        // Saved first, because unlink may overwrite errno.
        const int err = errno;
        ::unlink(temp.c_str());
        return {false, err};
    }
    // Some file systems report a write error only at close.
    if (fd.Close() != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return {false, err};
    }
    if (::rename(temp.c_str(), path.c_str()) != 0) {
        const int err = errno;
        ::unlink(temp.c_str());
        return {false, err};
    }
    // Make the rename itself durable.
    UniqueFd dir(::open(FolderOf(path).c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC));
    // The new content already stands under its name, so failing to open the folder does not fail
    // the write.
    if (dir.IsOpen()) {
        ::fsync(dir.Get());
    }
    return {true, 0};
}

FileReadResult ReadWholeFile(const std::string& path, uint64_t maxBytes) {
    FileReadResult result;
    UniqueFd fd(::open(path.c_str(), O_RDONLY | O_CLOEXEC));
    if (!fd.IsOpen()) {
        result.ErrorNumber = errno;
        // Any other error, such as EACCES, counts as an existing file that could not be read.
        result.Exists = errno != ENOENT;
        return result;
    }
    result.Exists = true;
    struct stat st {};
    if (::fstat(fd.Get(), &st) == 0 && static_cast<uint64_t>(st.st_size) > maxBytes) {
        result.TooLarge = true;
        return result;
    }
    char buffer[65536];
    for (;;) {
        const ssize_t n = ::read(fd.Get(), buffer, sizeof buffer);
        if (n < 0) {
            if (errno == EINTR)
                continue;
            result.ErrorNumber = errno;
            return result;
        }
        if (n == 0)
            break;
        // The file may have grown since fstat, so each block is checked before it is added.
        if (result.Data.size() + static_cast<size_t>(n) > maxBytes) {
            result.Data.clear();
            result.TooLarge = true;
            return result;
        }
        result.Data.append(buffer, static_cast<size_t>(n));
    }
    result.Ok = true;
    return result;
}

// A missing, unreadable or too large original gives false and leaves an older copy alone.
bool KeepDamagedCopy(const std::string& path) {
    const FileReadResult original = ReadWholeFile(path);
    if (!original.Ok)
        return false;
    return WriteFileAtomically(path + ".damaged", original.Data).Ok;
}

} // namespace torvik
