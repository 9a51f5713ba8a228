#pragma once
// TestProxy: a small HTTP proxy on 127.0.0.1 for tests. It forwards absolute-form requests
// ("GET http://host:port/path HTTP/1.1") to the server in origin form and relays the answer
// (then closes the client connection), and tunnels CONNECT requests byte for byte. It can
// require a Basic proxy login (407 with Proxy-Authenticate otherwise), and records every
// request it saw. It only ever connects to loopback: 127.0.0.1, ::1, "localhost", and host
// names mapped with MapHost (so tests can use dotted names such as "files.example.test" that
// must not bypass the proxy); anything else gets 502.
//
//   TestProxy proxy;
//   proxy.RequireLogin("user", "secret");
//   proxy.MapHost("files.example.test", server.Port());
//   ... request http://files.example.test/a through proxy.Address() ...
//
// Thread contract: every method is thread-safe. Stop() (also run by the destructor) ends
// every connection and joins every thread.

#include "TestServerIo.h"

#include <atomic>
#include <condition_variable>
#include <cstdint>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace torvik::test {

struct ProxiedRequest {
    std::string Method;
    std::string Target;             // as the client sent it
    std::string RawHead;            // every byte of the head
    std::string ProxyAuthorization; // "" when none was sent
    bool Tunnel = false;            // CONNECT
    int Status = 0;                 // what the proxy itself answered (0: relayed the server's)
};

class TestProxy {
  public:
    TestProxy();
    ~TestProxy();
    TestProxy(const TestProxy&) = delete;
    TestProxy& operator=(const TestProxy&) = delete;

    uint16_t Port() const { return port_; }
    // "127.0.0.1:port", the form a proxy name takes.
    std::string Address() const { return "127.0.0.1:" + std::to_string(port_); }

    void RequireLogin(std::string user, std::string password);
    // Requests for host (any port) go to 127.0.0.1:targetPort.
    void MapHost(const std::string& host, uint16_t targetPort);

    std::vector<ProxiedRequest> Requests() const;
    size_t RequestCount() const;
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;

    void Stop();

  private:
    void AcceptLoop();
    void Serve(ConnectionThreads::Sockets& sockets);
    void Record(ProxiedRequest request);
    // A socket connected to host:port (loopback only), adopted by the connection; -1 on failure.
    int ConnectUpstream(ConnectionThreads::Sockets& sockets, const std::string& host,
                        uint16_t port);

    int listenFd_ = -1;
    int stopFd_ = -1;
    uint16_t port_ = 0;
    std::atomic<bool> stopping_{false};
    ConnectionThreads connections_;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::string expectedAuthorization_;           // guarded by mutex_; "" = no login required
    std::map<std::string, uint16_t> mappedHosts_; // guarded by mutex_
    std::vector<ProxiedRequest> requests_;        // guarded by mutex_
};

} // namespace torvik::test
