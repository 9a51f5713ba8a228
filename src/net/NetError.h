#pragma once
// Failure kinds of the internet library and the small result types its operations return.
// A NetError carries the kind, the errno that caused it (0 when none) and an English detail
// text for logs. The program's layer maps the kinds onto its own result codes.

#include <optional>
#include <string>
#include <utility>

namespace torvik {

enum class NetErrorKind {
    None,
    NameNotResolved,    // the host name has no address (or the lookup failed)
    CannotConnect,      // no address could be reached (unreachable, no route, ...)
    ConnectionRefused,  // the peer answered the connect with a reset
    TimedOut,           // a connect, send or receive time-out passed
    ConnectionReset,    // the peer reset an established connection
    ConnectionClosed,   // the peer closed where more was expected (see NetError::Truncated)
    Aborted,            // the operation's AbortToken was aborted
    TlsHandshakeFailed, // the TLS handshake failed for a reason other than the certificate
    CertificateInvalid, // the server's certificate did not verify (NetError::VerifyCode)
    ProtocolError,      // the peer broke the protocol (malformed reply, bad chunk size, ...)
    ResponseTooLarge,   // a reply exceeded one of our limits (header line, head, ...)
    InvalidArgument,    // the caller's request is unusable (CR/LF/NUL in a header, bad port)
    ProxyAuthRequired,  // the proxy answered 407
    ProxyError,         // the proxy refused or broke the tunnel
    OutOfMemory,
    AddressInUse, // bind found the local address taken
    SystemError,  // any other failing system call (Errno tells which)
};

// The English name of a kind ("TimedOut"), for logs and test messages.
const char* NetErrorKindName(NetErrorKind kind);

struct NetError {
    NetErrorKind Kind = NetErrorKind::None;
    int Errno = 0;
    std::string Detail;
    // ConnectionClosed only: the TLS peer ended the connection without a close_notify,
    // so data may have been cut off by an attacker or a broken middlebox.
    bool Truncated = false;
    // CertificateInvalid only: the X509 verify result code (X509_V_ERR_...).
    long VerifyCode = 0;

    NetError() = default;
    NetError(NetErrorKind kind, std::string detail, int errnoValue = 0)
        : Kind(kind), Errno(errnoValue), Detail(std::move(detail)) {}

    bool IsNone() const { return Kind == NetErrorKind::None; }
    // "TimedOut: no reply within 30000 ms" or "SystemError: socket (Too many open files)".
    std::string Text() const;
};

// Maps an errno of a failing connect, send or receive onto a kind.
NetErrorKind NetErrorKindFromErrno(int errnoValue);
// A NetError for a failing system call: kind from errno, detail "<what>: <strerror>".
NetError NetErrorFromErrno(const char* what, int errnoValue);

// Success without a value, or a NetError.
class [[nodiscard]] NetStatus {
  public:
    NetStatus() = default;
    NetStatus(NetError error) : error_(std::move(error)) {} // NOLINT: implicit on purpose
    static NetStatus Ok() { return NetStatus(); }

    bool IsOk() const { return error_.IsNone(); }
    explicit operator bool() const { return IsOk(); }
    const NetError& Error() const { return error_; }
    NetErrorKind Kind() const { return error_.Kind; }

  private:
    NetError error_;
};

// A value or a NetError.
template <typename T> class [[nodiscard]] NetResult {
  public:
    NetResult(T value) : value_(std::move(value)) {}       // NOLINT: implicit on purpose
    NetResult(NetError error) : error_(std::move(error)) { // NOLINT: implicit on purpose
        if (error_.IsNone())
            error_.Kind = NetErrorKind::SystemError; // an error result always has a kind
    }
    NetResult(const NetStatus& failed) : NetResult(failed.Error()) {} // NOLINT

    bool IsOk() const { return value_.has_value(); }
    explicit operator bool() const { return IsOk(); }
    const NetError& Error() const { return error_; }
    NetErrorKind Kind() const { return error_.Kind; }
    // Only when IsOk().
    T& Value() { return *value_; }
    const T& Value() const { return *value_; }
    T TakeValue() { return std::move(*value_); }
    NetStatus Status() const { return IsOk() ? NetStatus::Ok() : NetStatus(error_); }

  private:
    std::optional<T> value_;
    NetError error_;
};

} // namespace torvik
