#pragma once
// Filling a small test file system up to the last byte, so that the writes of the program
// under test meet ENOSPC; the file systems themselves are the tests' own (a private tmpfs).

#include <algorithm>
#include <cerrno>
#include <fcntl.h>
#include <string>
#include <sys/types.h>
#include <unistd.h>

namespace torvik::test {

// Writes the file at path until its file system is full, then frees `room` bytes of it again.
// False when the file system never filled or the file could not be cut back.
inline bool FillFileSystemLeaving(const std::string& path, size_t room) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0600);
    if (fd < 0)
        return false;
    const std::string block(4096, 'f');
    off_t written = 0;
    for (;;) {
        const ssize_t n = ::write(fd, block.data(), block.size());
        if (n <= 0)
            break;
        written += n;
    }
    const bool full = errno == ENOSPC;
    const off_t keep = std::max<off_t>(0, written - static_cast<off_t>(room));
    const bool freed = ::ftruncate(fd, keep) == 0;
    ::close(fd);
    return full && freed;
}

} // namespace torvik::test
