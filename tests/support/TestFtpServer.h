#pragma once
// TestFtpServer: a programmable, fault-injecting FTP server for tests, on 127.0.0.1 with a port
// the system picks. It serves a virtual tree of folders and files (held in memory, or generated
// from a pattern so that files of many GiB need no memory), several sessions at once, each on a
// thread of its own, passive (PASV, EPSV) and active (PORT, EPRT) data channels, and records
// every command line it receives byte for byte.
//
// Faults it can play: refused login with a multi-line explanation, refused FEAT, SIZE or REST,
// "REST 0" refused after another position was accepted, passive replies naming another address
// (or any raw reply text for any command), an error reply before the data or after it, data
// dropped or stalled after N bytes, throttled data, an active data connection from another
// local address, a silent server that accepts and never answers, and endless listings.
//
// Thread contract: configure before the clients connect or between their sessions (every
// setter is thread-safe; a running session sees a change at its next command). Stop() (also
// run by the destructor) ends every session and joins every thread.

#include "TestServerIo.h"

#include <atomic>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

namespace torvik::test {

// Byte i of a generated ("pattern") file. Any offset error, also one of 2^32, changes the bytes.
uint8_t PatternByte(uint64_t offset);
// Writes bytes offset .. offset+size-1 of the pattern.
void FillPattern(uint64_t offset, char* out, size_t size);
// True when data equals the pattern from offset on.
bool MatchesPattern(uint64_t offset, const char* data, size_t size);

struct TestFtpFaults {
    bool Silent = false;         // accept control connections and never answer
    bool RefuseSize = false;     // SIZE gets 550
    bool RefuseRest = false;     // REST gets 502
    bool RefuseRestZero = false; // "REST 0" gets 501 while other positions are accepted
    bool RefuseEpsv = false;     // EPSV gets 500
    // The address 227 replies announce (the data listener is always on 127.0.0.1).
    std::string PasvAnnouncedHost = "127.0.0.1";
    // RETR, LIST, MLSD, NLST: answered with this instead of 150 (no data), e.g. "550 ...\r\n".
    std::string TransferReplyBeforeData;
    // The reply after the data channel closed; "" = "226 Transfer complete." (or 426 when the
    // data was dropped or the client went away).
    std::string TransferFinalReply;
    uint64_t DropDataAfter = UINT64_MAX;  // close the data channel after this many bytes
    uint64_t StallDataAfter = UINT64_MAX; // after this many bytes keep the channel open and quiet
    uint64_t ThrottleBytesPerSecond = 0;  // 0 = as fast as the socket takes it
    // Active mode: the local address the server's data connection comes from ("" = any).
    std::string ActiveConnectFrom;
    // Active mode: first make an extra connection from this local address (e.g. "127.0.0.2")
    // that sends junk, then the real one.
    std::string ActiveIntruderFrom;
};

class TestFtpServer {
  public:
    TestFtpServer();
    ~TestFtpServer();
    TestFtpServer(const TestFtpServer&) = delete;
    TestFtpServer& operator=(const TestFtpServer&) = delete;

    // Binds 127.0.0.1 port 0 and starts accepting; false (with the reason on stderr) on failure.
    [[nodiscard]] bool Start();
    void Stop();
    uint16_t Port() const { return port_; }

    // ---- The tree (absolute paths, "/" separated; parent folders are created) ----
    void AddFile(const std::string& path, std::string content);
    void AddPatternFile(const std::string& path, uint64_t size);
    void AddFolder(const std::string& path);
    // The text LIST and NLST send for a folder instead of one made from the tree.
    void SetListing(const std::string& folder, std::string text);
    void SetMlsdListing(const std::string& folder, std::string text);
    // LIST and MLSD send lines without end until the client closes the data channel.
    void SetEndlessListing(bool endless);

    // ---- Login and replies ----
    // Only this user and password log in (default: any user with any password).
    void RequireLogin(const std::string& user, const std::string& password);
    // The whole reply to a refused PASS (default "530 Login incorrect.\r\n").
    void SetLoginRefusal(std::string reply);
    void SetGreeting(std::string reply);
    // The whole FEAT reply; "" makes FEAT "500 Unknown command.".
    void SetFeatures(std::string reply);
    // Answers every command with this verb with the raw text (ends in "\r\n"), whatever else
    // the server would do; "" removes the override.
    void SetReply(const std::string& verb, std::string reply);
    void SetFaults(const TestFtpFaults& faults);

    // ---- What happened ----
    // Every command line received, with its line end, in arrival order over all sessions.
    std::vector<std::string> Commands() const;
    size_t CommandCount(std::string_view verb) const;
    // Data bytes sent for a file over all transfers, and how many RETRs named it.
    uint64_t BytesSent(const std::string& path) const;
    int RetrCount(const std::string& path) const;
    int SessionCount() const { return sessions_.load(); }
    // True when an intruder connection of ActiveIntruderFrom was closed by the client without
    // having been used.
    bool IntruderWasRefused() const { return intruderRefused_.load(); }
    // Waits (up to timeoutMs) until condition holds; the condition is checked every few ms.
    static bool WaitUntil(const std::function<bool()>& condition, int timeoutMs);

  private:
    struct Node {
        bool IsFolder = false;
        bool IsPattern = false;
        std::string Content;
        uint64_t Size = 0;
    };
    class Session;
    friend class Session;

    void AcceptLoop();
    void Record(const std::string& line);
    void AddParents(const std::string& path);

    mutable std::mutex mutex_;
    // Guarded by mutex_:
    std::map<std::string, Node> tree_;
    std::map<std::string, std::string> listings_;
    std::map<std::string, std::string> mlsdListings_;
    std::map<std::string, std::string> replies_;
    std::map<std::string, uint64_t> bytesSent_;
    std::map<std::string, int> retrCounts_;
    std::vector<std::string> commands_;
    TestFtpFaults faults_;
    bool endlessListing_ = false;
    bool requireLogin_ = false;
    std::string user_;
    std::string password_;
    std::string loginRefusal_ = "530 Login incorrect.\r\n";
    std::string greeting_ = "220 Test FTP server ready.\r\n";
    std::string features_;

    int listenFd_ = -1;
    int stopFd_ = -1; // an eventfd that turns readable when the server stops
    uint16_t port_ = 0;
    ConnectionThreads connections_;
    std::thread acceptThread_;
    std::atomic<bool> stopping_{false};
    std::atomic<int> sessions_{0};
    std::atomic<bool> intruderRefused_{false};
};

} // namespace torvik::test
