#pragma once
// TestSocks5Server: a small SOCKS 5 proxy (RFC 1928) on 127.0.0.1 for tests, with the user
// name and password login of RFC 1929 when asked to require one. It serves CONNECT only,
// records every request as the client sent it (the address type tells whether the client
// sent a name or an address), and relays bytes both ways. It only ever connects to loopback:
// 127.0.0.1, ::1, "localhost" and host names mapped with MapHost; any other name gets "host
// unreachable", a refused connect "connection refused".
//
//   TestSocks5Server socks;
//   socks.RequireLogin("user", "secret");
//   socks.MapHost("files.example.test");
//   ... connect through "socks5h://127.0.0.1:" + socks.Port() ...
//
// Thread contract: every method is thread-safe. Stop() (also run by the destructor) ends
// every connection and joins every thread.

#include "TestServerIo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

namespace torvik::test {

struct Socks5Request {
    std::string UserName;          // "" when the client did not log in
    unsigned char AddressType = 0; // 1 IPv4, 3 a name, 4 IPv6
    std::string Host;              // the address as text, or the name
    uint16_t Port = 0;
    unsigned char Reply = 0xFF; // what the proxy answered
};

class TestSocks5Server {
  public:
    TestSocks5Server();
    ~TestSocks5Server();
    TestSocks5Server(const TestSocks5Server&) = delete;
    TestSocks5Server& operator=(const TestSocks5Server&) = delete;

    uint16_t Port() const { return port_; }
    // "socks5://127.0.0.1:port" or with another scheme ("socks5h").
    std::string Url(const std::string& scheme = "socks5") const {
        return scheme + "://127.0.0.1:" + std::to_string(port_);
    }

    void RequireLogin(std::string user, std::string password);
    // Requests for host go to 127.0.0.1 (at the requested port).
    void MapHost(const std::string& host);
    // Answers every CONNECT with code (0: connect as usual).
    void AnswerWith(unsigned char code);

    std::vector<Socks5Request> Requests() const;
    // Logins refused so far.
    size_t RefusedLogins() const;
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;

    void Stop();

  private:
    void Serve(ConnectionThreads::Sockets& sockets);
    void Record(Socks5Request request);

    int listenFd_ = -1;
    int stopFd_ = -1;
    uint16_t port_ = 0;
    ConnectionThreads connections_;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string user_;                    // guarded by mutex_; "" = no login required
    std::string password_;                // guarded by mutex_
    std::set<std::string> mapped_;        // guarded by mutex_
    unsigned char answer_ = 0;            // guarded by mutex_
    std::vector<Socks5Request> requests_; // guarded by mutex_
    size_t refusedLogins_ = 0;            // guarded by mutex_
};

} // namespace torvik::test
