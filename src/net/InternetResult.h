#pragma once
// InternetResult: the 32-bit result code of every operation of the internet layer and of the
// download engine. 0 is success; every other value names a kind of failure. The numbers are
// stored in state files ("downloads.sav" keeps each section's last result) and index the
// message texts, so they never change. Codes 2 and 17 are never produced.
//
// The mapping functions translate what the layers below report — the error kinds of our
// internet library (NetError), the classic numbered internet-library errors that older
// records and logs use, and HTTP status codes — onto these codes.

#include <cstdint>

namespace torvik {

struct NetError;

enum class [[nodiscard]] InternetResult : uint32_t{
    Ok = 0,
    Aborted = 1,        // a stop was requested or the owner refused to go on
    GeneralFailure = 3, // anything not named below; a connection that closed too early
    NotConnected = 4,   // no session, connection or data channel to work on
    AccessDenied = 5,   // login refused; HTTP 401 and 403
    NoFile = 6,         // a protocol file wrapper without a file
    BadUrl = 7,         // unparsable URL or a scheme other than HTTP, HTTPS, FTP
    BadParameter = 8,   // an argument out of its range
    SocketError = 9,    // a socket call failed; the FTP data channel could not be opened
    TimedOut = 10,
    CannotConnect = 11,
    NotFound = 12, // HTTP 404 and 410; item not found
    ConnectionReset = 13,
    NameNotResolved = 14,
    NoResume = 15,          // the server did not start at the requested byte
    ProxyAuthRequired = 16, // HTTP 407
    Redirect = 18,          // HTTP 301, 302, 303, 307, 308 with a usable target
    ServerMessage = 19,     // the server explained the failure; its text was kept
    BadRequest = 20,        // HTTP 400
    ServerError = 21,       // HTTP 500 and 503; a redirect without a usable target
    ConnectionAborted = 22, // the connection was cancelled or dropped
    OutOfMemory = 23,
    MovedToOtherServer = 24,
    IncorrectPassword = 25,
    IncorrectUserName = 26,
    NoDirectAccess = 27,
    Disconnected = 28,
    HttpVersionNotSupported = 29,
};

inline constexpr uint32_t ResultCode(InternetResult result) {
    return static_cast<uint32_t>(result);
}
// Any stored number becomes a result again; unknown numbers are kept as they are.
inline constexpr InternetResult ResultFromCode(uint32_t code) {
    return static_cast<InternetResult>(code);
}

// A refused login, to the server or to its proxy.
inline constexpr bool IsLoginFailure(InternetResult result) {
    return result == InternetResult::AccessDenied || result == InternetResult::IncorrectPassword ||
           result == InternetResult::IncorrectUserName ||
           result == InternetResult::ProxyAuthRequired;
}

// The code's name in English ("NameNotResolved"), for test output and debugging; "Unknown"
// for numbers outside the table. User-visible texts come from the language file.
const char* InternetResultName(InternetResult result);

// Numbers of the classic internet library's errors (and two system error numbers) that map
// onto named results. Any other number maps to GeneralFailure.
namespace platform_error {
constexpr uint32_t kInvalidParameter = 87;
constexpr uint32_t kInsufficientBuffer = 122;
constexpr uint32_t kTimeout = 12002;
constexpr uint32_t kExtendedError = 12003;
constexpr uint32_t kInvalidUrl = 12005;
constexpr uint32_t kUnrecognizedScheme = 12006;
constexpr uint32_t kNameNotResolved = 12007;
constexpr uint32_t kIncorrectUserName = 12013;
constexpr uint32_t kIncorrectPassword = 12014;
constexpr uint32_t kLoginFailure = 12015;
constexpr uint32_t kOperationCancelled = 12017;
constexpr uint32_t kNoDirectAccess = 12023;
constexpr uint32_t kItemNotFound = 12028;
constexpr uint32_t kCannotConnect = 12029;
constexpr uint32_t kConnectionAborted = 12030;
constexpr uint32_t kConnectionReset = 12031;
constexpr uint32_t kFtpDropped = 12111;
constexpr uint32_t kDisconnected = 12163;
} // namespace platform_error

// A classic numbered error onto its result (0 is Ok).
InternetResult MapPlatformError(uint32_t platformError);

// An error of our internet library onto the result of the equivalent classic error:
//   NameNotResolved → NameNotResolved; CannotConnect, ConnectionRefused → CannotConnect;
//   TimedOut → TimedOut; ConnectionReset → ConnectionReset; Aborted → ConnectionAborted
//   (the classic "operation cancelled"); ConnectionClosed → GeneralFailure (closed before the
//   expected end); ProxyAuthRequired → ProxyAuthRequired; InvalidArgument → BadParameter;
//   AddressInUse, SystemError → SocketError; OutOfMemory → OutOfMemory; TLS handshake and
//   certificate failures, protocol errors, over-long replies and proxy failures →
//   GeneralFailure (the classic library has no named code for a secure-channel failure; the
//   reason travels in the error text of the file that failed). None → Ok.
InternetResult MapPlatformError(const NetError& error);

// An HTTP status onto its result: 200 Ok; 401, 403 AccessDenied; 404, 410 NotFound;
// 407 ProxyAuthRequired; 301, 302, 303, 307, 308 Redirect; 400 BadRequest; 500, 503
// ServerError; 505 HttpVersionNotSupported; every other status GeneralFailure.
InternetResult MapHttpStatus(int status);

} // namespace torvik
