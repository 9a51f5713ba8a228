/*
 * Supplies the socket plumbing of the test servers: listening, accepting, threads per connection,
 * plain or TLS streams, and loopback connections. Sockets are non-blocking, and a call that cannot
 * proceed waits in poll on its socket together with a shared stop descriptor, so a single
 * SignalStop wakes all waiting threads. ConnectionThreads owns the client and adopted descriptors
 * and closes them when a connection's function returns; ServerStream only borrows them. To shut
 * down, signal the stop, join the accepting thread, call StopAll, and only then close the stop
 * descriptor.
 */
#include "TestServerIo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstring>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <openssl/err.h>
#include <openssl/evp.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik::test {

// port is both input and output: 0 lets the system choose, and getsockname then reports the real
// number. On failure port is unchanged and the result is -1.
int ListenOnLoopback(uint16_t& port, int backlog) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    const int one = 1;
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    socklen_t length = sizeof address;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) != 0 ||
        listen(fd, backlog) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) != 0) {
        close(fd);
        return -1;
    }
    port = ntohs(address.sin_port);
    return fd;
}

// The counter starts at 0, which makes the descriptor unreadable until SignalStop adds to it.
int NewStopDescriptor() {
    return eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK);
}

// Nothing here reads the counter back, so the descriptor stays readable and every present and
// later poll on it returns at once.
void SignalStop(int stopFd) {
    const uint64_t one = 1;
    [[maybe_unused]] ssize_t written = write(stopFd, &one, sizeof one);
}

// True only when fd is ready and no stop is signalled; a stop wins if both happen together. A
// negative time-out waits without limit, and an interrupted wait starts again with the full
// time-out.
bool WaitFor(int fd, short events, int stopFd, int timeoutMs) {
    for (;;) {
        pollfd fds[2] = {{fd, events, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, 2, timeoutMs);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0 || fds[1].revents != 0)
            return false;
        // Errors and hang-ups count as ready too, so the caller's next read or write meets the
        // failure and reports it.
        return fds[0].revents != 0;
    }
}

// True when the full time has passed, false as soon as the stop fires, so a caller can use it as a
// loop condition.
bool Pause(int stopFd, int milliseconds) {
    pollfd fd{stopFd, POLLIN, 0};
    return poll(&fd, 1, milliseconds) == 0;
}

std::string BasicCredentials(const std::string& user, const std::string& password) {
    const std::string plain = user + ":" + password;
    // Base64 turns each started group of 3 bytes into 4 characters, and EVP_EncodeBlock adds a
    // NUL. "user:secret" has 11 bytes, so 4 groups make 16 characters and the buffer gets 17; the
    // resize below cuts the NUL off again.
    std::string encoded(4 * ((plain.size() + 2) / 3) + 1, '\0');
    const int length = EVP_EncodeBlock(reinterpret_cast<unsigned char*>(encoded.data()),
                                       reinterpret_cast<const unsigned char*>(plain.data()),
                                       static_cast<int>(plain.size()));
    encoded.resize(static_cast<size_t>(std::max(length, 0)));
    return encoded;
}

// Runs accepted on the calling thread, so that callback should hand the socket over quickly. A
// listener of -1 is allowed and is skipped, since poll ignores negative descriptors.
void AcceptUntilStopped(const std::vector<int>& listeners, int stopFd,
                        const std::function<void(int fd, size_t listener)>& accepted) {
    std::vector<pollfd> fds = {{stopFd, POLLIN, 0}};
    for (const int listener : listeners)
        fds.push_back({listener, POLLIN, 0});
    for (;;) {
        const int ready = poll(fds.data(), fds.size(), -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0)
            return;
        for (size_t i = 1; i < fds.size(); ++i) {
            if (fds[i].fd < 0 || fds[i].revents == 0)
                continue;
            // The client may have gone since poll reported it. The accept then fails and the loop
            // moves on.
            const int fd = accept4(fds[i].fd, nullptr, nullptr, SOCK_NONBLOCK | SOCK_CLOEXEC);
            if (fd < 0)
                continue;
            const int one = 1;
            // Without this, small writes could be held back to be merged with later ones, which
            // would blur the timing of answers.
            setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
            // Entry 0 is the stop descriptor, so the caller's listener 0 sits at index 1.
            accepted(fd, i - 1);
        }
    }
}

// Shared by slots_ and the running thread, so it survives until both have let go, even after Add
// or StopAll has taken it off the list.
struct ConnectionThreads::Slot {
    std::thread Thread;
    std::vector<int> Fds; // guarded by the owner's mutex_; closed (and cleared) at the end
    bool Done = false;    // guarded by the owner's mutex_
};

// Besides handing over the closing, this lets StopAll shut the descriptor down and so wake a
// thread that is using it.
void ConnectionThreads::Sockets::Adopt(int fd) {
    std::lock_guard<std::mutex> lock(owner_.mutex_);
    slot_.Fds.push_back(fd);
}

void ConnectionThreads::Add(int fd, Serve serve) {
    auto slot = std::make_shared<Slot>();
    slot->Fds.push_back(fd);
    std::vector<std::shared_ptr<Slot>> finished;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        // Each new connection clears away finished ones, so a long test does not pile up ended
        // threads.
        for (auto it = slots_.begin(); it != slots_.end();) {
            if ((*it)->Done) {
                finished.push_back(*it);
                it = slots_.erase(it);
            } else {
                ++it;
            }
        }
        slots_.push_back(slot);
    }
    for (const auto& done : finished)
        if (done->Thread.joinable())
            done->Thread.join();
    // The thread is stored under the lock, so that StopAll never misses one to join.
    std::lock_guard<std::mutex> lock(mutex_);
    slot->Thread = std::thread([this, slot, fd, serve = std::move(serve)] {
        Sockets sockets(*this, *slot, fd);
        serve(sockets);
        // Closing and clearing happen under the lock that StopAll holds while it goes through Fds,
        // so StopAll cannot shut down a number the system has already given to another socket.
        std::lock_guard<std::mutex> lock(mutex_);
        for (const int own : slot->Fds)
            close(own);
        slot->Fds.clear();
        slot->Done = true;
    });
}

// Shuts the sockets down but leaves closing to their threads, which may still be using them.
void ConnectionThreads::StopAll() {
    std::vector<std::shared_ptr<Slot>> all;
    {
        std::lock_guard<std::mutex> lock(mutex_);
        for (const auto& slot : slots_)
            for (const int fd : slot->Fds)
                shutdown(fd, SHUT_RDWR);
        // The joins run on this private list after the lock is released: an ending thread needs
        // mutex_ to close its descriptors, so joining under the lock would deadlock.
        all.swap(slots_);
    }
    for (const auto& slot : all)
        if (slot->Thread.joinable())
            slot->Thread.join();
}

// Frees the TLS state only. SSL_set_fd does not pass ownership of the descriptor, which stays open
// for its owner to close.
ServerStream::~ServerStream() {
    if (ssl_ != nullptr)
        SSL_free(ssl_);
}

bool ServerStream::AcceptTls(ssl_ctx_st* context) {
    // OpenSSL writes to the descriptor itself, without MSG_NOSIGNAL: a client that went away
    // must cost this write, not the whole test program.
    static const bool kPipeIgnored = [] { return std::signal(SIGPIPE, SIG_IGN) != SIG_ERR; }();
    static_cast<void>(kPipeIgnored);
    ssl_ = SSL_new(context);
    if (ssl_ == nullptr)
        return false;
    SSL_set_fd(ssl_, fd_);
    // Partial writes let WriteAll advance as data goes out, and the moving-buffer mode lets a
    // retry pass the same bytes from another address.
    SSL_set_mode(ssl_, SSL_MODE_ENABLE_PARTIAL_WRITE | SSL_MODE_ACCEPT_MOVING_WRITE_BUFFER);
    for (;;) {
        // SSL_get_error also looks at this thread's error queue, so an old entry left there would
        // make a mere "want read" look like a failure.
        ERR_clear_error();
        const int rc = SSL_accept(ssl_);
        if (rc == 1)
            return true;
        const int reason = SSL_get_error(ssl_, rc);
        if (reason == SSL_ERROR_WANT_READ) {
            if (!WaitFor(fd_, POLLIN, stopFd_, -1))
                return false;
        } else if (reason == SSL_ERROR_WANT_WRITE) {
            if (!WaitFor(fd_, POLLOUT, stopFd_, -1))
                return false;
        } else {
            ERR_clear_error();
            return false; // the client refused our certificate, or went away
        }
    }
}

// Returns the number of bytes read, 0 at the end of the stream, and -1 on failure or stop. Callers
// that stop on any value of 0 or less handle both.
long ServerStream::Read(void* buffer, size_t size) {
    for (;;) {
        if (ssl_ != nullptr) {
            ERR_clear_error();
            size_t got = 0;
            const int rc = SSL_read_ex(ssl_, buffer, size, &got);
            if (rc == 1)
                return static_cast<long>(got);
            const int reason = SSL_get_error(ssl_, rc);
            if (reason == SSL_ERROR_ZERO_RETURN)
                return 0;
            if (reason == SSL_ERROR_WANT_READ) {
                if (!WaitFor(fd_, POLLIN, stopFd_, -1))
                    return -1;
                continue;
            }
            // A TLS read can need to send protocol data first, so it may have to wait for room to
            // write.
            if (reason == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(fd_, POLLOUT, stopFd_, -1))
                    return -1;
                continue;
            }
            ERR_clear_error();
            // A TLS peer that vanishes without a closing alert counts as the end of the stream,
            // not as a failure.
            return reason == SSL_ERROR_SYSCALL || reason == SSL_ERROR_SSL ? 0 : -1;
        }
        const ssize_t got = recv(fd_, buffer, size, 0);
        if (got >= 0)
            return static_cast<long>(got);
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return -1;
        if (!WaitFor(fd_, POLLIN, stopFd_, -1))
            return -1;
    }
}

// Loops until everything is written, waiting whenever the socket is full. False means a failure or
// a stop, and part of the data may already have gone out. A size of 0 succeeds without touching
// the socket.
bool ServerStream::WriteAll(const void* data, size_t size) {
    const char* next = static_cast<const char*>(data);
    while (size > 0) {
        if (ssl_ != nullptr) {
            ERR_clear_error();
            size_t written = 0;
            const int rc = SSL_write_ex(ssl_, next, size, &written);
            if (rc == 1) {
                next += written;
                size -= written;
                continue;
            }
            const int reason = SSL_get_error(ssl_, rc);
            // next and size stay unchanged across the wait, because OpenSSL expects an unfinished
            // write to be repeated with the same data.
            if (reason == SSL_ERROR_WANT_WRITE) {
                if (!WaitFor(fd_, POLLOUT, stopFd_, -1))
                    return false;
                continue;
            }
            if (reason == SSL_ERROR_WANT_READ) {
                if (!WaitFor(fd_, POLLIN, stopFd_, -1))
                    return false;
                continue;
            }
            ERR_clear_error();
            return false;
        }
        const ssize_t sent = send(fd_, next, size, MSG_NOSIGNAL);
        if (sent > 0) {
            next += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return false;
        if (!WaitFor(fd_, POLLOUT, stopFd_, -1))
            return false;
    }
    return true;
}

// Sends the closing alert without waiting for the peer's, so the client can tell a complete stream
// from a cut one. On a plain stream it does nothing.
void ServerStream::CloseNotify() {
    if (ssl_ == nullptr)
        return;
    ERR_clear_error();
    SSL_shutdown(ssl_);
    ERR_clear_error();
}

// Returns a connected non-blocking socket that the caller owns, or -1 with errno set. Names are
// not resolved: apart from "localhost" in lower case, only numeric addresses get through.
int ConnectToLoopback(const std::string& host, uint16_t port, int stopFd) {
    std::string target = host;
    if (target == "localhost")
        target = "127.0.0.1";
    sockaddr_storage storage{};
    socklen_t length = 0;
    int family = AF_INET;
    auto* v4 = reinterpret_cast<sockaddr_in*>(&storage);
    auto* v6 = reinterpret_cast<sockaddr_in6*>(&storage);
    if (inet_pton(AF_INET, target.c_str(), &v4->sin_addr) == 1 &&
        (ntohl(v4->sin_addr.s_addr) >> 24) == 127) {
        v4->sin_family = AF_INET;
        v4->sin_port = htons(port);
        length = sizeof *v4;
    } else if (inet_pton(AF_INET6, target.c_str(), &v6->sin6_addr) == 1 &&
               IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr)) {
        family = AF_INET6;
        v6->sin6_family = AF_INET6;
        v6->sin6_port = htons(port);
        length = sizeof *v6;
    } else {
        errno = EACCES;
        return -1; // tests never leave loopback
    }
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (connect(fd, reinterpret_cast<sockaddr*>(&storage), length) != 0) {
        int error = errno;
        if (error == EINPROGRESS) {
            // A stop during the wait is reported as ETIMEDOUT too.
            error = WaitFor(fd, POLLOUT, stopFd, 5000) ? 0 : ETIMEDOUT;
            socklen_t size = sizeof error;
            // Writable only means that the attempt has ended. SO_ERROR tells whether it succeeded,
            // with 0 for a connection that stands.
            if (error == 0)
                getsockopt(fd, SOL_SOCKET, SO_ERROR, &error, &size);
        }
        if (error != 0) {
            close(fd);
            // Set after close, which may itself change errno.
            errno = error;
            return -1;
        }
    }
    const int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    return fd;
}

// Relays bytes both ways until both directions ended, either side failed, or the stop fires.
void RelayBothWays(int a, int b, int stopFd) {
    // Each flag says whether that side may still send. A side that has ended is given to poll as
    // -1, or its end of stream would be reported again and again.
    bool aOpen = true;
    bool bOpen = true;
    char buffer[64 * 1024];
    while (aOpen || bOpen) {
        pollfd fds[3] = {
            {aOpen ? a : -1, POLLIN, 0}, {bOpen ? b : -1, POLLIN, 0}, {stopFd, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[2].revents != 0)
            return;
        for (int side = 0; side < 2; ++side) {
            if (fds[side].revents == 0)
                continue;
            const int from = side == 0 ? a : b;
            const int to = side == 0 ? b : a;
            const ssize_t got = recv(from, buffer, sizeof buffer, 0);
            if (got < 0 && (errno == EAGAIN || errno == EINTR))
                continue;
            if (got <= 0) {
                // Passes on only the end of this direction. A client that has finished sending can
                // still receive the rest of the server's answer.
                shutdown(to, SHUT_WR);
                (side == 0 ? aOpen : bOpen) = false;
                if (got < 0)
                    return;
                continue;
            }
            // A short-lived plain stream, used for its waiting and stop handling; destroying it
            // leaves the socket open.
            ServerStream out(to, stopFd);
            if (!out.WriteAll(buffer, static_cast<size_t>(got)))
                return;
        }
    }
}

} // namespace torvik::test
