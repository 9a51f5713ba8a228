/*
 * Runs one FTP control connection and the data channel of the transfer it has going. Commands go
 * through Command, which sends one line and reads one reply with ReadReply, itself built on
 * ReadLine. A transfer opens a data channel (passive or active), starts with StartTransfer and is
 * read with ReadData until the final reply confirms the end. An abandoned transfer leaves a final
 * reply owed, which must be read before the next command, or later replies would be matched to the
 * wrong commands. Errors that break the reply stream close the connection through Broken.
 */
#include "net/FtpControl.h"

#include "common/Text.h"

#include <algorithm>

namespace torvik {
namespace {

// A server may send a few preliminary replies ("120 ready in a minute", "125 ...") before the
// one that counts; more than this is not a server we can work with.
constexpr int kMaxPreliminaryReplies = 4;
constexpr size_t kControlReadBytes = 4096;
constexpr size_t kListingReadBytes = 64 * 1024;

// The length 3 is given because the literal contains a NUL; without it the view would end before
// that byte. CR and LF end a command line, so a path holding them would reach the server as a
// second command.
bool HasForbiddenByte(std::string_view text) {
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

NetError ForbiddenByteError() {
    return NetError(NetErrorKind::InvalidArgument,
                    "an FTP command may not contain CR, LF or NUL; nothing was sent");
}

NetError NotConnectedError() {
    return NetError(NetErrorKind::ConnectionClosed, "the FTP control connection is not open");
}

// The text after the code of a single-line reply ("213 1234" gives "1234").
std::string_view ReplyArgument(const FtpReply& reply) {
    std::string_view text = reply.Text;
    const size_t end = text.find("\r\n");
    if (end != std::string_view::npos)
        text = text.substr(0, end);
    // Skips the three digits and the separator after them. A reply of the bare code, such as
    // "257", has no argument and gives an empty view.
    return text.size() > 4 ? Trim(text.substr(4)) : std::string_view();
}

FtpFeatures ParseFeatures(const FtpReply& reply) {
    FtpFeatures features;
    features.Answered = true;
    // Expects Text as ReadReply builds it, with CRLF after each line: text is then empty right
    // after the last line is taken. A one-line reply is skipped as the first line and yields no
    // features.
    std::string_view text = reply.Text;
    bool first = true;
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        const std::string_view line = text.substr(0, end);
        text = end == std::string_view::npos ? std::string_view() : text.substr(end + 2);
        // The first and the last line carry the code; the features are the lines between.
        if (first || text.empty()) {
            first = false;
            continue;
        }
        const std::vector<std::string> words = SplitWords(line);
        if (words.empty())
            continue;
        const std::string& name = words[0];
        // RFC 3659 servers announce MLSD under the name MLST, so that is the word looked for;
        // ListFolder has a fallback for servers that announce it and still refuse MLSD.
        if (EqualsIgnoreCase(name, "MLST"))
            features.Mlsd = true;
        else if (EqualsIgnoreCase(name, "EPSV"))
            features.Epsv = true;
        else if (EqualsIgnoreCase(name, "REST") && words.size() > 1 &&
                 EqualsIgnoreCase(words[1], "STREAM"))
            features.RestStream = true;
        else if (EqualsIgnoreCase(name, "SIZE"))
            features.Size = true;
        else if (EqualsIgnoreCase(name, "MDTM"))
            features.Mdtm = true;
        else if (EqualsIgnoreCase(name, "UTF8"))
            features.Utf8 = true;
    }
    return features;
}

// Reads a decimal number of at most maxDigits digits at text[at]; false when there is none or
// it is longer.
bool ReadNumber(std::string_view text, size_t& at, size_t maxDigits, unsigned& value) {
    const size_t begin = at;
    unsigned v = 0;
    while (at < text.size() && IsAsciiDigit(text[at])) {
        // Refuses a digit too many rather than stopping before it, so "1234" with a limit of 3 is
        // an error and not 123. The limits of 3 and 5 digits that the callers pass also keep v
        // from overflowing. value is written only on success, but at may have moved on failure.
        if (at - begin == maxDigits)
            return false;
        v = v * 10 + static_cast<unsigned>(text[at] - '0');
        ++at;
    }
    if (at == begin)
        return false;
    value = v;
    return true;
}

} // namespace

std::string FtpReply::Message() const {
    std::string message;
    std::string_view text = Text;
    while (!text.empty()) {
        const size_t end = text.find("\r\n");
        if (!message.empty())
            message += '\n';
        message.append(text.substr(0, end));
        if (end == std::string_view::npos)
            break;
        text.remove_prefix(end + 2);
    }
    return message;
}

FtpStatus::FtpStatus(NetError error) : kind_(FtpStatusKind::NetFailure), error_(std::move(error)) {
    if (error_.IsNone())
        error_.Kind = NetErrorKind::SystemError;
}

FtpStatus FtpStatus::Refused(FtpReply reply) {
    FtpStatus status;
    status.kind_ = FtpStatusKind::Refused;
    status.error_ = NetError(NetErrorKind::ProtocolError, reply.Message());
    status.reply_ = std::move(reply);
    return status;
}

std::string FtpStatus::Text() const {
    switch (kind_) {
    case FtpStatusKind::Ok:
        return "";
    case FtpStatusKind::Refused:
        return reply_.Message();
    case FtpStatusKind::NetFailure:
        return error_.Text();
    }
    return "";
}

bool ParsePasvReply(std::string_view text, std::string& announcedAddress, uint16_t& port) {
    for (size_t start = 0; start < text.size(); ++start) {
        if (!IsAsciiDigit(text[start]) || (start > 0 && IsAsciiDigit(text[start - 1])))
            continue;
        size_t at = start;
        unsigned first = 0;
        if (!ReadNumber(text, at, 3, first))
            return false; // a run of four or more digits
        size_t next = at + 1;
        while (next < text.size() && text[next] == ' ')
            ++next;
        if (at >= text.size() || text[at] != ',' || next >= text.size() ||
            !IsAsciiDigit(text[next]))
            continue; // "227" and other numbers that start no address
        // From here on this is the address: it must be six numbers, each a byte.
        unsigned numbers[6] = {first};
        for (int i = 1; i < 6; ++i) {
            if (at >= text.size() || text[at] != ',')
                return false;
            ++at;
            while (at < text.size() && text[at] == ' ')
                ++at;
            if (!ReadNumber(text, at, 3, numbers[i]))
                return false;
        }
        if (at < text.size() && IsAsciiDigit(text[at]))
            return false;
        for (unsigned n : numbers)
            if (n > 255)
                return false;
        // Two bytes make at most 255 * 256 + 255 = 65535, which fits the port. Port 0 is refused,
        // and OpenPassive relies on that: there 0 means that no port is known yet.
        const unsigned p = numbers[4] * 256 + numbers[5];
        if (p == 0)
            return false;
        announcedAddress =
            StringPrintf("%u.%u.%u.%u", numbers[0], numbers[1], numbers[2], numbers[3]);
        port = static_cast<uint16_t>(p);
        return true;
    }
    return false;
}

bool ParseEpsvReply(std::string_view text, uint16_t& port) {
    const size_t open = text.find('(');
    // The form is "(|||6446|)": three delimiters, the port, one delimiter. The text must reach at
    // least open + 5, the place of the closing delimiter after a one-digit port, so the fixed
    // indexes below stay in range.
    if (open == std::string_view::npos || open + 5 >= text.size())
        return false;
    const char delimiter = text[open + 1];
    if (IsAsciiDigit(delimiter) || text[open + 2] != delimiter || text[open + 3] != delimiter)
        return false;
    size_t at = open + 4;
    unsigned value = 0;
    if (!ReadNumber(text, at, 5, value))
        return false;
    // Five digits can reach 99999, so the range is checked before the cast to 16 bits.
    if (at >= text.size() || text[at] != delimiter || value == 0 || value > 65535)
        return false;
    port = static_cast<uint16_t>(value);
    return true;
}

FtpControlConnection::FtpControlConnection() = default;

FtpControlConnection::~FtpControlConnection() = default;

// Puts the connection back to its unconnected state and sends nothing. Features and owed replies
// belong to the old connection and go with it; lastReply_, the time-outs and the proxy settings
// stay, so the text of a refusal can still be read after the close.
void FtpControlConnection::Close() {
    data_.reset();
    listener_.reset();
    control_.reset();
    input_.clear();
    inputStart_ = 0;
    features_.reset();
    transferStarted_ = false;
    finalReplyReceived_ = false;
    owesFinalReply_ = false;
}

// For errors after which the place in the reply stream is unknown. The error is taken by value, so
// it outlives the buffers that Close clears.
NetError FtpControlConnection::Broken(NetError error) {
    Close();
    return error;
}

SocketAddress FtpControlConnection::PeerAddress() const {
    return control_ ? control_->PeerAddress() : SocketAddress();
}

SocketAddress FtpControlConnection::LocalAddress() const {
    return control_ ? control_->LocalAddress() : SocketAddress();
}

FtpStatus FtpControlConnection::Connect(const std::string& host, uint16_t port,
                                        const std::string& user, const std::string& password,
                                        const Timeouts& timeouts, AbortToken& abort) {
    Close();
    lastReply_ = FtpReply();
    // Defaults apply before the check for forbidden bytes, and that check comes before a socket is
    // opened. An empty password is replaced only for anonymous logins; a named user with an empty
    // password sends PASS with nothing after it.
    const std::string userName = user.empty() ? kAnonymousUser : user;
    const bool anonymous =
        EqualsIgnoreCase(userName, kAnonymousUser) || EqualsIgnoreCase(userName, "ftp");
    const std::string pass = password.empty() && anonymous ? kAnonymousPassword : password;
    if (HasForbiddenByte(userName) || HasForbiddenByte(pass))
        return ForbiddenByteError();

    timeouts_ = timeouts;
    if (socksProxy_.IsSocks()) {
        NetResult<Socks5Tunnel> tunnel =
            OpenSocks5Tunnel(socksProxy_, host, port, socksLogin_, timeouts, abort);
        if (!tunnel)
            return tunnel.Error();
        // Through a proxy the control socket's peer is the proxy, so the target that the tunnel
        // reports is kept for the passive data tunnels.
        socksTarget_ = tunnel.Value().Target;
        control_ = std::move(tunnel.Value().Stream);
    } else {
        NetResult<std::unique_ptr<TcpStream>> stream =
            TcpStream::Connect(host, port, timeouts, abort);
        if (!stream)
            return stream.Error();
        control_ = stream.TakeValue();
    }

    // "120 Service ready in nnn minutes" comes before the real greeting.
    for (int i = 0;; ++i) {
        NetResult<FtpReply> greeting = ReadReply(abort);
        if (!greeting)
            return Broken(greeting.Error());
        lastReply_ = greeting.Value();
        if (!lastReply_.IsPreliminary())
            break;
        // i counts from 0, so four preliminary replies are accepted and a fifth ends the attempt.
        if (i == kMaxPreliminaryReplies)
            return Broken(NetError(NetErrorKind::ProtocolError, "the server never greeted"));
    }
    if (lastReply_.Code / 100 != 2) {
        Close();
        return FtpStatus::Refused(lastReply_);
    }

    NetResult<FtpReply> userReply = Command("USER " + userName, abort);
    if (!userReply)
        return userReply.Error();
    // A 2xx here means that the server wants no password, so PASS is not sent. Of the other
    // replies only 331 leads on to PASS; a 332, which asks for an account, ends as a refusal.
    if (userReply.Value().Code / 100 == 2)
        return FtpStatus::Ok();
    if (userReply.Value().Code != 331) {
        Close();
        return FtpStatus::Refused(userReply.TakeValue());
    }
    NetResult<FtpReply> passReply = Command("PASS " + pass, abort);
    if (!passReply)
        return passReply.Error();
    // 332 asks for an account, which we have none to give.
    if (passReply.Value().Code / 100 != 2) {
        Close();
        return FtpStatus::Refused(passReply.TakeValue());
    }
    return FtpStatus::Ok();
}

void FtpControlConnection::SetSocksProxy(ProxyServer proxy, Socks5Login login) {
    // Takes effect at the next Connect and stays through Close. OpenDataChannel and OpenPassive
    // read it too, so it must not change while a connection is open.
    socksProxy_ = std::move(proxy);
    socksLogin_ = std::move(login);
}

void FtpControlConnection::Quit(AbortToken& abort) {
    if (!control_)
        return;
    (void)Command("QUIT", abort); // the answer changes nothing: the connection ends either way
    Close();
}

// Returns a view into input_ that lasts only until the next ReadLine or Close, so callers copy
// what they keep. Bytes read past the line stay in the buffer for the next call.
NetResult<std::string_view> FtpControlConnection::ReadLine(AbortToken& abort) {
    for (;;) {
        const size_t newline = input_.find('\n', inputStart_);
        if (newline != std::string::npos) {
            if (newline - inputStart_ > kMaxReplyLineBytes)
                return Broken(NetError(NetErrorKind::ResponseTooLarge,
                                       "an FTP reply line is longer than the limit"));
            std::string_view line(input_.data() + inputStart_, newline - inputStart_);
            inputStart_ = newline + 1;
            if (!line.empty() && line.back() == '\r')
                line.remove_suffix(1);
            return line;
        }
        // Checked on the unfinished tail as well, since a server that sends no line end would
        // otherwise make the buffer grow without bound.
        if (input_.size() - inputStart_ > kMaxReplyLineBytes)
            return Broken(NetError(NetErrorKind::ResponseTooLarge,
                                   "an FTP reply line is longer than the limit"));
        // Drops the consumed lines before reading more, so the buffer holds one partial line at
        // most and then the new bytes.
        input_.erase(0, inputStart_);
        inputStart_ = 0;
        const size_t had = input_.size();
        input_.resize(had + kControlReadBytes);
        NetResult<size_t> got = control_->Read(input_.data() + had, kControlReadBytes, abort);
        if (!got) {
            input_.resize(had);
            return Broken(got.Error());
        }
        input_.resize(had + got.Value());
        if (got.Value() == 0)
            return Broken(NetError(NetErrorKind::ConnectionClosed,
                                   "the FTP server closed the control connection"));
    }
}

NetResult<FtpReply> FtpControlConnection::ReadReply(AbortToken& abort) {
    if (!control_)
        return NotConnectedError();
    NetResult<std::string_view> first = ReadLine(abort);
    if (!first)
        return first.Error();
    const std::string_view line = first.Value();
    if (line.size() < 3 || line[0] < '1' || line[0] > '5' || !IsAsciiDigit(line[1]) ||
        !IsAsciiDigit(line[2]) || (line.size() > 3 && line[3] != ' ' && line[3] != '-'))
        return Broken(
            NetError(NetErrorKind::ProtocolError,
                     "the FTP server sent a malformed reply: " + std::string(line.substr(0, 80))));
    FtpReply reply;
    reply.Code = (line[0] - '0') * 100 + (line[1] - '0') * 10 + (line[2] - '0');
    reply.Text.assign(line);
    reply.Text += "\r\n";
    if (line.size() > 3 && line[3] == '-') {
        const std::string code(line.substr(0, 3));
        // A multi-line reply ends with the line that starts with the same code and a blank.
        for (;;) {
            NetResult<std::string_view> next = ReadLine(abort);
            if (!next)
                return next.Error();
            const std::string_view more = next.Value();
            if (reply.Text.size() + more.size() + 2 > kMaxReplyBytes)
                return Broken(NetError(NetErrorKind::ResponseTooLarge,
                                       "an FTP reply is longer than the limit"));
            reply.Text.append(more);
            reply.Text += "\r\n";
            // Inner lines may start with other text or with digits, so the code must match and be
            // followed by a blank or nothing: after "211-Features", a line "211-more" goes on and
            // "211 End" finishes. A line shorter than three characters cannot equal the code.
            if (more.substr(0, 3) == code && (more.size() == 3 || more[3] == ' '))
                break;
        }
    }
    return reply;
}

NetStatus FtpControlConnection::SendLine(std::string_view line, AbortToken& abort) {
    if (HasForbiddenByte(line))
        return ForbiddenByteError();
    if (!control_)
        return NotConnectedError();
    std::string wire;
    wire.reserve(line.size() + 2);
    wire.append(line);
    wire += "\r\n";
    NetStatus sent = control_->WriteAll(wire.data(), wire.size(), abort);
    // A failed write may have sent part of the line, so the connection cannot be used for another
    // command.
    if (!sent)
        return Broken(sent.Error());
    return NetStatus::Ok();
}

NetStatus FtpControlConnection::DrainOwedReply(AbortToken& abort) {
    if (!owesFinalReply_)
        return NetStatus::Ok();
    // Cleared first: either the reply is read below or the connection is closed, and in both cases
    // nothing is owed any more. lastReply_ is left alone, as this reply belongs to the abandoned
    // transfer.
    owesFinalReply_ = false;
    for (int i = 0; i <= kMaxPreliminaryReplies; ++i) {
        NetResult<FtpReply> reply = ReadReply(abort);
        if (!reply)
            return reply.Error();
        if (!reply.Value().IsPreliminary())
            return NetStatus::Ok();
    }
    return Broken(
        NetError(NetErrorKind::ProtocolError, "the FTP server never ended an abandoned transfer"));
}

NetResult<FtpReply> FtpControlConnection::Command(std::string_view line, AbortToken& abort) {
    if (HasForbiddenByte(line))
        return ForbiddenByteError();
    if (!control_)
        return NotConnectedError();
    // A command while a transfer runs means its caller gave up on the transfer.
    if (transferStarted_)
        AbandonTransfer();
    // Must come before the line is sent. After an abandoned RETR the server may still send, for
    // instance, a 426; without this it would be taken as the answer to the new command.
    NetStatus drained = DrainOwedReply(abort);
    if (!drained)
        return drained.Error();
    NetStatus sent = SendLine(line, abort);
    if (!sent)
        return sent.Error();
    // Reads one reply, even a preliminary one; StartTransfer depends on seeing the 1xx itself and
    // leaves the final reply to ReadData.
    NetResult<FtpReply> reply = ReadReply(abort);
    if (reply)
        lastReply_ = reply.Value();
    return reply;
}

FtpStatus FtpControlConnection::PositiveCommand(std::string_view line, AbortToken& abort) {
    NetResult<FtpReply> reply = Command(line, abort);
    if (!reply)
        return reply.Error();
    if (!reply.Value().IsPositive())
        return FtpStatus::Refused(reply.TakeValue());
    return FtpStatus::Ok();
}

FtpStatus FtpControlConnection::SetType(FtpTransferType type, AbortToken& abort) {
    return PositiveCommand(type == FtpTransferType::Ascii ? "TYPE A" : "TYPE I", abort);
}

FtpResult<FtpFeatures> FtpControlConnection::QueryFeatures(AbortToken& abort) {
    // Asked once per connection. A refused FEAT is remembered too, as default features; a network
    // error is not.
    if (features_)
        return *features_;
    NetResult<FtpReply> reply = Command("FEAT", abort);
    if (!reply)
        return reply.Error();
    features_ = reply.Value().Code / 100 == 2 ? ParseFeatures(reply.Value()) : FtpFeatures();
    return *features_;
}

FtpResult<uint64_t> FtpControlConnection::Size(std::string_view path, AbortToken& abort) {
    NetResult<FtpReply> reply = Command("SIZE " + std::string(path), abort);
    if (!reply)
        return reply.Error();
    if (reply.Value().Code != 213)
        return FtpStatus::Refused(reply.TakeValue());
    // More than 20 characters is no size of ours, leading zeros or not.
    const std::string_view argument = ReplyArgument(reply.Value());
    const std::optional<uint64_t> size =
        argument.size() <= 20 ? ParseDecimal(argument) : std::nullopt;
    if (!size)
        return NetError(NetErrorKind::ProtocolError,
                        "unreadable SIZE reply: " + reply.Value().Message());
    return *size;
}

FtpResult<FtpListTime> FtpControlConnection::ModificationTime(std::string_view path,
                                                              AbortToken& abort) {
    NetResult<FtpReply> reply = Command("MDTM " + std::string(path), abort);
    if (!reply)
        return reply.Error();
    if (reply.Value().Code != 213)
        return FtpStatus::Refused(reply.TakeValue());
    FtpListTime time;
    if (!ParseFtpTimeValue(ReplyArgument(reply.Value()), time))
        return NetError(NetErrorKind::ProtocolError,
                        "unreadable MDTM reply: " + reply.Value().Message());
    return time;
}

FtpStatus FtpControlConnection::Restart(uint64_t position, AbortToken& abort) {
    NetResult<FtpReply> reply =
        Command(StringPrintf("REST %llu", static_cast<unsigned long long>(position)), abort);
    if (!reply)
        return reply.Error();
    // Only 350 counts: it tells that the server holds the position and waits for the transfer
    // command.
    if (reply.Value().Code != 350)
        return FtpStatus::Refused(reply.TakeValue());
    return FtpStatus::Ok();
}

FtpStatus FtpControlConnection::ChangeDirectory(std::string_view path, AbortToken& abort) {
    if (path.empty())
        return NetError(NetErrorKind::InvalidArgument, "CWD needs a folder");
    return PositiveCommand("CWD " + std::string(path), abort);
}

FtpResult<std::string> FtpControlConnection::CurrentDirectory(AbortToken& abort) {
    NetResult<FtpReply> reply = Command("PWD", abort);
    if (!reply)
        return reply.Error();
    if (reply.Value().Code != 257)
        return FtpStatus::Refused(reply.TakeValue());
    const std::string_view argument = ReplyArgument(reply.Value());
    if (argument.empty() || argument[0] != '"')
        return std::string(argument);
    std::string folder;
    // Inside the quotes a doubled quote stands for one, so the argument "/a ""b""" gives the
    // folder /a "b". Text after the closing quote is ignored, and a missing closing quote is an
    // error.
    for (size_t i = 1; i < argument.size(); ++i) {
        if (argument[i] != '"') {
            folder += argument[i];
            continue;
        }
        if (i + 1 < argument.size() && argument[i + 1] == '"') {
            folder += '"';
            ++i;
            continue;
        }
        return folder;
    }
    return NetError(NetErrorKind::ProtocolError,
                    "unreadable PWD reply: " + reply.Value().Message());
}

void FtpControlConnection::AbandonTransfer() {
    data_.reset();
    listener_.reset();
    // A final reply is owed only if the server accepted the transfer and has not yet ended it; a
    // channel opened but never used owes nothing. No ABOR is sent: the data socket is just closed,
    // and the next Command reads the owed reply.
    if (transferStarted_ && !finalReplyReceived_)
        owesFinalReply_ = true;
    transferStarted_ = false;
    finalReplyReceived_ = false;
}

FtpStatus FtpControlConnection::OpenDataChannel(AbortToken& abort) {
    if (!control_)
        return NotConnectedError();
    AbandonTransfer();
    // A SOCKS proxy forces passive mode whatever the options say, as this code tunnels only
    // outgoing connections.
    return dataOptions_.Passive || socksProxy_.IsSocks() ? OpenPassive(abort) : OpenActive(abort);
}

FtpStatus FtpControlConnection::OpenPassive(AbortToken& abort) {
    const SocketAddress peer = control_->PeerAddress();
    uint16_t port = 0;
    // Through a proxy the peer is the proxy, and EPSV names no address at all.
    const bool viaSocks = socksProxy_.IsSocks();
    if (peer.IsIPv6() || dataOptions_.PreferEpsv || viaSocks) {
        NetResult<FtpReply> reply = Command("EPSV", abort);
        if (!reply)
            return reply.Error();
        if (reply.Value().Code == 229) {
            if (!ParseEpsvReply(reply.Value().Text, port))
                return NetError(NetErrorKind::ProtocolError,
                                "unusable EPSV reply: " + reply.Value().Message());
        } else if (peer.IsIPv6() && !viaSocks) {
            // PASV can only name IPv4 addresses.
            return FtpStatus::Refused(reply.TakeValue());
        }
    }
    // The port is still 0 when EPSV was skipped or refused. A direct IPv6 connection never gets
    // here without a port, as the branch above has returned.
    if (port == 0) {
        NetResult<FtpReply> reply = Command("PASV", abort);
        if (!reply)
            return reply.Error();
        if (reply.Value().Code != 227)
            return FtpStatus::Refused(reply.TakeValue());
        if (!ParsePasvReply(reply.Value().Text, lastAnnouncedAddress_, port))
            return NetError(NetErrorKind::ProtocolError,
                            "unusable PASV reply: " + reply.Value().Message());
    }
    // The announced address is ignored on purpose: a server (or a man in the middle) could
    // otherwise make us connect anywhere, and servers behind NAT often announce a private one.
    if (viaSocks) {
        NetResult<Socks5Tunnel> tunnel =
            OpenSocks5Tunnel(socksProxy_, socksTarget_, port, socksLogin_, timeouts_, abort);
        if (!tunnel)
            return tunnel.Error();
        data_ = std::move(tunnel.Value().Stream);
        return FtpStatus::Ok();
    }
    NetResult<std::unique_ptr<TcpStream>> stream =
        TcpStream::ConnectTo(peer.WithPort(port), timeouts_, abort);
    if (!stream)
        return stream.Error();
    data_ = stream.TakeValue();
    return FtpStatus::Ok();
}

FtpStatus FtpControlConnection::OpenActive(AbortToken& abort) {
    // Where the server reached us, not what the host name resolves to (often 127.0.1.1).
    const SocketAddress local = control_->LocalAddress().WithPort(0);
    // Port 0 lets the system choose a free port, which is read back below. The listener must exist
    // before PORT or EPRT is sent, as the server may connect as soon as it has the transfer
    // command.
    NetResult<std::unique_ptr<TcpListener>> listener = TcpListener::Listen(local, 1);
    if (!listener)
        return listener.Error();
    const uint16_t port = listener.Value()->LocalAddress().Port();
    std::string command;
    if (local.IsIPv6()) {
        command = StringPrintf("EPRT |2|%s|%u|", local.HostText().c_str(), port);
        lastPortArgument_.clear();
    } else {
        std::string argument = local.HostText();
        std::replace(argument.begin(), argument.end(), '.', ',');
        argument += StringPrintf(",%u,%u", port / 256u, port % 256u);
        lastPortArgument_ = argument;
        command = "PORT " + argument;
    }
    FtpStatus sent = PositiveCommand(command, abort);
    if (!sent)
        return sent;
    listener_ = listener.TakeValue();
    return FtpStatus::Ok();
}

FtpStatus FtpControlConnection::StartTransfer(std::string_view command, AbortToken& abort) {
    if (HasForbiddenByte(command)) {
        AbandonTransfer();
        return ForbiddenByteError();
    }
    // Needs a successful OpenDataChannel first; Restart may run in between, because Command drops
    // a data channel only once a transfer has started.
    if (!data_ && !listener_)
        return NetError(NetErrorKind::InvalidArgument, "no FTP data channel is open");
    NetResult<FtpReply> reply = Command(command, abort);
    if (!reply) {
        AbandonTransfer();
        return reply.Error();
    }
    const int code = reply.Value().Code;
    // transferStarted_ is still false here, so AbandonTransfer closes the channel without marking
    // a reply as owed: the refusal was the final reply.
    if (code / 100 != 1 && code / 100 != 2) {
        AbandonTransfer();
        return FtpStatus::Refused(reply.TakeValue());
    }
    transferStarted_ = true;
    // Some servers answer an empty transfer with its final reply at once.
    finalReplyReceived_ = code / 100 == 2;
    // In active mode the server connects only after it has the command, so accepting comes after
    // the reply. From here on the reading code finds its stream in data_ in both modes.
    if (listener_) {
        NetResult<std::unique_ptr<TcpStream>> accepted =
            listener_->Accept(timeouts_.ConnectMs, abort, control_->PeerAddress(), timeouts_);
        listener_.reset();
        if (!accepted) {
            AbandonTransfer();
            return accepted.Error();
        }
        data_ = accepted.TakeValue();
    }
    return FtpStatus::Ok();
}

FtpResult<size_t> FtpControlConnection::ReadData(void* buffer, size_t size, AbortToken& abort) {
    if (!data_ || !transferStarted_)
        return NetError(NetErrorKind::InvalidArgument, "no FTP transfer is open");
    // 0 is the result for the end of a complete transfer, so an empty read must not return it.
    if (size == 0)
        return NetError(NetErrorKind::InvalidArgument, "a read needs room");
    NetResult<size_t> got = data_->Read(buffer, size, abort);
    if (!got) {
        // The server's closing reply may still be to come; marking it owed lets the control
        // connection serve further commands.
        AbandonTransfer();
        return got.Error();
    }
    if (got.Value() > 0)
        return got.Value();

    // The data channel ended: only the final reply tells whether it ended complete.
    data_.reset();
    // When the final reply came at once, Command has already stored it in lastReply_.
    FtpReply final = lastReply_;
    if (!finalReplyReceived_) {
        for (int i = 0;; ++i) {
            NetResult<FtpReply> reply = ReadReply(abort);
            if (!reply) {
                transferStarted_ = false;
                return reply.Error();
            }
            final = reply.TakeValue();
            if (!final.IsPreliminary())
                break;
            if (i == kMaxPreliminaryReplies) {
                transferStarted_ = false;
                return Broken(NetError(NetErrorKind::ProtocolError,
                                       "the FTP server never ended the transfer"));
            }
        }
        lastReply_ = final;
    }
    transferStarted_ = false;
    finalReplyReceived_ = false;
    // A data socket closes the same way for a finished file and a cut-off one. A 426 or 451
    // therefore becomes a refusal here, and the caller does not take a partial file for a whole
    // one.
    if (final.Code == 226 || final.Code == 250)
        return size_t{0};
    return FtpStatus::Refused(std::move(final));
}

FtpStatus FtpControlConnection::Retrieve(std::string_view path, uint64_t position,
                                         AbortToken& abort) {
    if (HasForbiddenByte(path))
        return ForbiddenByteError();
    FtpStatus opened = OpenDataChannel(abort);
    if (!opened)
        return opened;
    // REST goes after the data channel is open and directly before RETR, because FTP ties the
    // position to the command that follows it. A position of 0 sends no REST.
    if (position > 0) {
        FtpStatus restarted = Restart(position, abort);
        if (!restarted) {
            AbandonTransfer();
            return restarted;
        }
    }
    return StartTransfer("RETR " + std::string(path), abort);
}

FtpResult<FtpFolderListing> FtpControlConnection::ListFolder(std::string_view path,
                                                             const FtpCalendarDate& now,
                                                             AbortToken& abort,
                                                             const FtpListingLimits& limits) {
    if (HasForbiddenByte(path))
        return ForbiddenByteError();
    FtpResult<FtpFeatures> features = QueryFeatures(abort);
    if (!features)
        return features.Status();
    bool mlsd = features.Value().Mlsd;
    const std::string argument = path.empty() ? std::string() : " " + std::string(path);
    for (;;) {
        // Each try needs its own channel, as a refused StartTransfer has closed the last one. The
        // loop runs twice at most, since mlsd is false after the first fallback.
        FtpStatus opened = OpenDataChannel(abort);
        if (!opened)
            return opened;
        FtpStatus started = StartTransfer((mlsd ? "MLSD" : "LIST") + argument, abort);
        if (started)
            break;
        // A server that announced MLST but does not know MLSD still has LIST.
        const int code = started.Reply().Code;
        if (mlsd && started.IsRefused() && (code == 500 || code == 502 || code == 504)) {
            mlsd = false;
            continue;
        }
        return started;
    }

    FtpListingOptions options;
    options.Syntax = mlsd ? FtpListingSyntax::Mlsd : FtpListingSyntax::List;
    options.Now = now;
    options.Limits = limits;
    FtpListingParser parser(options);
    std::vector<char> buffer(kListingReadBytes);
    for (;;) {
        FtpResult<size_t> got = ReadData(buffer.data(), buffer.size(), abort);
        if (!got)
            return got.Status();
        if (got.Value() == 0)
            break;
        // When the parser gives up, the rest of the listing stays unread; abandoning the transfer
        // keeps the control connection in step for later commands.
        if (!parser.Feed(std::string_view(buffer.data(), got.Value()))) {
            AbandonTransfer();
            return NetError(NetErrorKind::ResponseTooLarge, FtpListingStatusText(parser.Status()));
        }
    }
    // Reached only after ReadData confirmed the end, so a listing cut off on the way is an error
    // and not a shorter folder.
    if (!parser.Finish())
        return NetError(NetErrorKind::ResponseTooLarge, FtpListingStatusText(parser.Status()));
    FtpFolderListing listing;
    listing.UsedMlsd = mlsd;
    listing.SkippedLines = parser.SkippedLines();
    listing.Entries = parser.TakeEntries();
    return listing;
}

} // namespace torvik
