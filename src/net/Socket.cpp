/*
 * Provides TCP over non-blocking sockets whose waits can be ended by a time-out or an AbortToken.
 * Connect resolves the host, then tries its addresses in turn through ConnectTo; Read, WriteAll
 * and Accept try the system call first and go to WaitForHandle when the kernel has nothing for
 * them. WaitForHandle polls the socket together with the token's wake handle, so an abort ends the
 * wait without closing the socket. Name lookups cannot be interrupted that way and run on a
 * detached helper thread. Addresses of both IP families travel as SocketAddress, where an empty
 * one stands for "none" or "not usable".
 */
#include "net/Socket.h"

#include "common/Text.h"
#include "common/TickTimer.h"

#include <arpa/inet.h>
#include <cerrno>
#include <cstring>
#include <fcntl.h>
#include <mutex>
#include <netdb.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace torvik {

namespace {

static_assert(sizeof(sockaddr_storage) <= 128, "SocketAddress storage too small");

// Without an eventfd the token is checked this often.
constexpr int kAbortCheckFallbackMs = 20;

// Milliseconds left until deadline (0 = no deadline: returns -1 for poll's "no limit").
int RemainingMs(uint64_t deadlineMs) {
    if (deadlineMs == 0)
        return -1;
    const uint64_t now = TickTimer::NowMs();
    // The result 0 means expired and differs from -1, no limit. The difference fits an int because
    // DeadlineAfter builds its deadlines from an int time-out.
    return now >= deadlineMs ? 0 : static_cast<int>(deadlineMs - now);
}

// Turns a time-out into a fixed point on the TickTimer clock: 5000 at clock value 100000 gives
// 105000. A time-out of 0 or less gives 0, which RemainingMs reads as no deadline.
uint64_t DeadlineAfter(int timeoutMs) {
    return timeoutMs > 0 ? TickTimer::NowMs() + static_cast<uint64_t>(timeoutMs) : 0;
}

NetError AbortedError() {
    return NetError(NetErrorKind::Aborted, "the operation was aborted");
}

void SetNoDelay(int fd) {
    const int one = 1;
    // The result is ignored because the socket works without the option; small writes may just
    // leave later.
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

bool MakeNonBlocking(int fd) {
    const int flags = fcntl(fd, F_GETFL, 0);
    // The flags read before are written back with O_NONBLOCK added, so the other status flags
    // survive.
    return flags >= 0 && fcntl(fd, F_SETFL, flags | O_NONBLOCK) == 0;
}

// Strips the brackets of "[::1]".
std::string BareHost(const std::string& host) {
    // The size is tested first because front and back are undefined on an empty string.
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

std::mutex gResolverMutex;
NameResolver gResolver; // guarded by gResolverMutex; empty = SystemResolve

// Returns a copy, so the lookup runs without the mutex and a later SetNameResolver does not
// disturb it.
NameResolver CurrentResolver() {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    if (gResolver)
        return gResolver;
    return SystemResolve;
}

// One lookup shared by the waiting caller and the helper thread; whoever lets go last frees
// it, so an abandoned lookup cleans up after itself.
struct LookupState {
    std::mutex Mutex;
    // Starts as a failure. The helper thread replaces it before it signals DoneFd, and the caller
    // reads it after that signal.
    NetResult<std::vector<SocketAddress>> Result{NetError(NetErrorKind::NameNotResolved, "")};
    bool Done = false; // guarded by Mutex
    UniqueFd DoneFd;   // readable once Done
};

} // namespace

// ---- SocketAddress ----

SocketAddress SocketAddress::FromRaw(const void* sockaddrData, size_t size) {
    SocketAddress address;
    // The input must hold at least the family field and fit into storage_. Input that fails here
    // or in the family check below yields an empty address, which callers test with IsEmpty.
    if (sockaddrData == nullptr || size < sizeof(sa_family_t) || size > address.storage_.size())
        return address;
    sa_family_t family = 0;
    std::memcpy(&family, sockaddrData, sizeof family);
    if ((family == AF_INET && size >= sizeof(sockaddr_in)) ||
        (family == AF_INET6 && size >= sizeof(sockaddr_in6))) {
        std::memcpy(address.storage_.data(), sockaddrData, size);
        // The family's own structure size is kept, not the size passed in, so an IPv4 address
        // handed over in a larger buffer is still described as a sockaddr_in.
        address.size_ = family == AF_INET ? sizeof(sockaddr_in) : sizeof(sockaddr_in6);
    }
    return address;
}

// Accepts numeric addresses, with or without brackets, and returns an empty address for a host
// name. ResolveHost relies on that to decide whether a lookup is needed.
SocketAddress SocketAddress::Parse(const std::string& numericHost, uint16_t port) {
    const std::string bare = BareHost(numericHost);
    sockaddr_in v4{};
    if (inet_pton(AF_INET, bare.c_str(), &v4.sin_addr) == 1) {
        v4.sin_family = AF_INET;
        v4.sin_port = htons(port);
        return FromRaw(&v4, sizeof v4);
    }
    // getaddrinfo also understands scope ids ("fe80::1%eth0").
    addrinfo hints{};
    hints.ai_family = AF_INET6;
    hints.ai_socktype = SOCK_STREAM;
    // Forbids a name lookup, so this call does not wait for a DNS server.
    hints.ai_flags = AI_NUMERICHOST;
    addrinfo* list = nullptr;
    if (getaddrinfo(bare.c_str(), nullptr, &hints, &list) != 0 || list == nullptr)
        return SocketAddress();
    // FromRaw copies the bytes, which has to happen before the list is freed.
    SocketAddress address = FromRaw(list->ai_addr, list->ai_addrlen);
    freeaddrinfo(list);
    // No service was passed to getaddrinfo, so the port is filled in here; an empty address stays
    // empty.
    return address.WithPort(port);
}

bool SocketAddress::IsIPv6() const {
    return size_ != 0 && reinterpret_cast<const sockaddr*>(storage_.data())->sa_family == AF_INET6;
}

bool SocketAddress::IsLoopback() const {
    if (size_ == 0)
        return false;
    if (!IsIPv6()) {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(storage_.data());
        return (ntohl(v4->sin_addr.s_addr) >> 24) == 127;
    }
    const auto* v6 = reinterpret_cast<const sockaddr_in6*>(storage_.data());
    if (IN6_IS_ADDR_LOOPBACK(&v6->sin6_addr))
        return true;
    return IN6_IS_ADDR_V4MAPPED(&v6->sin6_addr) && v6->sin6_addr.s6_addr[12] == 127;
}

uint16_t SocketAddress::Port() const {
    if (size_ == 0)
        return 0;
    if (IsIPv6())
        return ntohs(reinterpret_cast<const sockaddr_in6*>(storage_.data())->sin6_port);
    return ntohs(reinterpret_cast<const sockaddr_in*>(storage_.data())->sin_port);
}

SocketAddress SocketAddress::WithPort(uint16_t port) const {
    SocketAddress copy = *this;
    if (size_ == 0)
        return copy;
    if (IsIPv6())
        reinterpret_cast<sockaddr_in6*>(copy.storage_.data())->sin6_port = htons(port);
    else
        reinterpret_cast<sockaddr_in*>(copy.storage_.data())->sin_port = htons(port);
    return copy;
}

// The scope id is not part of the text: "fe80::1%eth0" comes back as "fe80::1".
std::string SocketAddress::HostText() const {
    if (size_ == 0)
        return std::string();
    char text[INET6_ADDRSTRLEN + 1] = {};
    if (IsIPv6()) {
        const auto* v6 = reinterpret_cast<const sockaddr_in6*>(storage_.data());
        inet_ntop(AF_INET6, &v6->sin6_addr, text, sizeof text);
    } else {
        const auto* v4 = reinterpret_cast<const sockaddr_in*>(storage_.data());
        inet_ntop(AF_INET, &v4->sin_addr, text, sizeof text);
    }
    return text;
}

std::string SocketAddress::Text() const {
    if (size_ == 0)
        return std::string();
    // Built by appending: GCC 12 at -O3 warns falsely about "x" + string + "y".
    std::string text;
    if (IsIPv6())
        text.append("[").append(HostText()).append("]");
    else
        text.append(HostText());
    return text.append(":").append(std::to_string(Port()));
}

namespace {

// The host part as 16 bytes (IPv4 in its mapped IPv6 form) for comparisons.
std::array<unsigned char, 16> HostBytes(const SocketAddress& address) {
    std::array<unsigned char, 16> bytes{};
    if (address.IsEmpty())
        return bytes;
    if (address.IsIPv6()) {
        const auto* v6 = static_cast<const sockaddr_in6*>(address.Data());
        std::memcpy(bytes.data(), &v6->sin6_addr, 16);
        return bytes;
    }
    const auto* v4 = static_cast<const sockaddr_in*>(address.Data());
    bytes[10] = 0xFF;
    bytes[11] = 0xFF;
    std::memcpy(bytes.data() + 12, &v4->sin_addr, 4);
    return bytes;
}

} // namespace

bool SocketAddress::SameHost(const SocketAddress& other) const {
    // Empty addresses are settled first because HostBytes gives them 16 zero bytes, which would
    // make them equal to the IPv6 address "::".
    if (IsEmpty() || other.IsEmpty())
        return IsEmpty() && other.IsEmpty();
    return HostBytes(*this) == HostBytes(other);
}

bool SocketAddress::operator==(const SocketAddress& other) const {
    return SameHost(other) && Port() == other.Port();
}

// ---- waiting ----

NetStatus WaitForHandle(int handle, WaitFor what, int timeoutMs, const AbortToken& abort) {
    // Fixed once, so interrupted polls and the short fallback slices below do not stretch the
    // total wait. A timeoutMs of 0 or less waits without limit.
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        // Tested on each pass: without a wake handle this is the one place where an abort is
        // noticed.
        if (abort.IsAborted())
            return AbortedError();
        int waitMs = RemainingMs(deadline);
        if (waitMs == 0)
            return NetError(NetErrorKind::TimedOut,
                            StringPrintf("no %s within %d ms",
                                         what == WaitFor::Read ? "data" : "progress", timeoutMs));
        pollfd fds[2] = {};
        fds[0].fd = handle;
        fds[0].events = what == WaitFor::Read ? POLLIN : POLLOUT;
        fds[1].fd = abort.WakeHandle();
        fds[1].events = POLLIN;
        // Without a wake handle the second entry is left out and the poll is cut into slices: a
        // wait of 5000 ms or without limit becomes 20 ms, one of 15 ms stays 15.
        const nfds_t count = fds[1].fd >= 0 ? 2 : 1;
        if (count == 1 && (waitMs < 0 || waitMs > kAbortCheckFallbackMs))
            waitMs = kAbortCheckFallbackMs;
        // A result of 0 ends just this slice; the loop goes round and RemainingMs decides whether
        // the whole time is over.
        const int ready = poll(fds, count, waitMs);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return NetErrorFromErrno("poll", errno);
        }
        // The token comes before the socket, so an abort wins when both are ready.
        if (count == 2 && fds[1].revents != 0)
            return AbortedError();
        // Errors and hang-ups also count as ready, since poll reports them unasked. The caller's
        // next recv, send or SO_ERROR query then finds the reason.
        if (fds[0].revents != 0)
            return NetStatus::Ok();
    }
}

// ---- name lookup ----

NetResult<std::vector<SocketAddress>> SystemResolve(const std::string& host, uint16_t port) {
    addrinfo hints{};
    hints.ai_family = AF_UNSPEC;
    // Without a socket type getaddrinfo would list the same address once per type.
    hints.ai_socktype = SOCK_STREAM;
    hints.ai_protocol = IPPROTO_TCP;
    addrinfo* list = nullptr;
    const std::string service = std::to_string(port);
    const int rc = getaddrinfo(BareHost(host).c_str(), service.c_str(), &hints, &list);
    if (rc != 0) {
        // Saved before the message strings are built, which could change errno. It has a meaning
        // for EAI_SYSTEM alone; the other codes are explained by gai_strerror.
        const int savedErrno = errno;
        if (rc == EAI_SYSTEM)
            return NetErrorFromErrno(("lookup of " + host).c_str(), savedErrno);
        if (rc == EAI_MEMORY)
            return NetError(NetErrorKind::OutOfMemory, "out of memory in the lookup of " + host);
        return NetError(NetErrorKind::NameNotResolved,
                        StringPrintf("cannot resolve \"%s\": %s", host.c_str(), gai_strerror(rc)));
    }
    std::vector<SocketAddress> addresses;
    for (const addrinfo* entry = list; entry != nullptr; entry = entry->ai_next) {
        SocketAddress address = SocketAddress::FromRaw(entry->ai_addr, entry->ai_addrlen);
        if (address.IsEmpty())
            continue;
        // Keeps the resolver's order and drops repeats, so that Connect does not try the same
        // address twice.
        bool seen = false;
        for (const SocketAddress& known : addresses)
            seen = seen || known == address;
        if (!seen)
            addresses.push_back(address);
    }
    freeaddrinfo(list);
    if (addresses.empty())
        return NetError(NetErrorKind::NameNotResolved,
                        StringPrintf("\"%s\" has no address", host.c_str()));
    return addresses;
}

// Returns the previous resolver so that the caller can put it back. An empty function, given or
// returned, stands for SystemResolve.
NameResolver SetNameResolver(NameResolver resolver) {
    std::lock_guard<std::mutex> lock(gResolverMutex);
    NameResolver previous = std::move(gResolver);
    gResolver = std::move(resolver);
    return previous;
}

NetResult<std::vector<SocketAddress>> ResolveHost(const std::string& host, uint16_t port,
                                                  int timeoutMs, AbortToken& abort) {
    if (abort.IsAborted())
        return AbortedError();
    if (host.empty())
        return NetError(NetErrorKind::NameNotResolved, "empty host name");
    // A numeric host needs neither the resolver nor a thread, so it also bypasses a resolver set
    // with SetNameResolver.
    const SocketAddress numeric = SocketAddress::Parse(host, port);
    if (!numeric.IsEmpty())
        return std::vector<SocketAddress>{numeric};

    auto state = std::make_shared<LookupState>();
    // The counter starts at 0, which means not readable. It must exist before the thread starts,
    // because both sides use it.
    state->DoneFd.Reset(eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!state->DoneFd.IsOpen())
        return NetErrorFromErrno("eventfd", errno);
    NameResolver resolver = CurrentResolver();
    try {
        // The captures are copies: after a time-out or an abort the caller returns while the
        // lookup is still running, and references to its variables would dangle.
        std::thread([state, resolver, host, port] {
            // Runs before the lock is taken, so the mutex is held just for storing the outcome.
            NetResult<std::vector<SocketAddress>> result = resolver(host, port);
            std::lock_guard<std::mutex> lock(state->Mutex);
            state->Result = std::move(result);
            state->Done = true;
            // An eventfd takes writes of eight bytes; adding 1 makes it readable and wakes the
            // caller. This comes after Result is stored, so the caller cannot wake to the initial
            // failure.
            const uint64_t one = 1;
            [[maybe_unused]] ssize_t written = write(state->DoneFd.Get(), &one, sizeof one);
        }).detach();
    } catch (const std::exception& e) {
        // The std::thread constructor throws when the system cannot start another thread; here
        // that becomes an ordinary error result.
        return NetError(NetErrorKind::SystemError,
                        StringPrintf("cannot start the name lookup: %s", e.what()));
    }
    NetStatus waited = WaitForHandle(state->DoneFd.Get(), WaitFor::Read, timeoutMs, abort);
    // On a time-out or an abort the helper is left to finish alone, and its share of the state
    // keeps the mutex and the eventfd alive until then.
    if (!waited) {
        if (waited.Kind() == NetErrorKind::TimedOut)
            return NetError(NetErrorKind::TimedOut,
                            StringPrintf("the lookup of \"%s\" took longer than %d ms",
                                         host.c_str(), timeoutMs));
        return waited.Error();
    }
    // The helper signals while it still holds the mutex, so this lock also waits for it to let go.
    std::lock_guard<std::mutex> lock(state->Mutex);
    return state->Result;
}

// ---- TcpStream ----

NetResult<std::unique_ptr<TcpStream>> TcpStream::Connect(const std::string& host, uint16_t port,
                                                         const Timeouts& timeouts,
                                                         AbortToken& abort) {
    if (port == 0)
        return NetError(NetErrorKind::InvalidArgument, "port 0 cannot be connected to");
    // One deadline covers the lookup and the connection attempts: of 10000 ms, a lookup that took
    // 4000 leaves 6000 for the first address.
    const uint64_t deadline = DeadlineAfter(timeouts.ConnectMs);
    NetResult<std::vector<SocketAddress>> addresses =
        ResolveHost(host, port, timeouts.ConnectMs, abort);
    if (!addresses)
        return addresses.Error();
    // This text is returned if the resolver succeeds with an empty list; otherwise the last failed
    // attempt replaces it.
    NetError lastError(NetErrorKind::CannotConnect, "no address to connect to");
    for (const SocketAddress& address : addresses.Value()) {
        Timeouts remaining = timeouts;
        if (deadline != 0) {
            remaining.ConnectMs = RemainingMs(deadline);
            // Has to be caught here, because ConnectTo would take a time-out of 0 as no limit.
            if (remaining.ConnectMs == 0)
                return NetError(NetErrorKind::TimedOut,
                                StringPrintf("cannot connect to %s:%u within %d ms", host.c_str(),
                                             port, timeouts.ConnectMs));
        }
        NetResult<std::unique_ptr<TcpStream>> stream = ConnectTo(address, remaining, abort);
        if (stream)
            return stream;
        // An abort ends the whole connect. So does a time-out, as the attempt was given all the
        // time that remained. Other failures, such as a refused connection, move on to the next
        // address.
        if (stream.Kind() == NetErrorKind::Aborted || stream.Kind() == NetErrorKind::TimedOut)
            return stream.Error();
        lastError = stream.Error();
    }
    return lastError;
}

NetResult<std::unique_ptr<TcpStream>>
TcpStream::ConnectTo(const SocketAddress& address, const Timeouts& timeouts, AbortToken& abort) {
    if (abort.IsAborted())
        return AbortedError();
    if (address.IsEmpty())
        return NetError(NetErrorKind::InvalidArgument, "no address to connect to");
    const int family = address.IsIPv6() ? AF_INET6 : AF_INET;
    const int fd = socket(family, SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return NetErrorFromErrno("socket", errno);
    // The stream holds the descriptor from here on, so the error returns below need no close of
    // their own.
    std::unique_ptr<TcpStream> stream(new TcpStream(fd, timeouts));
    // Requests go out in one write, so Nagle would only delay them. Socket buffers stay with
    // the kernel's autotuning: a fixed SO_RCVBUF would cap the window at net.core.rmem_max.
    SetNoDelay(fd);
    int rc = 0;
    do {
        rc = connect(fd, static_cast<const sockaddr*>(address.Data()),
                     static_cast<socklen_t>(address.Size()));
    } while (rc != 0 && errno == EINTR);
    // EINPROGRESS is the normal answer of a non-blocking connect: the handshake goes on and is
    // awaited below. With rc 0 the connection already stands and the wait is skipped.
    if (rc != 0 && errno != EINPROGRESS) {
        const int err = errno;
        NetError error = NetErrorFromErrno(("connect to " + address.Text()).c_str(), err);
        // Errors without a more precise kind are reported as CannotConnect, so the caller can tell
        // them from failures outside the connect.
        if (error.Kind == NetErrorKind::SystemError)
            error.Kind = NetErrorKind::CannotConnect;
        return error;
    }
    if (rc != 0) {
        NetStatus waited = WaitForHandle(fd, WaitFor::Write, timeouts.ConnectMs, abort);
        if (!waited) {
            if (waited.Kind() == NetErrorKind::TimedOut)
                return NetError(NetErrorKind::TimedOut,
                                StringPrintf("%s did not answer the connect within %d ms",
                                             address.Text().c_str(), timeouts.ConnectMs));
            return waited.Error();
        }
        // A writable socket means that the attempt has ended, not that it succeeded. SO_ERROR
        // holds the outcome: 0 for connected, otherwise an errno value such as ECONNREFUSED.
        int err = 0;
        socklen_t length = sizeof err;
        if (getsockopt(fd, SOL_SOCKET, SO_ERROR, &err, &length) != 0)
            err = errno;
        if (err != 0) {
            NetError error = NetErrorFromErrno(("connect to " + address.Text()).c_str(), err);
            if (error.Kind == NetErrorKind::SystemError)
                error.Kind = NetErrorKind::CannotConnect;
            return error;
        }
    }
    return stream;
}

// Takes over the descriptor. Read and WriteAll need it non-blocking: on a blocking socket recv or
// send would wait inside the kernel, where neither the token nor the time-out reaches.
std::unique_ptr<TcpStream> TcpStream::Adopt(int socketFd, const Timeouts& timeouts) {
    MakeNonBlocking(socketFd);
    SetNoDelay(socketFd);
    return std::unique_ptr<TcpStream>(new TcpStream(socketFd, timeouts));
}

TcpStream::~TcpStream() = default;

NetResult<size_t> TcpStream::Read(void* buffer, size_t size, AbortToken& abort) {
    // Refused because its result of 0 could not be told from the end of the stream.
    if (size == 0)
        return NetError(NetErrorKind::InvalidArgument, "read of 0 bytes");
    for (;;) {
        if (abort.IsAborted())
            return AbortedError();
        // Tried before any wait, so data that is already there costs no poll. It may return less
        // than size.
        const ssize_t got = recv(fd_.Get(), buffer, size, 0);
        if (got > 0)
            return static_cast<size_t>(got);
        // The peer has ended its sending side: a success with 0 bytes, not an error.
        if (got == 0)
            return size_t{0};
        if (errno == EINTR)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return NetErrorFromErrno("receive", errno);
        // The time-out starts anew with each wait, so it limits a silence of the peer and not the
        // length of a transfer.
        NetStatus waited = WaitForHandle(fd_.Get(), WaitFor::Read, timeouts_.ReceiveMs, abort);
        if (!waited) {
            if (waited.Kind() == NetErrorKind::TimedOut)
                return NetError(NetErrorKind::TimedOut,
                                StringPrintf("no data from %s within %d ms",
                                             PeerAddress().Text().c_str(), timeouts_.ReceiveMs));
            return waited.Error();
        }
    }
}

// Loops until the kernel has taken all bytes; size 0 succeeds at once. After a failure some of the
// data may already be sent, and the result does not say how much.
NetStatus TcpStream::WriteAll(const void* data, size_t size, AbortToken& abort) {
    const char* next = static_cast<const char*>(data);
    size_t left = size;
    while (left > 0) {
        if (abort.IsAborted())
            return AbortedError();
        // MSG_NOSIGNAL turns a write to a closed connection into the error EPIPE; otherwise
        // SIGPIPE would end the process by default.
        const ssize_t sent = send(fd_.Get(), next, left, MSG_NOSIGNAL);
        if (sent > 0) {
            // A send may take just a part: of 10000 bytes with 4096 accepted, 5904 remain for the
            // next pass.
            next += sent;
            left -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && errno != EAGAIN && errno != EWOULDBLOCK)
            return NetErrorFromErrno("send", errno);
        // Reached when the send buffer is full. SendMs limits one such stall, and progress in
        // between starts it afresh.
        NetStatus waited = WaitForHandle(fd_.Get(), WaitFor::Write, timeouts_.SendMs, abort);
        if (!waited) {
            if (waited.Kind() == NetErrorKind::TimedOut)
                return NetError(NetErrorKind::TimedOut,
                                StringPrintf("%s accepted no data within %d ms",
                                             PeerAddress().Text().c_str(), timeouts_.SendMs));
            return waited;
        }
    }
    return NetStatus::Ok();
}

// Ends both directions but leaves the descriptor open, so its number cannot be reused while a call
// still works on it.
void TcpStream::ShutdownBoth() {
    shutdown(fd_.Get(), SHUT_RDWR);
}

// The peer reads to the end of the data and then sees the end of the stream, while Read here can
// still receive its answer.
void TcpStream::ShutdownSend() {
    shutdown(fd_.Get(), SHUT_WR);
}

SocketAddress TcpStream::PeerAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    // Fails once the socket is no longer connected; the empty address then shows as empty text in
    // the error messages.
    if (getpeername(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return SocketAddress();
    return SocketAddress::FromRaw(&storage, length);
}

SocketAddress TcpStream::LocalAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return SocketAddress();
    return SocketAddress::FromRaw(&storage, length);
}

// ---- TcpListener ----

NetResult<std::unique_ptr<TcpListener>> TcpListener::Listen(const SocketAddress& local,
                                                            int backlog) {
    if (local.IsEmpty())
        return NetError(NetErrorKind::InvalidArgument, "no local address to listen on");
    const int fd = socket(local.IsIPv6() ? AF_INET6 : AF_INET,
                          SOCK_STREAM | SOCK_NONBLOCK | SOCK_CLOEXEC, IPPROTO_TCP);
    if (fd < 0)
        return NetErrorFromErrno("socket", errno);
    std::unique_ptr<TcpListener> listener(new TcpListener(fd));
    const int one = 1;
    // Has to precede bind to have an effect: it lets a port be bound again while old connections
    // on it are still in TIME_WAIT.
    setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
    if (bind(fd, static_cast<const sockaddr*>(local.Data()),
             static_cast<socklen_t>(local.Size())) != 0)
        return NetErrorFromErrno(("bind to " + local.Text()).c_str(), errno);
    if (listen(fd, backlog) != 0)
        return NetErrorFromErrno("listen", errno);
    return listener;
}

TcpListener::~TcpListener() = default;

// After a bind to port 0 this is where the port picked by the kernel can be read.
SocketAddress TcpListener::LocalAddress() const {
    sockaddr_storage storage{};
    socklen_t length = sizeof storage;
    if (getsockname(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length) != 0)
        return SocketAddress();
    return SocketAddress::FromRaw(&storage, length);
}

NetResult<std::unique_ptr<TcpStream>> TcpListener::Accept(int timeoutMs, AbortToken& abort,
                                                          const SocketAddress& onlyFrom,
                                                          const Timeouts& streamTimeouts) {
    // One deadline for the whole call, so refused peers do not extend the wait for the expected
    // one.
    const uint64_t deadline = DeadlineAfter(timeoutMs);
    for (;;) {
        if (abort.IsAborted())
            return AbortedError();
        sockaddr_storage storage{};
        socklen_t length = sizeof storage;
        // UniqueFd closes the socket at the end of the pass unless Release hands it on, so the
        // continue for an unexpected peer also disconnects it. The flags are given again because
        // Linux does not pass them on from the listening socket.
        UniqueFd fd(accept4(fd_.Get(), reinterpret_cast<sockaddr*>(&storage), &length,
                            SOCK_NONBLOCK | SOCK_CLOEXEC));
        if (fd.IsOpen()) {
            const SocketAddress peer = SocketAddress::FromRaw(&storage, length);
            // Someone else raced the expected peer to our port: refuse and keep waiting.
            if (!onlyFrom.IsEmpty() && !peer.SameHost(onlyFrom))
                continue;
            return TcpStream::Adopt(fd.Release(), streamTimeouts);
        }
        // ECONNABORTED means that a queued peer gave up before it was accepted; the listener
        // itself still works.
        if (errno == EINTR || errno == ECONNABORTED)
            continue;
        if (errno != EAGAIN && errno != EWOULDBLOCK)
            return NetErrorFromErrno("accept", errno);
        // Looked at once the queue is empty, so a connection that is already waiting is accepted
        // even if the time has just run out.
        const int waitMs = RemainingMs(deadline);
        if (waitMs == 0)
            return NetError(NetErrorKind::TimedOut,
                            StringPrintf("no connection within %d ms", timeoutMs));
        // The two helpers write "no limit" differently: RemainingMs returns -1, which is passed on
        // as 0. A real 0 has already returned as a time-out above.
        NetStatus waited = WaitForHandle(fd_.Get(), WaitFor::Read, waitMs < 0 ? 0 : waitMs, abort);
        if (!waited) {
            if (waited.Kind() == NetErrorKind::TimedOut)
                return NetError(NetErrorKind::TimedOut,
                                StringPrintf("no connection within %d ms", timeoutMs));
            return waited.Error();
        }
    }
}

} // namespace torvik
