/*
 * Makes sure a folder exists, asking for mode 0700 on one it creates or one the effective user
 * owns that is open to others. EnsurePrivateFolder climbs through ParentFolder to the nearest
 * existing ancestor and creates the missing levels on the way back. When it returns false, errno
 * holds the reason.
 */
#include "platform/PrivateFolder.h"

#include <cerrno>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {

std::string ParentFolder(const std::string& path) {
    const size_t slash = path.find_last_of('/');
    if (slash == std::string::npos)
        return ".";
    if (slash == 0)
        return "/";
    return path.substr(0, slash);
}

bool EnsurePrivateFolder(const std::string& path) {
    if (path.empty()) {
        errno = ENOENT;
        return false;
    }
    struct stat st {};
    if (::stat(path.c_str(), &st) == 0) {
        if (!S_ISDIR(st.st_mode)) {
            errno = ENOTDIR;
            return false;
        }
        // Only our own folder is tightened; a shared parent the caller named is left alone.
        if ((st.st_mode & 077) != 0 && st.st_uid == ::geteuid())
            ::chmod(path.c_str(), 0700);
        return true;
    }
    if (errno != ENOENT)
        return false;
    const std::string parent = ParentFolder(path);
    if (parent != path && parent != "." && parent != "/") {
        // An existing parent is only looked at; recursing into it would tighten its mode as well.
        struct stat parentStat {};
        if (::stat(parent.c_str(), &parentStat) != 0 && !EnsurePrivateFolder(parent))
            return false;
    }
    if (::mkdir(path.c_str(), 0700) != 0 && errno != EEXIST)
        return false;
    return true;
}

} // namespace torvik
