#pragma once
// TLS client streams (OpenSSL 3) over any ByteStream, and the client context they share.
//
// TlsStream::Handshake runs the TLS 1.2+ handshake on a connected transport (a TcpStream, or
// a tunnel through a proxy), sends the host name (SNI) and verifies the server's certificate
// against the system's store (SSL_CERT_FILE and SSL_CERT_DIR are honoured) and against the
// host name or IP address. A certificate that does not verify is refused with
// CertificateInvalid and the verify reason; there is no fallback to an unverified or older
// protocol. Reads and writes honour the transport's Timeouts and the AbortToken given to each
// call. A read that meets the end of the connection without the peer's close_notify fails
// with ConnectionClosed and NetError::Truncated set, so callers can refuse a body that ended
// early; an orderly close_notify reads as the end of the stream (0).
//
// Thread contract: TlsContext is shared by any threads; one TlsStream is used by one thread at
// a time, its AbortToken may be aborted from any thread.

#include "net/NetError.h"
#include "net/Socket.h"

#include <memory>
#include <string>

struct ssl_ctx_st;

namespace torvik {

class TlsContext {
  public:
    // A fresh client context: TLS 1.2 or later, peer verification with the default paths
    // (read at this moment, so SSL_CERT_FILE must be set before).
    [[nodiscard]] static NetResult<std::shared_ptr<TlsContext>> CreateClient();
    // The process-wide context, created on first use (thread-safe).
    [[nodiscard]] static NetResult<std::shared_ptr<TlsContext>> Shared();
    // Replaces the process-wide context; nullptr makes the next Shared() create a new one
    // (tests use it after changing SSL_CERT_FILE). Streams keep the context they started with.
    static void ReplaceShared(std::shared_ptr<TlsContext> context);

    ~TlsContext();
    TlsContext(const TlsContext&) = delete;
    TlsContext& operator=(const TlsContext&) = delete;

    ssl_ctx_st* NativeHandle() const { return ctx_; }

  private:
    explicit TlsContext(ssl_ctx_st* ctx) : ctx_(ctx) {}
    ssl_ctx_st* ctx_;
};

class TlsStream final : public ByteStream {
  public:
    // Handshakes over transport for hostName (a name, or a literal IPv4/IPv6 address with or
    // without brackets) within the transport's ConnectMs. context nullptr: TlsContext::Shared().
    // Fails with CertificateInvalid (VerifyCode and the reason in Detail), TlsHandshakeFailed,
    // or the transport's error (TimedOut, Aborted, ConnectionClosed, ...).
    [[nodiscard]] static NetResult<std::unique_ptr<TlsStream>>
    Handshake(std::unique_ptr<ByteStream> transport, const std::string& hostName, AbortToken& abort,
              std::shared_ptr<TlsContext> context = nullptr);

    ~TlsStream() override;
    TlsStream(const TlsStream&) = delete;
    TlsStream& operator=(const TlsStream&) = delete;

    NetResult<size_t> Read(void* buffer, size_t size, AbortToken& abort) override;
    NetStatus WriteAll(const void* data, size_t size, AbortToken& abort) override;
    void ShutdownBoth() override;
    bool HasBufferedData() const override;
    SocketAddress PeerAddress() const override;
    SocketAddress LocalAddress() const override;
    int NativeHandle() const override;
    const Timeouts& GetTimeouts() const override;
    void SetTimeouts(const Timeouts& timeouts) override;

    // Sends our close_notify (best effort: does not wait for the peer's).
    void SendCloseNotify(AbortToken& abort);
    // "TLSv1.3" and the cipher suite name, for logs.
    std::string ProtocolVersion() const;
    std::string CipherName() const;

    struct Impl;

  private:
    explicit TlsStream(std::unique_ptr<Impl> impl);
    std::unique_ptr<Impl> impl_;
};

} // namespace torvik
