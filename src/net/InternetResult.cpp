#include "net/InternetResult.h"

#include "net/NetError.h"

namespace torvik {

const char* InternetResultName(InternetResult result) {
    switch (result) {
    case InternetResult::Ok:
        return "Ok";
    case InternetResult::Aborted:
        return "Aborted";
    case InternetResult::GeneralFailure:
        return "GeneralFailure";
    case InternetResult::NotConnected:
        return "NotConnected";
    case InternetResult::AccessDenied:
        return "AccessDenied";
    case InternetResult::NoFile:
        return "NoFile";
    case InternetResult::BadUrl:
        return "BadUrl";
    case InternetResult::BadParameter:
        return "BadParameter";
    case InternetResult::SocketError:
        return "SocketError";
    case InternetResult::TimedOut:
        return "TimedOut";
    case InternetResult::CannotConnect:
        return "CannotConnect";
    case InternetResult::NotFound:
        return "NotFound";
    case InternetResult::ConnectionReset:
        return "ConnectionReset";
    case InternetResult::NameNotResolved:
        return "NameNotResolved";
    case InternetResult::NoResume:
        return "NoResume";
    case InternetResult::ProxyAuthRequired:
        return "ProxyAuthRequired";
    case InternetResult::Redirect:
        return "Redirect";
    case InternetResult::ServerMessage:
        return "ServerMessage";
    case InternetResult::BadRequest:
        return "BadRequest";
    case InternetResult::ServerError:
        return "ServerError";
    case InternetResult::ConnectionAborted:
        return "ConnectionAborted";
    case InternetResult::OutOfMemory:
        return "OutOfMemory";
    case InternetResult::MovedToOtherServer:
        return "MovedToOtherServer";
    case InternetResult::IncorrectPassword:
        return "IncorrectPassword";
    case InternetResult::IncorrectUserName:
        return "IncorrectUserName";
    case InternetResult::NoDirectAccess:
        return "NoDirectAccess";
    case InternetResult::Disconnected:
        return "Disconnected";
    case InternetResult::HttpVersionNotSupported:
        return "HttpVersionNotSupported";
    }
    return "Unknown";
}

InternetResult MapPlatformError(uint32_t platformError) {
    using namespace platform_error;
    switch (platformError) {
    case 0:
        return InternetResult::Ok;
    case kLoginFailure:
        return InternetResult::AccessDenied;
    case kInvalidUrl:
    case kUnrecognizedScheme:
        return InternetResult::BadUrl;
    case kInvalidParameter:
        return InternetResult::BadParameter;
    case kTimeout:
        return InternetResult::TimedOut;
    case kCannotConnect:
        return InternetResult::CannotConnect;
    case kItemNotFound:
        return InternetResult::NotFound;
    case kConnectionReset:
        return InternetResult::ConnectionReset;
    case kNameNotResolved:
        return InternetResult::NameNotResolved;
    case kExtendedError:
        return InternetResult::ServerMessage;
    case kOperationCancelled:
    case kConnectionAborted:
    case kFtpDropped:
        return InternetResult::ConnectionAborted;
    case kIncorrectPassword:
        return InternetResult::IncorrectPassword;
    case kIncorrectUserName:
        return InternetResult::IncorrectUserName;
    case kNoDirectAccess:
        return InternetResult::NoDirectAccess;
    case kDisconnected:
        return InternetResult::Disconnected;
    default:
        return InternetResult::GeneralFailure;
    }
}

InternetResult MapPlatformError(const NetError& error) {
    switch (error.Kind) {
    case NetErrorKind::None:
        return InternetResult::Ok;
    case NetErrorKind::NameNotResolved:
        return InternetResult::NameNotResolved;
    case NetErrorKind::CannotConnect:
    case NetErrorKind::ConnectionRefused:
        return InternetResult::CannotConnect;
    case NetErrorKind::TimedOut:
        return InternetResult::TimedOut;
    case NetErrorKind::ConnectionReset:
        return InternetResult::ConnectionReset;
    case NetErrorKind::ConnectionClosed:
        return InternetResult::GeneralFailure;
    case NetErrorKind::Aborted:
        return InternetResult::ConnectionAborted;
    case NetErrorKind::TlsHandshakeFailed:
    case NetErrorKind::CertificateInvalid:
    case NetErrorKind::ProtocolError:
    case NetErrorKind::ResponseTooLarge:
    case NetErrorKind::ProxyError:
        return InternetResult::GeneralFailure;
    case NetErrorKind::InvalidArgument:
        return InternetResult::BadParameter;
    case NetErrorKind::ProxyAuthRequired:
        return InternetResult::ProxyAuthRequired;
    case NetErrorKind::OutOfMemory:
        return InternetResult::OutOfMemory;
    case NetErrorKind::AddressInUse:
    case NetErrorKind::SystemError:
        return InternetResult::SocketError;
    }
    return InternetResult::GeneralFailure;
}

InternetResult MapHttpStatus(int status) {
    switch (status) {
    case 200:
        return InternetResult::Ok;
    case 401:
    case 403:
        return InternetResult::AccessDenied;
    case 404:
    case 410:
        return InternetResult::NotFound;
    case 407:
        return InternetResult::ProxyAuthRequired;
    case 301:
    case 302:
    case 303:
    case 307:
    case 308:
        return InternetResult::Redirect;
    case 400:
        return InternetResult::BadRequest;
    case 500:
    case 503:
        return InternetResult::ServerError;
    case 505:
        return InternetResult::HttpVersionNotSupported;
    default:
        return InternetResult::GeneralFailure;
    }
}

} // namespace torvik
