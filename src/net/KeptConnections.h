#pragma once
// KeptConnections: idle persistent connections that outlive the HTTP client they served, so
// that the next download from the same server sends its request over one of them instead of
// connecting anew (a list of many small files from one server). Only direct plain-HTTP
// connections are kept: a TLS or proxied connection carries a verification or a login of its
// own that another download must not inherit. A connection is kept only after a complete
// response that the server allowed to be followed by another, for at most kIdleMs and at most
// kMostKept of them; one that the server closed meanwhile (readable while idle) is thrown away
// when it would be taken. One that the server closes just as it is taken fails its request
// before any answer, and HttpClient sends the request again on a new connection.
//
// Owner: whoever shares it between sessions (the download context of a run); the sessions'
// HTTP clients keep and take connections. Thread contract: any thread.

#include <cstddef>
#include <cstdint>
#include <deque>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace torvik {

class ByteStream;

class KeptConnections {
  public:
    // Below the idle time-outs servers commonly give (5 s and more).
    static constexpr uint64_t kIdleMs = 4000;
    static constexpr size_t kMostKept = 32;

    KeptConnections();
    ~KeptConnections();
    KeptConnections(const KeptConnections&) = delete;
    KeptConnections& operator=(const KeptConnections&) = delete;

    // The server a connection belongs to: "host:port", the host in lower case.
    static std::string Key(std::string_view host, uint16_t port);
    // Keeps an idle connection to the server of key (the oldest goes when there are too many).
    void Keep(const std::string& key, std::unique_ptr<ByteStream> stream);
    // The most recently kept connection to the server that is still open; null when none.
    [[nodiscard]] std::unique_ptr<ByteStream> Take(const std::string& key);
    // Connections kept now, the stale ones not yet thrown away included.
    size_t Count() const;

  private:
    struct Idle {
        std::string Key;
        std::unique_ptr<ByteStream> Stream;
        uint64_t KeptAtMs = 0;
    };

    mutable std::mutex mutex_;
    std::deque<Idle> idle_; // guarded by mutex_; the most recently kept last
};

} // namespace torvik
