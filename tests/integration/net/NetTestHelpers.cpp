/*
 * Sets up the loopback ports that the connect tests aim at: one that leaves connects unanswered
 * and one that refuses them. Both bind to port 0, so the kernel picks a free port, which
 * getsockname then reads back.
 */
#include "NetTestHelpers.h"

#include <arpa/inet.h>
#include <cerrno>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik {
namespace {

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

} // namespace

UnansweredListener::UnansweredListener() {
    listenFd_ = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    if (listenFd_ < 0 || bind(listenFd_, reinterpret_cast<sockaddr*>(&address), sizeof address) ||
        listen(listenFd_, 0) != 0 ||
        getsockname(listenFd_, reinterpret_cast<sockaddr*>(&address), &length) != 0)
        return;
    port_ = ntohs(address.sin_port);
    // Connect until one connect stays unanswered: from then on the queue is full.
    for (int attempt = 0; attempt < 64 && !ready_; ++attempt) {
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0);
        if (fd < 0)
            return;
        // Stored before the connect, so the destructor closes it whichever way this attempt ends.
        clients_.push_back(fd);
        const sockaddr_in target = Loopback(port_);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&target), sizeof target) == 0)
            continue;
        if (errno != EINPROGRESS)
            return;
        // A result of 0 means that 200 ms passed without an answer. A connect that completes in
        // that time makes poll return 1, and the loop tries another.
        pollfd wait{fd, POLLOUT, 0};
        if (poll(&wait, 1, 200) == 0)
            ready_ = true;
    }
}

UnansweredListener::~UnansweredListener() {
    for (const int fd : clients_)
        close(fd);
    if (listenFd_ >= 0)
        close(listenFd_);
}

uint16_t UnusedLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (fd >= 0 && bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    if (fd >= 0)
        close(fd);
    // Still 0 if the socket, bind or getsockname failed.
    return port;
}

} // namespace torvik
