/*
 * Builds the local names of a download and wraps the system calls that act on its file. A name is
 * made one safe component, cut to leave room for the temporary extension, and joined to the
 * folder; the extension itself is added and removed by separate calls. Folders are created before
 * a file is opened in them, and the descriptor then passes through the size and sync calls until
 * SyncAndClose ends its use. No state is kept between calls.
 */
#include "engine/OutputFile.h"

#include "common/Text.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

#include <cerrno>
#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {

namespace {

constexpr size_t kMaxComponentBytes = kMaxPathComponentBytes;
constexpr int kMaxNumberedNames = 100000;

// Cuts a name to at most `limit` bytes, keeping a short extension and whole UTF-8 characters.
std::string CutName(std::string_view name, size_t limit) {
    if (name.size() <= limit)
        return std::string(name);
    std::string_view extension;
    const size_t dot = name.rfind('.');
    // A dot at the start is no extension, and one longer than 16 bytes with its dot is cut like
    // the rest of the name. The last test leaves at least one byte for the stem.
    if (dot != std::string_view::npos && dot > 0 && name.size() - dot <= 16 &&
        name.size() - dot < limit)
        extension = name.substr(dot);
    // name[keep] is the first byte dropped. If it is a continuation byte, the cut lies inside a
    // character, so keep moves back to that character's lead byte, which is dropped too.
    size_t keep = limit - extension.size();
    // Never end inside a multi-byte character.
    while (keep > 0 && (static_cast<unsigned char>(name[keep]) & 0xC0) == 0x80)
        --keep;
    return std::string(name.substr(0, keep)) + std::string(extension);
}

} // namespace

std::string FolderPart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string() : std::string(path.substr(0, slash + 1));
}

std::string NamePart(std::string_view path) {
    const size_t slash = path.rfind('/');
    return std::string(slash == std::string_view::npos ? path : path.substr(slash + 1));
}

bool NamesFolder(std::string_view path) {
    return !path.empty() && path.back() == '/';
}

std::optional<std::string> CompleteFileName(std::string_view folder, std::string_view urlPath,
                                            std::string_view addExt) {
    std::string raw;
    if (!FileNameFromPath(urlPath, raw) || raw.empty())
        return std::nullopt;
    // Decoding comes after the name is split off, so an escaped "/" cannot change which part is
    // taken; JoinFileName then makes the decoded text one component.
    return JoinFileName(folder, PercentDecode(raw), addExt);
}

std::optional<std::string> JoinFileName(std::string_view folder, std::string_view fileName,
                                        std::string_view addExt) {
    std::string name = SafePathComponent(fileName);
    // For the extension "part" 5 bytes are held back, the dot included. The returned path does not
    // carry the extension yet.
    const size_t extensionBytes = addExt.empty() ? 0 : addExt.size() + 1;
    if (extensionBytes >= kMaxComponentBytes)
        return std::nullopt;
    name = CutName(name, kMaxComponentBytes - extensionBytes);
    std::string path = std::string(folder) + name;
    if (path.size() + extensionBytes > kMaxLocalPathBytes)
        return std::nullopt;
    return path;
}

bool HasTemporaryExtension(std::string_view fileName, std::string_view addExt) {
    if (addExt.empty() || fileName.size() < addExt.size() + 1)
        return false;
    const std::string_view tail = fileName.substr(fileName.size() - addExt.size() - 1);
    return tail[0] == '.' && EqualsIgnoreCase(tail.substr(1), addExt);
}

std::string WithTemporaryExtension(std::string_view fileName, std::string_view addExt) {
    if (addExt.empty() || HasTemporaryExtension(fileName, addExt))
        return std::string(fileName);
    const size_t added = addExt.size() + 1;
    // The component and the whole path have separate limits, and either one leaves the name as it
    // was.
    if (NamePart(fileName).size() + added > kMaxComponentBytes ||
        fileName.size() + added > kMaxLocalPathBytes)
        return std::string(fileName);
    return std::string(fileName) + "." + std::string(addExt);
}

std::optional<std::string> WithoutTemporaryExtension(std::string_view fileName,
                                                     std::string_view addExt) {
    if (!HasTemporaryExtension(fileName, addExt))
        return std::nullopt;
    std::string stripped(fileName.substr(0, fileName.size() - addExt.size() - 1));
    // "dir/.part" would leave only "dir/", which names no file.
    if (stripped.empty() || NamesFolder(stripped))
        return std::nullopt;
    return stripped;
}

std::optional<std::string> NumberedName(std::string_view fileName, const ExistsFunction& exists) {
    const std::string folder = FolderPart(fileName);
    const std::string name = NamePart(fileName);
    const size_t dot = name.find('.');
    const std::string base = dot == std::string::npos ? name : name.substr(0, dot);
    const std::string extension = dot == std::string::npos ? std::string() : name.substr(dot + 1);
    for (int n = 1; n <= kMaxNumberedNames; ++n) {
        const std::string candidateName =
            dot == std::string::npos
                ? StringPrintf("%s (%d)", base.c_str(), n)
                : StringPrintf("%s (%d).%s", base.c_str(), n, extension.c_str());
        // Candidates only get longer as n grows, so once one does not fit, no later one would.
        if (candidateName.size() > kMaxComponentBytes ||
            folder.size() + candidateName.size() > kMaxLocalPathBytes)
            return std::nullopt;
        std::string candidate = folder + candidateName;
        if (!exists(candidate))
            return candidate;
    }
    return std::nullopt;
}

bool PathExists(const std::string& path) {
    struct stat st {};
    // lstat looks at a link itself, so a dangling one counts. An error other than ENOENT also
    // counts as existing, so a name that cannot be examined is not taken for a free one.
    return ::lstat(path.c_str(), &st) == 0 || errno != ENOENT;
}

int CreateFolders(std::string_view path) {
    const std::string folder = FolderPart(path);
    // Nearly always it is there already (every file of a list goes into one folder): one look
    // instead of one per level.
    if (struct stat st{};
        !folder.empty() && ::stat(folder.c_str(), &st) == 0 && S_ISDIR(st.st_mode))
        return 0;
    // Starting at 1 skips the root's slash: "/a/b/" makes "/a", then "/a/b". The folder part ends
    // with "/", so its last folder is reached too.
    for (size_t slash = folder.find('/', 1); slash != std::string::npos;
         slash = folder.find('/', slash + 1)) {
        const std::string step = folder.substr(0, slash);
        if (::mkdir(step.c_str(), 0777) == 0)
            continue;
        const int error = errno;
        if (error != EEXIST)
            return error;
        // EEXIST may mean a folder, perhaps made by another thread meanwhile, or a plain file.
        // stat follows links, so a link to a folder passes.
        struct stat st {};
        if (::stat(step.c_str(), &st) != 0)
            return errno;
        if (!S_ISDIR(st.st_mode))
            return ENOTDIR;
    }
    return 0;
}

int OpenOutputFile(const std::string& path, int& errorNumber) {
    // Without O_TRUNC the bytes already in an existing file stay.
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
    errorNumber = fd < 0 ? errno : 0;
    return fd;
}

int CreateOutputFile(const std::string& path, int& errorNumber) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0666);
    errorNumber = fd < 0 ? errno : 0;
    return fd;
}

int ReserveSpace(int fd, int64_t size) {
    if (size <= 0)
        return 0;
    // posix_fallocate returns its error instead of setting errno. It also lengthens a shorter file
    // to size, so from then on the file's length does not tell how much data has arrived.
    const int error = ::posix_fallocate(fd, 0, static_cast<off_t>(size));
    return error;
}

int64_t FileSizeOf(int fd, int& errorNumber) {
    struct stat st {};
    if (::fstat(fd, &st) != 0) {
        errorNumber = errno;
        return -1;
    }
    errorNumber = 0;
    return static_cast<int64_t>(st.st_size);
}

int SetFileLength(int fd, int64_t size) {
    return ::ftruncate(fd, static_cast<off_t>(size)) == 0 ? 0 : errno;
}

int SyncAndClose(int fd) {
    int error = ::fdatasync(fd) == 0 ? 0 : errno;
    // A file system without sync support still keeps the data once closed.
    if (error == EINVAL || error == EROFS)
        error = 0;
    // The descriptor is closed even after a failed sync, and the sync's error is the one reported.
    if (::close(fd) != 0 && error == 0)
        error = errno;
    return error;
}

int RenameNoReplace(const std::string& from, const std::string& to) {
    if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0)
        return 0;
    const int error = errno;
    // These errors can mean that the kernel or file system lacks the flag; others, EEXIST among
    // them, are final.
    if (error != EINVAL && error != ENOSYS && error != ENOTSUP)
        return error;
    // A file system without the no-replace rename: a hard link fails when the target exists.
    if (::link(from.c_str(), to.c_str()) == 0) {
        ::unlink(from.c_str());
        return 0;
    }
    // Saved at once, because PathExists makes a system call that can change errno.
    const int linkError = errno;
    if (linkError == EEXIST)
        return EEXIST;
    if (PathExists(to))
        return EEXIST;
    return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

} // namespace torvik
