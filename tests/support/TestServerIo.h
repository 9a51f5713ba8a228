#pragma once
// Socket helpers shared by the test servers (TestHttpServer, TestProxy): a loopback listener,
// and ServerStream, blocking-style I/O on a non-blocking socket, plain or TLS, that gives up
// as soon as the server's stop descriptor fires, so a server always stops promptly.
//
// Thread contract: one ServerStream per connection thread.

#include <cstddef>
#include <cstdint>
#include <string>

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
