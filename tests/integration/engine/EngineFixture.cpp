/*
 * Makes and checks the files that the engine tests compare, and supplies two small inputs for
 * them. Files are handled in blocks of at most 1 MiB, so a large download is not held in memory
 * whole. The pattern functions take the file offset, so each block is filled or checked without
 * the ones before it, and writer and checker agree on every byte.
 */
#include "EngineFixture.h"

#include "engine/SectionTable.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik::test {

namespace {

constexpr size_t kBlock = 1 << 20;

} // namespace

int64_t FileSizeAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

::testing::AssertionResult FileMatchesPattern(const std::string& path, uint64_t size) {
    const int64_t actual = FileSizeAt(path);
    if (actual != static_cast<int64_t>(size))
        return ::testing::AssertionFailure() << path << " has " << actual << " bytes, not " << size;
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return ::testing::AssertionFailure() << "cannot open " << path;
    std::vector<char> buffer(kBlock);
    uint64_t offset = 0;
    while (offset < size) {
        const ssize_t n = ::pread(fd, buffer.data(), buffer.size(), static_cast<off_t>(offset));
        if (n <= 0)
            break;
        if (!MatchesPattern(offset, buffer.data(), static_cast<size_t>(n))) {
            // Finds the exact position for the message: index 10 in the block at offset 1048576 is
            // reported as byte 1048586.
            size_t first = 0;
            while (first < static_cast<size_t>(n) &&
                   static_cast<uint8_t>(buffer[first]) == PatternByte(offset + first))
                ++first;
            ::close(fd);
            return ::testing::AssertionFailure() << path << " differs at byte " << offset + first;
        }
        offset += static_cast<uint64_t>(n);
    }
    ::close(fd);
    return ::testing::AssertionSuccess();
}

void WritePatternFile(const std::string& path, uint64_t size, bool garbage) {
    const int fd = ::open(path.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, 0644);
    // A failed ASSERT leaves this helper but not the calling test, which goes on with its next
    // line.
    ASSERT_GE(fd, 0) << path;
    std::vector<char> buffer(kBlock);
    for (uint64_t offset = 0; offset < size;) {
        // The last block may be shorter: 3000000 bytes are written as 1048576, 1048576 and 902848.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
        if (garbage)
            std::fill(buffer.begin(), buffer.begin() + static_cast<long>(n), 'G');
        else
            FillPattern(offset, buffer.data(), n);
        ASSERT_EQ(::pwrite(fd, buffer.data(), n, static_cast<off_t>(offset)),
                  static_cast<ssize_t>(n));
        offset += n;
    }
    ::close(fd);
}

std::string OneSectionTable(int64_t end, int64_t position) {
    SectionRecord record;
    record.Start = 0;
    record.End = end;
    record.Position = position;
    record.State = SectionState::Stopped;
    return EncodeSectionTable({record});
}

uint16_t ClosedPort() {
    const int fd = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    // Zeroed, so the port is 0 and bind picks a free one; getsockname then tells which. The socket
    // never listens.
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ::bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address);
    socklen_t length = sizeof address;
    ::getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length);
    ::close(fd);
    return ntohs(address.sin_port);
}

} // namespace torvik::test
