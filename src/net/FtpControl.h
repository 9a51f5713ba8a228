#pragma once
// FtpControlConnection: the wire side of one FTP session — the control connection with its
// greeting and login, raw commands with their complete replies, and the data channels of
// transfers (passive PASV/EPSV or active PORT/EPRT) with their preliminary and final replies.
//
// Rules it keeps whatever the server says:
// - a command line never carries CR, LF or NUL (InvalidArgument, nothing is sent);
// - replies are bounded (kMaxReplyBytes in all, kMaxReplyLineBytes a line);
// - a passive data channel connects to the control connection's peer address with the port the
//   server announced, never to the announced address; octets above 255 and port 0 are refused;
// - an active data channel listens on the control socket's local address (port chosen by the
//   system), accepts only a connection from the server's address within the connect time-out,
//   and closes the listener right after the accept;
// - a transfer ends successfully only when the data channel has ended and the final reply is
//   226 or 250; a 1xx reply before the data is the preliminary success.
//
// A transfer reads straight into the caller's buffer (ReadData), so that big buffers give
// big socket reads with no copy in between.
//
// Thread contract: one owner thread uses the connection; the AbortToken passed to a call may be
// aborted from any thread, which ends that call (and any wait inside it) with Aborted. After a
// failure of the control channel itself (time-out, abort, reset, broken reply) the connection
// is closed: IsConnected() turns false and later commands fail at once.

#include "net/FtpListingParser.h"
#include "net/FtpTransferType.h"
#include "net/NetError.h"
#include "net/Socket.h"
#include "net/Socks5Tunnel.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// One reply of the server.
struct FtpReply {
    int Code = 0;     // 100..599; 0 before any reply
    std::string Text; // every line of the reply as received, each ending in "\r\n"

    bool IsPreliminary() const { return Code >= 100 && Code < 200; }
    // What callers count as success of a command: 2xx or 3xx.
    bool IsPositive() const { return Code >= 200 && Code < 400; }
    // The text of the reply without its line ends ("530-No.\r\n530 Bye.\r\n" gives
    // "530-No.\n530 Bye."), for logs and messages.
    std::string Message() const;
};

enum class FtpStatusKind {
    Ok,
    Refused,   // the server answered, but not with the success the step needs: Reply() says why
    NetFailure // the transport failed, a limit was hit, or the server broke the protocol
};

// The outcome of one FTP step.
class [[nodiscard]] FtpStatus {
  public:
    FtpStatus() = default;
    FtpStatus(NetError error); // NOLINT: implicit on purpose; a None error becomes SystemError
    static FtpStatus Ok() { return FtpStatus(); }
    static FtpStatus Refused(FtpReply reply);

    FtpStatusKind Kind() const { return kind_; }
    bool IsOk() const { return kind_ == FtpStatusKind::Ok; }
    explicit operator bool() const { return IsOk(); }
    bool IsRefused() const { return kind_ == FtpStatusKind::Refused; }
    // The refusing reply (Refused only; empty otherwise).
    const FtpReply& Reply() const { return reply_; }
    // NetFailure: the failure. Refused: ProtocolError with the reply's message as detail, for
    // callers that only log.
    const NetError& Error() const { return error_; }
    // The reply's message or the error's text ("" when Ok).
    std::string Text() const;

  private:
    FtpStatusKind kind_ = FtpStatusKind::Ok;
    FtpReply reply_;
    NetError error_;
};

// A value or the FtpStatus of the failure.
template <typename T> class [[nodiscard]] FtpResult {
  public:
    FtpResult(T value) : value_(std::move(value)) {}             // NOLINT: implicit on purpose
    FtpResult(FtpStatus failure) : status_(std::move(failure)) { // NOLINT
        if (status_.IsOk())
            status_ = FtpStatus(NetError(NetErrorKind::SystemError, "no value"));
    }
    FtpResult(NetError error) : FtpResult(FtpStatus(std::move(error))) {} // NOLINT

    bool IsOk() const { return value_.has_value(); }
    explicit operator bool() const { return IsOk(); }
    const FtpStatus& Status() const { return status_; }
    bool IsRefused() const { return status_.IsRefused(); }
    // Only when IsOk().
    T& Value() { return *value_; }
    const T& Value() const { return *value_; }
    T TakeValue() { return std::move(*value_); }

  private:
    std::optional<T> value_;
    FtpStatus status_;
};

// What FEAT announced.
struct FtpFeatures {
    bool Answered = false; // false: the server refused FEAT and every flag below is false
    bool Mlsd = false;     // "MLST" (MLSD listings)
    bool Epsv = false;
    bool RestStream = false;
    bool Size = false;
    bool Mdtm = false;
    bool Utf8 = false;
};

struct FtpDataOptions {
    bool Passive = true;
    // EPSV even on IPv4 (falls back to PASV when refused); IPv6 always uses EPSV (passive) and
    // EPRT (active).
    bool PreferEpsv = false;
};

struct FtpFolderListing {
    std::vector<FtpListEntry> Entries;
    bool UsedMlsd = false;
    size_t SkippedLines = 0; // lines the parser did not understand or refused
};

class FtpControlConnection {
  public:
    static constexpr const char* kAnonymousUser = "anonymous";
    static constexpr const char* kAnonymousPassword = "torvik@";
    static constexpr size_t kMaxReplyBytes = 64 * 1024;
    static constexpr size_t kMaxReplyLineBytes = 8 * 1024;

    FtpControlConnection();
    ~FtpControlConnection();
    FtpControlConnection(const FtpControlConnection&) = delete;
    FtpControlConnection& operator=(const FtpControlConnection&) = delete;

    // Connects (within timeouts.ConnectMs), reads the greeting and logs in. An empty user logs
    // in as kAnonymousUser; an anonymous login with an empty password sends kAnonymousPassword.
    // A refused greeting or login is Refused with the server's whole reply (also LastReply());
    // the connection is then closed. The timeouts also serve the data channels.
    FtpStatus Connect(const std::string& host, uint16_t port, const std::string& user,
                      const std::string& password, const Timeouts& timeouts, AbortToken& abort);
    // Connects the control connection and the data channels through a SOCKS proxy from the
    // next Connect on (an empty proxy: directly). Through it, data channels are always
    // passive (EPSV first) to the control connection's server: the server could not reach
    // a listener of ours behind the proxy.
    void SetSocksProxy(ProxyServer proxy, Socks5Login login);
    bool IsConnected() const { return control_ != nullptr; }
    // Drops the connection (and any transfer) without a word to the server.
    void Close();
    // Sends QUIT, waits for its reply within the receive time-out, and closes; never fails.
    void Quit(AbortToken& abort);

    // Sends one command line (without its line end) and returns the server's reply, whatever its
    // code. Fails (nothing sent) with InvalidArgument when the line holds CR, LF or NUL.
    // A final reply still owed by an abandoned transfer is read and dropped first.
    [[nodiscard]] NetResult<FtpReply> Command(std::string_view line, AbortToken& abort);
    // Command, and a reply that is not positive (2xx or 3xx) is Refused.
    FtpStatus PositiveCommand(std::string_view line, AbortToken& abort);
    // The last complete reply read on this connection (greeting, command or transfer reply).
    const FtpReply& LastReply() const { return lastReply_; }
    const std::string& LastReplyText() const { return lastReply_.Text; }

    // TYPE A for Ascii, else TYPE I (ByExtension is the caller's to resolve first).
    FtpStatus SetType(FtpTransferType type, AbortToken& abort);
    // FEAT, asked once per connection (later calls answer from memory). A refused FEAT is no
    // failure: the features say Answered false.
    [[nodiscard]] FtpResult<FtpFeatures> QueryFeatures(AbortToken& abort);
    // SIZE path: the size from a 213 reply (64-bit). A reply that is not a plain number is a
    // ProtocolError failure; a negative reply is Refused.
    [[nodiscard]] FtpResult<uint64_t> Size(std::string_view path, AbortToken& abort);
    // MDTM path: the time of a 213 "YYYYMMDDHHMMSS[.sss]" reply (UTC).
    [[nodiscard]] FtpResult<FtpListTime> ModificationTime(std::string_view path, AbortToken& abort);
    // REST position (printed as an unsigned 64-bit decimal); anything but 350 is Refused.
    FtpStatus Restart(uint64_t position, AbortToken& abort);
    // CWD path (InvalidArgument for an empty path).
    FtpStatus ChangeDirectory(std::string_view path, AbortToken& abort);
    // PWD: the folder of a 257 reply, quotes undone ("" inside the quotes is one ").
    [[nodiscard]] FtpResult<std::string> CurrentDirectory(AbortToken& abort);

    // ---- Transfers: OpenDataChannel, optionally Restart, StartTransfer, ReadData until 0 ----

    void SetDataOptions(const FtpDataOptions& options) { dataOptions_ = options; }
    const FtpDataOptions& DataOptions() const { return dataOptions_; }

    // Prepares the data channel of the next transfer: passive sends EPSV or PASV and connects to
    // the control peer at the announced port; active listens and sends PORT or EPRT. Any open
    // transfer is abandoned first.
    FtpStatus OpenDataChannel(AbortToken& abort);
    // Sends the transfer command ("RETR name", "LIST", "MLSD"). A 1xx reply is the preliminary
    // success (active mode then accepts the server's connection); a negative reply (425, 426,
    // 450, 550, ...) is Refused with the reply and the data channel is closed.
    FtpStatus StartTransfer(std::string_view command, AbortToken& abort);
    // Reads up to size bytes of the transfer's data into buffer: the count (> 0), or 0 once the
    // data channel has ended AND the final reply was 226 or 250. Another final reply is Refused
    // (the data read before may be incomplete). A failure abandons the transfer.
    [[nodiscard]] FtpResult<size_t> ReadData(void* buffer, size_t size, AbortToken& abort);
    // Closes the data channel of an unfinished transfer. Its final reply (often 426) is read and
    // dropped before the next command.
    void AbandonTransfer();
    bool IsTransferOpen() const { return data_ != nullptr || listener_ != nullptr; }

    // OpenDataChannel, REST position (only when position > 0; its refusal is returned, with the
    // channel closed) and RETR path.
    FtpStatus Retrieve(std::string_view path, uint64_t position, AbortToken& abort);

    // Lists a folder ("" = the current one; servers differ in how they take a path argument,
    // so CWD first is the portable way): MLSD when FEAT offers it (LIST when MLSD is then
    // refused), else LIST; parsed as the data arrives, within limits. A listing that exceeds
    // them fails with ResponseTooLarge and the transfer is abandoned.
    [[nodiscard]] FtpResult<FtpFolderListing> ListFolder(std::string_view path,
                                                         const FtpCalendarDate& now,
                                                         AbortToken& abort,
                                                         const FtpListingLimits& limits = {});

    // The six numbers of the last PORT command ("127,0,0,1,4,4"), "" when none was sent.
    const std::string& LastPortArgument() const { return lastPortArgument_; }
    // The address a passive reply announced last (never used for connecting), for logs.
    const std::string& LastAnnouncedAddress() const { return lastAnnouncedAddress_; }
    SocketAddress PeerAddress() const;
    SocketAddress LocalAddress() const;
    const Timeouts& GetTimeouts() const { return timeouts_; }

  private:
    NetStatus SendLine(std::string_view line, AbortToken& abort);
    NetResult<FtpReply> ReadReply(AbortToken& abort);
    NetResult<std::string_view> ReadLine(AbortToken& abort);
    NetStatus DrainOwedReply(AbortToken& abort);
    // Closes the connection after a failure of the control channel, passing the failure on.
    NetError Broken(NetError error);
    FtpStatus OpenPassive(AbortToken& abort);
    FtpStatus OpenActive(AbortToken& abort);

    std::unique_ptr<ByteStream> control_;
    Timeouts timeouts_;
    FtpReply lastReply_;
    std::string input_;     // bytes read from the control channel and not yet used
    size_t inputStart_ = 0; // where the unused bytes of input_ begin
    std::optional<FtpFeatures> features_;
    FtpDataOptions dataOptions_;

    std::unique_ptr<ByteStream> data_;
    std::unique_ptr<TcpListener> listener_;
    bool transferStarted_ = false;    // the transfer command got its preliminary reply
    bool finalReplyReceived_ = false; // the server answered the transfer with a final reply at once
    bool owesFinalReply_ = false;     // an abandoned transfer's final reply is still to come
    std::string lastPortArgument_;
    std::string lastAnnouncedAddress_;
    ProxyServer socksProxy_; // empty: direct
    Socks5Login socksLogin_;
    std::string socksTarget_; // the server as the proxy was asked for it, for data channels
};

// Parses the "h1,h2,h3,h4,p1,p2" of a 227 reply (with or without parentheses). False when the
// six numbers are missing, a number is above 255, or the port is 0.
[[nodiscard]] bool ParsePasvReply(std::string_view text, std::string& announcedAddress,
                                  uint16_t& port);
// Parses the "(|||port|)" of a 229 reply (any delimiter character). False for port 0, a port
// above 65535 or a malformed reply.
[[nodiscard]] bool ParseEpsvReply(std::string_view text, uint16_t& port);

} // namespace torvik
