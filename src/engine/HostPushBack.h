#pragma once
// HostPushBack: what servers that push back (429 or 503, a refused or reset connection when a
// section opens) asked of this program's connections, per host and port, for the program's
// run: how many connections a download may use there now, and the time before which no new
// connection may go there. A host that never pushed back has no record and no limit.
//
// The rule: a refusal while a download had n connections at work there allows n from then on
// (never fewer than 1) and keeps new connections away for the wait the server asked (its
// Retry-After, else the download's pause between attempts). Each time sections there have
// transferred for RaiseAfterMs without a refusal, one more connection is allowed again; once
// the number that was refused has worked that long, the host is forgotten.
//
// Owner: whoever makes the downloads (the download manager, torvik-get's run; a Download
// without one keeps its own), handed down through the DownloadContext; tests make their own.
// Thread contract: any thread; one lock, never held while anything else is called.

#include <cstdint>
#include <mutex>
#include <string>
#include <string_view>
#include <unordered_map>

namespace torvik {

class HostPushBack {
  public:
    // No limit on the connections of a host.
    static constexpr uint32_t kNoLimit = 0xFFFFFFFFu;
    static constexpr uint64_t kDefaultRaiseAfterMs = 15000;

    explicit HostPushBack(uint64_t raiseAfterMs = kDefaultRaiseAfterMs)
        : raiseAfterMs_(raiseAfterMs) {}
    HostPushBack(const HostPushBack&) = delete;
    HostPushBack& operator=(const HostPushBack&) = delete;

    // "host:port", the host in lower case: the key of the other calls.
    static std::string Key(std::string_view host, uint32_t port);

    // The server at key refused a connection while inUse connections of the download worked
    // there (0: none, which lowers nothing and only keeps new connections away), asking for
    // waitMs before the next one. nowMs is a TickTimer stamp. The connections allowed now.
    uint32_t OnRefused(const std::string& key, uint32_t inUse, uint64_t waitMs, uint64_t nowMs);
    // A section at key is transferring with no refusal: true when that allowed one more
    // connection (or forgot the host).
    bool OnTransferring(const std::string& key, uint64_t nowMs);

    // kNoLimit for a host without a record.
    [[nodiscard]] uint32_t AllowedConnections(const std::string& key) const;
    // Milliseconds from nowMs before a new connection may go to key; 0 when it may now.
    [[nodiscard]] uint64_t WaitMs(const std::string& key, uint64_t nowMs) const;

    // Forgets every host.
    void Reset();

  private:
    struct Record {
        uint32_t Allowed = kNoLimit;
        uint32_t Refused = 0;     // the most connections the server refused to take
        uint64_t NotBeforeMs = 0; // no new connection before this tick
        uint64_t ChangedMs = 0;   // the last refusal or raise
    };

    const uint64_t raiseAfterMs_;
    mutable std::mutex mutex_;
    std::unordered_map<std::string, Record> hosts_; // guarded by mutex_
};

} // namespace torvik
