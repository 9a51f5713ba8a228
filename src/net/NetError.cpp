/*
 * Turns failures into kinds and log texts. NetErrorFromErrno picks the kind through
 * NetErrorKindFromErrno and builds the detail, which Text() later prefixes with the kind's name. A
 * refused connect reported with the word "connect" thus reads "ConnectionRefused: connect:
 * Connection refused".
 */
#include "net/NetError.h"

#include "common/Text.h"

#include <cerrno>
#include <cstring>

namespace torvik {

const char* NetErrorKindName(NetErrorKind kind) {
    switch (kind) {
    case NetErrorKind::None:
        return "None";
    case NetErrorKind::NameNotResolved:
        return "NameNotResolved";
    case NetErrorKind::CannotConnect:
        return "CannotConnect";
    case NetErrorKind::ConnectionRefused:
        return "ConnectionRefused";
    case NetErrorKind::TimedOut:
        return "TimedOut";
    case NetErrorKind::ConnectionReset:
        return "ConnectionReset";
    case NetErrorKind::ConnectionClosed:
        return "ConnectionClosed";
    case NetErrorKind::Aborted:
        return "Aborted";
    case NetErrorKind::TlsHandshakeFailed:
        return "TlsHandshakeFailed";
    case NetErrorKind::CertificateInvalid:
        return "CertificateInvalid";
    case NetErrorKind::ProtocolError:
        return "ProtocolError";
    case NetErrorKind::ResponseTooLarge:
        return "ResponseTooLarge";
    case NetErrorKind::InvalidArgument:
        return "InvalidArgument";
    case NetErrorKind::ProxyAuthRequired:
        return "ProxyAuthRequired";
    case NetErrorKind::ProxyError:
        return "ProxyError";
    case NetErrorKind::OutOfMemory:
        return "OutOfMemory";
    case NetErrorKind::AddressInUse:
        return "AddressInUse";
    case NetErrorKind::SystemError:
        return "SystemError";
    }
    // Reached only by a value outside the enumeration. As the switch has no default case,
    // compilers can warn about a kind that has no name here.
    return "Unknown";
}

std::string NetError::Text() const {
    std::string text = NetErrorKindName(Kind);
    if (!Detail.empty()) {
        text += ": ";
        text += Detail;
    }
    return text;
}

NetErrorKind NetErrorKindFromErrno(int errnoValue) {
    switch (errnoValue) {
    case ECONNREFUSED:
        return NetErrorKind::ConnectionRefused;
    case ETIMEDOUT:
        return NetErrorKind::TimedOut;
    case ECONNRESET:
    case ECONNABORTED:
    // EPIPE comes from writing to a connection that is already shut down, so it counts as a lost
    // connection like the two above.
    case EPIPE:
        return NetErrorKind::ConnectionReset;
    case ENETUNREACH:
    case EHOSTUNREACH:
    case ENETDOWN:
    case EHOSTDOWN:
    // This and the next are local obstacles, but the outcome is the same: the address cannot be
    // connected to.
    case EADDRNOTAVAIL:
    case EAFNOSUPPORT:
        return NetErrorKind::CannotConnect;
    case EADDRINUSE:
        return NetErrorKind::AddressInUse;
    case ENOMEM:
    case ENOBUFS:
        return NetErrorKind::OutOfMemory;
    case EINVAL:
        return NetErrorKind::InvalidArgument;
    default:
        // Too many open files (EMFILE) ends up here, for example; NetErrorFromErrno keeps the
        // number in Errno to tell such cases apart.
        return NetErrorKind::SystemError;
    }
}

// Takes errno as a value, so calls made in here that change errno cannot alter the result.
NetError NetErrorFromErrno(const char* what, int errnoValue) {
    char buffer[128];
    // GNU strerror_r returns the text (possibly not in buffer).
    const char* reason = strerror_r(errnoValue, buffer, sizeof buffer);
    return NetError(NetErrorKindFromErrno(errnoValue), StringPrintf("%s: %s", what, reason),
                    errnoValue);
}

} // namespace torvik
