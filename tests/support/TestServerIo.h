#pragma once
// Socket helpers shared by the test servers (TestHttpServer, TestProxy, TestFtpServer): a
// loopback listener and its accept loop; ConnectionThreads, a thread for each connection;
// and ServerStream, blocking-style I/O on a non-blocking socket, plain or TLS. Everything gives
// up as soon as the server's stop descriptor fires, so a server always stops promptly.
//
// Thread contract: one ServerStream per connection thread; ConnectionThreads as it says.

#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

struct ssl_st;
struct ssl_ctx_st;

namespace torvik::test {

// A non-blocking listening socket on 127.0.0.1 (port 0: the system picks); -1 on failure.
int ListenOnLoopback(uint16_t& port, int backlog = 64);
// An eventfd for stop signals; Signal makes it readable for good.
int NewStopDescriptor();
void SignalStop(int stopFd);
// Waits until fd has events or stopFd fires; timeoutMs < 0: no limit. True when fd is ready.
bool WaitFor(int fd, short events, int stopFd, int timeoutMs);
// Sleeps up to milliseconds unless the server stops first; false when it stops.
bool Pause(int stopFd, int milliseconds);
// "user:password" in base64: the credentials of a Basic login as a client sends them.
std::string BasicCredentials(const std::string& user, const std::string& password);

// A connected socket (non-blocking, TCP_NODELAY) to a loopback host ("127.0.0.1", "::1",
// "localhost") and port, owned by the caller; -1 with errno set when it fails or the host
// is not on loopback (tests never leave it).
int ConnectToLoopback(const std::string& host, uint16_t port, int stopFd);
// Relays bytes both ways until both directions ended, either side failed, or the stop fires.
void RelayBothWays(int a, int b, int stopFd);

// Accepts connections on the listening sockets (negative ones are skipped) until stopFd fires.
// Each accepted socket (non-blocking, close-on-exec, TCP_NODELAY: answers are small writes in a
// row) goes to accepted with the index of its listener in listeners.
void AcceptUntilStopped(const std::vector<int>& listeners, int stopFd,
                        const std::function<void(int fd, size_t listener)>& accepted);

// The connections of a server, each served on a thread of its own. Add serves an accepted
// socket on a new thread and first joins the threads of connections that have ended; the
// connection's sockets (the accepted one and those adopted for it) are closed when its
// function returns. StopAll shuts every open socket down, so that blocked reads and writes end
// at once, and joins every thread.
//
// Thread contract: Add from the accept thread; StopAll (also run by the destructor) after the
// accept loop has ended; Adopt from the connection's own thread.
class ConnectionThreads {
    struct Slot;

  public:
    // One connection's sockets.
    class Sockets {
      public:
        int Client() const { return client_; }
        // fd is the connection's from now on: StopAll shuts it down, the connection's end
        // closes it.
        void Adopt(int fd);

      private:
        friend class ConnectionThreads;
        Sockets(ConnectionThreads& owner, Slot& slot, int client)
            : owner_(owner), slot_(slot), client_(client) {}
        ConnectionThreads& owner_;
        Slot& slot_;
        const int client_;
    };
    using Serve = std::function<void(Sockets&)>;

    ConnectionThreads() = default;
    ~ConnectionThreads() { StopAll(); }
    ConnectionThreads(const ConnectionThreads&) = delete;
    ConnectionThreads& operator=(const ConnectionThreads&) = delete;

    // Owns fd from now on.
    void Add(int fd, Serve serve);
    void StopAll();

  private:
    std::mutex mutex_;
    std::vector<std::shared_ptr<Slot>> slots_; // guarded by mutex_
};

class ServerStream {
  public:
    // Does not own fd (the server closes it).
    ServerStream(int fd, int stopFd) : fd_(fd), stopFd_(stopFd) {}
    ~ServerStream();
    ServerStream(const ServerStream&) = delete;
    ServerStream& operator=(const ServerStream&) = delete;

    // Runs the server side of a TLS handshake; false when it failed or the server stops.
    bool AcceptTls(ssl_ctx_st* context);
    bool IsTls() const { return ssl_ != nullptr; }
    // Bytes read (> 0), 0 at the peer's end, -1 on error or stop.
    long Read(void* buffer, size_t size);
    bool WriteAll(const void* data, size_t size);
    bool WriteAll(const std::string& text) { return WriteAll(text.data(), text.size()); }
    // TLS: sends close_notify (best effort). Plain: nothing.
    void CloseNotify();
    int Fd() const { return fd_; }

  private:
    int fd_;
    int stopFd_;
    ssl_st* ssl_ = nullptr;
};

} // namespace torvik::test
