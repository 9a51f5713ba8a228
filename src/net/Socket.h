#pragma once
// Abortable TCP byte streams: the bottom of the internet library.
//
// ByteStream is the one interface every transport layer implements (plain TCP here, TLS in
// TlsStream.h, both used by HTTP and FTP). Every blocking call waits in poll() on its socket
// together with an AbortToken, honours the stream's Timeouts and returns a NetError instead of
// throwing. TcpStream::Connect resolves a host name (abortably), tries each address in turn
// (IPv6 and IPv4) with a non-blocking connect. TcpListener accepts one connection at a time,
// for active-mode FTP data channels.
//
// Thread contract: a stream or listener is used by one thread at a time (its owner); the
// AbortToken it is given may be aborted from any thread.

#include "common/UniqueFd.h"
#include "net/AbortToken.h"
#include "net/NetError.h"

#include <array>
#include <cstddef>
#include <cstdint>
#include <functional>
#include <memory>
#include <string>
#include <vector>

namespace torvik {

// Time limits in milliseconds; 0 means no limit (an abort still ends the wait).
struct Timeouts {
    int ConnectMs = 60000; // name lookup plus connect (plus TLS handshake for TLS streams)
    int SendMs = 60000;    // each wait for room to send
    int ReceiveMs = 60000; // each wait for data
};

// An IPv4 or IPv6 socket address (a sockaddr_storage as a plain value).
class SocketAddress {
  public:
    SocketAddress() = default;
    // From a raw sockaddr of length size (AF_INET or AF_INET6); empty otherwise.
    static SocketAddress FromRaw(const void* sockaddrData, size_t size);
    // A numeric address ("127.0.0.1", "::1", "[::1]") with a port; empty if not numeric.
    static SocketAddress Parse(const std::string& numericHost, uint16_t port);

    bool IsEmpty() const { return size_ == 0; }
    bool IsIPv6() const;
    bool IsLoopback() const;
    uint16_t Port() const;
    SocketAddress WithPort(uint16_t port) const;
    // "127.0.0.1" or "::1" (no brackets); "" when empty.
    std::string HostText() const;
    // "127.0.0.1:80" or "[::1]:80".
    std::string Text() const;
    // Same family and host address, whatever the ports (an IPv4-mapped IPv6 address equals
    // its IPv4 form).
    bool SameHost(const SocketAddress& other) const;
    bool operator==(const SocketAddress& other) const;

    const void* Data() const { return storage_.data(); }
    size_t Size() const { return size_; }

  private:
    alignas(8) std::array<unsigned char, 128> storage_{}; // a struct sockaddr_storage
    size_t size_ = 0;
};

// A bidirectional byte stream that can be aborted.
class ByteStream {
  public:
    virtual ~ByteStream() = default;

    // Reads up to size bytes (size > 0): the count read (at least 1), 0 at the peer's orderly
    // end of the stream, or an error (TimedOut after ReceiveMs without data, Aborted, ...).
    [[nodiscard]] virtual NetResult<size_t> Read(void* buffer, size_t size, AbortToken& abort) = 0;
    // Sends all size bytes or fails.
    [[nodiscard]] virtual NetStatus WriteAll(const void* data, size_t size, AbortToken& abort) = 0;
    // Ends both directions at once (the peer sees the end); the descriptor stays open until the
    // stream is destroyed. Safe to call while no other call runs on the stream.
    virtual void ShutdownBoth() = 0;
    // True when Read would return data without waiting on the socket (bytes decrypted and
    // buffered inside the stream).
    virtual bool HasBufferedData() const { return false; }

    virtual SocketAddress PeerAddress() const = 0;
    virtual SocketAddress LocalAddress() const = 0;
    // The socket descriptor underneath (owned by the stream; never close it).
    virtual int NativeHandle() const = 0;

    virtual const Timeouts& GetTimeouts() const = 0;
    virtual void SetTimeouts(const Timeouts& timeouts) = 0;
};

// The blocking name lookup the library uses: the addresses of host for port, in the order to
// try. Runs on a helper thread, so it may block; an abort abandons the lookup and the thread
// finishes on its own later. Must be callable from any thread.
using NameResolver =
    std::function<NetResult<std::vector<SocketAddress>>(const std::string& host, uint16_t port)>;

// The system's resolver (getaddrinfo, AF_UNSPEC, SOCK_STREAM).
NetResult<std::vector<SocketAddress>> SystemResolve(const std::string& host, uint16_t port);
// Replaces the process-wide resolver (an empty function restores the system's); returns the
// previous one. For tests that need a lookup that hangs or fails.
NameResolver SetNameResolver(NameResolver resolver);

// Resolves host abortably: numeric addresses at once, names through the current resolver on a
// helper thread. Fails with NameNotResolved, TimedOut (timeoutMs, 0 = no limit) or Aborted.
[[nodiscard]] NetResult<std::vector<SocketAddress>>
ResolveHost(const std::string& host, uint16_t port, int timeoutMs, AbortToken& abort);

class TcpStream final : public ByteStream {
  public:
    // Resolves host ("example.org", "127.0.0.1", "::1" or "[::1]") and connects to the first
    // address that answers, all within timeouts.ConnectMs.
    [[nodiscard]] static NetResult<std::unique_ptr<TcpStream>>
    Connect(const std::string& host, uint16_t port, const Timeouts& timeouts, AbortToken& abort);
    [[nodiscard]] static NetResult<std::unique_ptr<TcpStream>>
    ConnectTo(const SocketAddress& address, const Timeouts& timeouts, AbortToken& abort);
    // Takes ownership of a connected socket descriptor (made non-blocking here).
    static std::unique_ptr<TcpStream> Adopt(int socketFd, const Timeouts& timeouts);

    ~TcpStream() override;
    TcpStream(const TcpStream&) = delete;
    TcpStream& operator=(const TcpStream&) = delete;

    NetResult<size_t> Read(void* buffer, size_t size, AbortToken& abort) override;
    NetStatus WriteAll(const void* data, size_t size, AbortToken& abort) override;
    void ShutdownBoth() override;
    // Ends only the sending direction (the peer reads the end of the stream).
    void ShutdownSend();
    SocketAddress PeerAddress() const override;
    SocketAddress LocalAddress() const override;
    int NativeHandle() const override { return fd_.Get(); }
    const Timeouts& GetTimeouts() const override { return timeouts_; }
    void SetTimeouts(const Timeouts& timeouts) override { timeouts_ = timeouts; }

  private:
    TcpStream(int fd, const Timeouts& timeouts) : fd_(fd), timeouts_(timeouts) {}
    UniqueFd fd_;
    Timeouts timeouts_;
};

class TcpListener {
  public:
    // Binds to local (its port may be 0: the system picks one) and listens.
    [[nodiscard]] static NetResult<std::unique_ptr<TcpListener>> Listen(const SocketAddress& local,
                                                                        int backlog = 8);
    ~TcpListener();
    TcpListener(const TcpListener&) = delete;
    TcpListener& operator=(const TcpListener&) = delete;

    // The bound address with the port the system chose.
    SocketAddress LocalAddress() const;
    int NativeHandle() const { return fd_.Get(); }

    // Waits up to timeoutMs (0 = no limit) for a connection. With onlyFrom set (not empty),
    // connections from any other host address (ports do not matter) are closed at once and the
    // wait goes on. The new stream gets streamTimeouts.
    [[nodiscard]] NetResult<std::unique_ptr<TcpStream>>
    Accept(int timeoutMs, AbortToken& abort, const SocketAddress& onlyFrom = SocketAddress(),
           const Timeouts& streamTimeouts = Timeouts());

  private:
    explicit TcpListener(int fd) : fd_(fd) {}
    UniqueFd fd_;
};

// What WaitForHandle waits for.
enum class WaitFor { Read, Write };

// Waits until handle is ready for what, timeoutMs passes (TimedOut, 0 = no limit) or abort is
// aborted (Aborted). An error or hang-up on the handle counts as ready (the next call reports
// it). For layers that drive a socket themselves (TLS).
[[nodiscard]] NetStatus WaitForHandle(int handle, WaitFor what, int timeoutMs,
                                      const AbortToken& abort);

} // namespace torvik
