/*
 * Keeps idle streams in a deque ordered by age, so that Keep drops the oldest and Take expires old
 * ones at the front, while Take searches from the back for the newest match. Streams are probed
 * and closed without the mutex held.
 */
#include "net/KeptConnections.h"

#include "common/Text.h"
#include "common/TickTimer.h"
#include "net/Socket.h"

#include <poll.h>
#include <vector>

namespace torvik {

namespace {

// An idle connection has nothing to say: readable means the server closed it (or sent what
// nobody asked for), and either way it cannot carry the next request.
bool IsStillOpen(const ByteStream& stream) {
    // poll sees only the socket, not bytes the stream has already read from it.
    if (stream.HasBufferedData())
        return false;
    pollfd fd{};
    fd.fd = stream.NativeHandle();
    fd.events = POLLIN;
    // poll skips a negative descriptor and would return 0 as if the connection were quiet, hence
    // the test before it.
    return fd.fd >= 0 && ::poll(&fd, 1, 0) == 0;
}

} // namespace

KeptConnections::KeptConnections() = default;

KeptConnections::~KeptConnections() = default;

std::string KeptConnections::Key(std::string_view host, uint16_t port) {
    return ToLowerAscii(host) + ":" + std::to_string(port);
}

void KeptConnections::Keep(const std::string& key, std::unique_ptr<ByteStream> stream) {
    if (!stream)
        return;
    // Locals are destroyed in reverse order, so this has to be declared before the lock.
    std::unique_ptr<ByteStream> dropped; // closed outside the lock
    std::lock_guard lock(mutex_);
    if (idle_.size() >= kMostKept) {
        dropped = std::move(idle_.front().Stream);
        idle_.pop_front();
    }
    idle_.push_back(Idle{key, std::move(stream), TickTimer::NowMs()});
}

std::unique_ptr<ByteStream> KeptConnections::Take(const std::string& key) {
    std::vector<std::unique_ptr<ByteStream>> dropped; // closed outside the lock
    for (;;) {
        std::unique_ptr<ByteStream> taken;
        {
            std::lock_guard lock(mutex_);
            const uint64_t now = TickTimer::NowMs();
            while (!idle_.empty() && now - idle_.front().KeptAtMs > kIdleMs) {
                dropped.push_back(std::move(idle_.front().Stream));
                idle_.pop_front();
            }
            for (auto it = idle_.rbegin(); it != idle_.rend(); ++it) {
                if (it->Key != key)
                    continue;
                taken = std::move(it->Stream);
                // base() points one past the element a reverse iterator stands for, so stepping on
                // once first makes it name the match itself.
                idle_.erase(std::next(it).base());
                break;
            }
        }
        if (!taken || IsStillOpen(*taken))
            return taken;
        // The dead stream has already left the deque, so the next round searches the remaining
        // ones.
        dropped.push_back(std::move(taken));
    }
}

size_t KeptConnections::Count() const {
    std::lock_guard lock(mutex_);
    return idle_.size();
}

} // namespace torvik
