/*
 * Lets one instance per runtime folder run and passes the requests of later ones to it. Ownership
 * is an exclusive lock on a file; its holder listens on a Unix socket in the same folder, and
 * whoever finds the lock taken sends its message there instead. Acquire ties the two together and
 * retries while the holder is starting or stopping. A listener thread serves peers one after
 * another, checks their user and hands decoded messages to the callback on that thread. Release
 * undoes it in a fixed order: thread, socket, lock.
 */
#include "platform/InstanceChannel.h"

#include "common/Text.h"
#include "common/TickTimer.h"

#include <cerrno>
#include <chrono>
#include <cstring>
#include <fcntl.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/file.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/un.h>
#include <unistd.h>

namespace torvik {
namespace {

// Compared with a line whose newline is already cut off, so it has none itself. The replies below
// carry theirs, because the sender reads until it sees one.
constexpr std::string_view kGreeting = "torvik-control 1";
constexpr std::string_view kReplyOk = "ok\n";
constexpr std::string_view kReplyRefused = "refused\n";
constexpr std::string_view kReplyTaken = "taken\n";
constexpr std::string_view kReplyDeclined = "declined\n";
constexpr int kRetryPauseMs = 50;

// Refuses control bytes, above all the newline, which would let a value start a protocol line of
// its own. Bytes from 0x80 up pass, so UTF-8 text is accepted.
bool IsCleanText(std::string_view text) {
    for (const char c : text) {
        // Where char is signed, a UTF-8 byte would be negative and fall below 0x20 without this
        // cast.
        const auto byte = static_cast<unsigned char>(c);
        if (byte < 0x20 || byte == 0x7F)
            return false;
    }
    return true;
}

// What is left of one time budget shared by several waits: of 5000 ms, 3800 remain after 1200. It
// stops at 0, since a negative value would make poll() wait forever.
int RemainingMs(const TickTimer& started, int timeoutMs) {
    const uint64_t elapsed = started.ElapsedMs();
    return elapsed >= static_cast<uint64_t>(timeoutMs) ? 0 : timeoutMs - static_cast<int>(elapsed);
}

bool FillAddress(const std::string& path, sockaddr_un& address) {
    std::memset(&address, 0, sizeof address);
    address.sun_family = AF_UNIX;
    // The terminating zero must fit as well. A longer path is refused, because a truncated one
    // would name a different socket.
    if (path.size() >= sizeof address.sun_path)
        return false;
    std::memcpy(address.sun_path, path.c_str(), path.size() + 1);
    return true;
}

// Writes all of data to a non-blocking socket before the deadline.
bool SendAll(int fd, std::string_view data, const TickTimer& started, int timeoutMs) {
    while (!data.empty()) {
        // MSG_NOSIGNAL turns a vanished peer into an error return; the default SIGPIPE would end
        // the process.
        const ssize_t n = ::send(fd, data.data(), data.size(), MSG_NOSIGNAL);
        if (n > 0) {
            data.remove_prefix(static_cast<size_t>(n));
            continue;
        }
        if (n < 0 && errno == EINTR)
            continue;
        if (n < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            const int left = RemainingMs(started, timeoutMs);
            if (left == 0)
                return false;
            pollfd p{fd, POLLOUT, 0};
            ::poll(&p, 1, left);
            // The result of poll() is not needed: the next send either makes progress, reports the
            // real error or comes back here to check the time.
            continue;
        }
        return false;
    }
    return true;
}

} // namespace

// The first verdict wins. True means that the waiter gets this verdict; false means that one was
// already given or the wait has ended, so the caller must not act as if its answer counted.
bool CatchVerdictSlot::Give(bool taken) {
    {
        const std::lock_guard lock(mutex_);
        if (expired_ || verdict_)
            return false;
        verdict_ = taken;
    }
    given_.notify_all();
    return true;
}

std::optional<bool> CatchVerdictSlot::Wait(int timeoutMs) {
    std::unique_lock lock(mutex_);
    given_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                    [this] { return verdict_.has_value(); });
    // Set under the same lock that Give takes, so both sides agree on the result: a verdict that
    // arrives just before this check is still returned, and a later one is rejected.
    if (!verdict_)
        expired_ = true;
    return verdict_;
}

InstanceChannel::InstanceChannel(std::string runtimeFolder)
    : folder_(std::move(runtimeFolder)), expectedPeerUid_(static_cast<uint32_t>(::geteuid())) {}

InstanceChannel::~InstanceChannel() {
    Release();
}

std::string InstanceChannel::LockPath() const {
    return folder_ + "/" + kLockName;
}

std::string InstanceChannel::SocketPath() const {
    return folder_ + "/" + kSocketName;
}

// Never waits for the lock, and succeeds again if this object already holds it. The existence of
// the file means nothing; the kernel drops the lock when its descriptor is closed, so a crashed
// instance leaves none behind.
InstanceChannel::LockState InstanceChannel::TakeLock() {
    if (lockFd_.IsOpen())
        return LockState::Taken;
    const std::string path = LockPath();
    // Close-on-exec matters: the updater we start must not inherit the lock it waits for.
    UniqueFd fd(::open(path.c_str(), O_RDWR | O_CREAT | O_CLOEXEC | O_NOFOLLOW, 0600));
    if (!fd.IsOpen()) {
        problem_ = StringPrintf("can't open %s: %s", path.c_str(), std::strerror(errno));
        return LockState::Error;
    }
    for (;;) {
        if (::flock(fd.Get(), LOCK_EX | LOCK_NB) == 0)
            break;
        // Kept because the calls that build the text below may change errno.
        const int err = errno;
        if (err == EINTR)
            continue;
        // The local descriptor closes on return, so lockFd_ is open only while the lock is ours.
        if (err == EWOULDBLOCK)
            return LockState::HeldByOther;
        problem_ = StringPrintf("can't lock %s: %s", path.c_str(), std::strerror(err));
        return LockState::Error;
    }
    lockFd_ = std::move(fd);
    return LockState::Taken;
}

// Needs the lock first and refuses a second listener. On failure the lock stays held until
// Release.
bool InstanceChannel::StartListening(MessageCallback onMessage) {
    if (!lockFd_.IsOpen() || listener_.joinable())
        return false;
    const std::string path = SocketPath();
    sockaddr_un address{};
    if (!FillAddress(path, address)) {
        problem_ = StringPrintf("the socket path %s is too long", path.c_str());
        return false;
    }
    // Holding the lock means that no other instance serves this socket: whatever is left at
    // its path is stale (a crashed instance) and is replaced. A folder there is not ours to
    // remove.
    struct stat st {};
    // lstat looks at the entry itself, so even a dangling link is found and removed; bind would
    // fail on any existing entry.
    if (::lstat(path.c_str(), &st) == 0) {
        if (S_ISDIR(st.st_mode) || ::unlink(path.c_str()) != 0) {
            problem_ = StringPrintf("can't replace the stale socket %s", path.c_str());
            return false;
        }
    }
    UniqueFd fd(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    if (!fd.IsOpen()) {
        problem_ = StringPrintf("can't create a socket: %s", std::strerror(errno));
        return false;
    }
    if (::bind(fd.Get(), reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0 ||
        ::listen(fd.Get(), 8) != 0) {
        problem_ = StringPrintf("can't listen on %s: %s", path.c_str(), std::strerror(errno));
        fd.Reset();
        ::unlink(path.c_str());
        return false;
    }
    UniqueFd wake(::eventfd(0, EFD_CLOEXEC | EFD_NONBLOCK));
    if (!wake.IsOpen()) {
        problem_ = StringPrintf("can't create an eventfd: %s", std::strerror(errno));
        fd.Reset();
        ::unlink(path.c_str());
        return false;
    }
    // All of these are set before the thread starts, because ListenLoop reads them without a lock.
    listenFd_ = std::move(fd);
    wakeFd_ = std::move(wake);
    onMessage_ = std::move(onMessage);
    listener_ = std::thread([this] { ListenLoop(); });
    return true;
}

void InstanceChannel::ListenLoop() {
    for (;;) {
        pollfd fds[2] = {{listenFd_.Get(), POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, -1);
        if (ready < 0) {
            if (errno == EINTR)
                continue;
            return;
        }
        // The wake-up is left unread on purpose: it stays signalled, so one write by Release ends
        // both a read in ServePeer and this loop.
        if (fds[1].revents != 0)
            return;
        if ((fds[0].revents & POLLIN) == 0)
            continue;
        const UniqueFd connection(
            ::accept4(listenFd_.Get(), nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK));
        // The socket does not block, so a peer that has already gone just yields no descriptor.
        if (connection.IsOpen())
            ServePeer(connection.Get());
    }
}

// Runs on the listener thread, so the next peer waits in the backlog until this one is done. The
// time limit covers the whole message rather than each read, which keeps a slow peer from holding
// the thread.
void InstanceChannel::ServePeer(int connection) {
    const TickTimer started;
    // The message is read before the peer is judged: closing a Unix socket with unread data
    // would reset the connection before the peer could read our answer.
    std::string received;
    char buffer[4096];
    bool complete = false;
    bool tooLarge = false;
    while (!complete) {
        const int left = RemainingMs(started, kPeerTimeoutMs);
        if (left == 0)
            break;
        pollfd fds[2] = {{connection, POLLIN, 0}, {wakeFd_.Get(), POLLIN, 0}};
        const int ready = ::poll(fds, 2, left);
        if (ready < 0 && errno == EINTR)
            continue;
        // Time-out, failure or a wake-up from Release: the peer sees the connection close without
        // an answer.
        if (ready <= 0 || fds[1].revents != 0)
            return;
        const ssize_t n = ::recv(connection, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        // The peer stopped sending. A message without its last line then fails to decode and is
        // refused.
        if (n <= 0)
            break;
        // Beyond the bound the rest is read and dropped, so the peer still gets its answer.
        if (tooLarge || received.size() + static_cast<size_t>(n) > kMaxMessageBytes) {
            tooLarge = true;
            continue;
        }
        received.append(buffer, static_cast<size_t>(n));
        // The leading newline makes sure that "end" is a whole line; a URL that finishes in "/end"
        // does not match.
        complete = received.size() >= 5 && received.compare(received.size() - 5, 5, "\nend\n") == 0;
    }

    ucred peer{};
    socklen_t length = sizeof peer;
    // The kernel supplies these credentials, so the peer can't choose the user id it shows.
    const bool samePeerUser =
        ::getsockopt(connection, SOL_SOCKET, SO_PEERCRED, &peer, &length) == 0 &&
        length == sizeof peer && static_cast<uint32_t>(peer.uid) == expectedPeerUid_.load();
    InstanceMessage message;
    if (!samePeerUser || tooLarge || !DecodeMessage(received, message)) {
        (void)SendAll(connection, kReplyRefused, started, kPeerTimeoutMs);
        return;
    }
    // A plain message is acknowledged after the callback returns, so a slow callback delays the
    // sender.
    if (!message.Catch) {
        if (onMessage_)
            onMessage_(message);
        (void)SendAll(connection, kReplyOk, started, kPeerTimeoutMs);
        return;
    }
    auto slot = std::make_shared<CatchVerdictSlot>();
    // Set before the callback so that the receiver can answer at once or later from another
    // thread. The wait starts when the callback returns; a verdict given inside it is found
    // immediately.
    message.Verdict = slot;
    if (onMessage_)
        onMessage_(message);
    const std::optional<bool> verdict = slot->Wait(kVerdictTimeoutMs);
    // No verdict in time counts as declined. SendAll tries once before it looks at the clock, so
    // the reply goes out even if the wait used up the peer's time.
    const bool taken = verdict.value_or(false);
    (void)SendAll(connection, taken ? kReplyTaken : kReplyDeclined, started, kPeerTimeoutMs);
}

// One budget covers sending and waiting for the reply. NoListener means that nothing was sent, so
// trying again is harmless; after NoAnswer the message may have arrived, and a repeat could act on
// it twice.
InstanceChannel::SendResult InstanceChannel::SendToFirst(const std::string& runtimeFolder,
                                                         const InstanceMessage& message,
                                                         int timeoutMs) {
    const TickTimer started;
    sockaddr_un address{};
    if (!FillAddress(runtimeFolder + "/" + kSocketName, address))
        return SendResult::NoListener;
    const UniqueFd channel(::socket(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC | SOCK_NONBLOCK, 0));
    const int fd = channel.Get();
    if (fd < 0)
        return SendResult::NoListener;
    // A Unix socket connects at once or not at all (no listener, or its backlog is full).
    if (::connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) != 0) {
        return SendResult::NoListener;
    }
    // The folder is private, but make sure the listener is one of ours all the same.
    ucred server{};
    socklen_t length = sizeof server;
    // Checked before anything is sent, since the message may carry cookies and URLs.
    if (::getsockopt(fd, SOL_SOCKET, SO_PEERCRED, &server, &length) != 0 ||
        server.uid != ::geteuid()) {
        return SendResult::NoAnswer;
    }
    if (!SendAll(fd, EncodeMessage(message), started, timeoutMs)) {
        return SendResult::NoAnswer;
    }
    std::string reply;
    char buffer[64];
    while (reply.find('\n') == std::string::npos && reply.size() < sizeof buffer) {
        const int left = RemainingMs(started, timeoutMs);
        if (left == 0)
            break;
        pollfd p{fd, POLLIN, 0};
        const int ready = ::poll(&p, 1, left);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready <= 0)
            break;
        const ssize_t n = ::recv(fd, buffer, sizeof buffer, 0);
        if (n < 0 && (errno == EINTR || errno == EAGAIN))
            continue;
        if (n <= 0)
            break;
        reply.append(buffer, static_cast<size_t>(n));
    }
    // The whole reply must match, so one cut short by a lost connection counts as no answer.
    if (reply == kReplyOk || reply == kReplyTaken)
        return SendResult::Delivered;
    if (reply == kReplyDeclined)
        return SendResult::Declined;
    if (reply == kReplyRefused)
        return SendResult::Refused;
    return SendResult::NoAnswer;
}

// Returns First with the lock held and the listener running, or passes the message to the holder.
// Only NoListener leads to another round.
InstanceChannel::Outcome InstanceChannel::Acquire(const InstanceMessage& message,
                                                  MessageCallback onMessage, int timeoutMs) {
    const TickTimer started;
    for (;;) {
        switch (TakeLock()) {
        case LockState::Taken:
            // The callback is moved away here, which is fine in a loop because both results
            // return.
            if (!StartListening(std::move(onMessage)))
                return Outcome::Error;
            return Outcome::First;
        case LockState::Error:
            return Outcome::Error;
        case LockState::HeldByOther:
            break;
        }
        const int left = RemainingMs(started, timeoutMs);
        // Even with no time left, one attempt is made with 1 ms.
        switch (SendToFirst(folder_, message, left > 0 ? left : 1)) {
        case SendResult::Delivered:
            return Outcome::HandedToFirst;
        case SendResult::Refused:
        case SendResult::Declined:
            return Outcome::FirstRefused;
        case SendResult::NoAnswer:
            return Outcome::FirstNotAnswering;
        case SendResult::NoListener:
            break;
        }
        // The holder may be between taking the lock and listening, or between closing the
        // socket and releasing the lock: look again shortly.
        const int wait = RemainingMs(started, timeoutMs);
        // The pause never outlasts the deadline: with 200 ms left it is 50, with 30 left it is 30.
        if (wait == 0)
            return Outcome::FirstNotAnswering;
        ::poll(nullptr, 0, wait < kRetryPauseMs ? wait : kRetryPauseMs);
    }
}

// Each step checks its own state, so a second call does nothing. It must not be called from the
// message callback, which runs on the thread joined here.
void InstanceChannel::Release() {
    if (listener_.joinable()) {
        const uint64_t one = 1;
        (void)!::write(wakeFd_.Get(), &one, sizeof one);
        // Joined before any descriptor is closed, as the thread may still be polling them.
        listener_.join();
    }
    // The listener has ended: its descriptors are ours to close now.
    if (listenFd_.IsOpen()) {
        listenFd_.Reset();
        // Removed while the lock is still held, so a new instance never loses its own socket.
        ::unlink(SocketPath().c_str());
    }
    // A later StartListening needs a fresh eventfd, because this one stays signalled.
    wakeFd_.Reset();
    if (lockFd_.IsOpen()) {
        ::flock(lockFd_.Get(), LOCK_UN);
        lockFd_.Reset();
    }
}

// Writes one line per item: the greeting, flags, browser details, URLs and "end". A message with
// Raise and one URL becomes "torvik-control 1", "raise", "url ..." and "end".
std::string InstanceChannel::EncodeMessage(const InstanceMessage& message) {
    std::string out(kGreeting);
    out += '\n';
    if (message.Raise)
        out += "raise\n";
    if (message.FromBrowser)
        out += "browser\n";
    if (message.Catch)
        out += "catch\n";
    // Written for browser messages only, since DecodeMessage refuses these details without the
    // "browser" line.
    if (message.FromBrowser) {
        if (message.AltDown)
            out += "alt\n";
        // A referrer or cookies that would spoil the message are left out; the catch stands.
        if (!message.Referrer.empty() && IsCleanText(message.Referrer))
            out += "referrer " + message.Referrer + "\n";
        // Cookies may fill the message to about half its bound, which leaves the rest for the URL.
        if (!message.Cookies.empty() && IsCleanText(message.Cookies) &&
            out.size() + message.Cookies.size() < kMaxMessageBytes / 2)
            out += "cookies " + message.Cookies + "\n";
    }
    constexpr std::string_view kEnd = "end\n";
    for (const std::string& url : message.Urls) {
        // What the listener would refuse is left out rather than spoiling the whole message.
        if (url.empty() || !IsCleanText(url))
            continue;
        // Counts "url ", the text, its newline and the closing line: a URL of 100 bytes needs 105,
        // plus 4 for "end". A URL that doesn't fit is skipped, and a shorter one after it may
        // still go in.
        if (out.size() + 4 + url.size() + 1 + kEnd.size() > kMaxMessageBytes)
            continue;
        out += "url ";
        out += url;
        out += '\n';
    }
    out += kEnd;
    return out;
}

// Strict: an unknown line, a wrong greeting or a missing end refuses the whole message. On false,
// message may be partly filled and must not be used.
bool InstanceChannel::DecodeMessage(const std::string& bytes, InstanceMessage& message) {
    message = InstanceMessage{};
    // The final newline is required here so that each find below succeeds; without it, newline + 1
    // would wrap to 0 and the loop would not advance.
    if (bytes.size() > kMaxMessageBytes || bytes.empty() || bytes.back() != '\n')
        return false;
    std::string_view rest(bytes);
    bool first = true;
    bool ended = false;
    while (!rest.empty()) {
        if (ended)
            return false; // nothing may follow "end"
        const size_t newline = rest.find('\n');
        const std::string_view line = rest.substr(0, newline);
        rest.remove_prefix(newline + 1);
        if (first) {
            if (line != kGreeting)
                return false;
            first = false;
            continue;
        }
        if (line == "raise") {
            message.Raise = true;
        } else if (line == "browser") {
            message.FromBrowser = true;
        } else if (line == "catch") {
            message.Catch = true;
        } else if (line == "alt") {
            message.AltDown = true;
        } else if (line.substr(0, 9) == "referrer ") {
            // The number is the length of the prefix with its space. If the line is repeated, the
            // last one wins.
            message.Referrer = line.substr(9);
            if (!IsCleanText(message.Referrer))
                return false;
        } else if (line.substr(0, 8) == "cookies ") {
            message.Cookies = line.substr(8);
            if (!IsCleanText(message.Cookies))
                return false;
        } else if (line == "end") {
            ended = true;
        } else if (line.substr(0, 4) == "url ") {
            const std::string_view url = line.substr(4);
            if (url.empty() || !IsCleanText(url))
                return false;
            // Copied, because the view points into bytes, which belongs to the caller.
            message.Urls.emplace_back(url);
        } else {
            return false;
        }
    }
    if (!ended)
        return false;
    // The browser's details belong to an offer of exactly one URL from the bridge, and a catch
    // raises nothing.
    const bool details =
        message.Catch || message.AltDown || !message.Referrer.empty() || !message.Cookies.empty();
    // "alt" with two URLs is refused, while a browser message with two URLs and no details passes.
    if (details && (!message.FromBrowser || message.Urls.size() != 1))
        return false;
    return !(message.Catch && message.Raise);
}

} // namespace torvik
