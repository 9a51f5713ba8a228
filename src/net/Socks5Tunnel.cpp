/*
 * Opens a connection to a server through a SOCKS 5 proxy by running the client's side of the
 * handshake on a new TcpStream. OpenSocks5Tunnel lists the targets, either the host name itself or
 * its locally resolved addresses, and hands them to TunnelTo one after another. TunnelTo drives a
 * Handshake through its steps in a fixed order, since they share the stream and the method the
 * proxy chose. The Socks5Wire functions build and parse the bytes; the code here sends, reads and
 * turns replies into NetErrors.
 */
#include "net/Socks5Tunnel.h"

#include "common/Text.h"
#include "net/AbortToken.h"
#include "net/NetText.h"
#include "net/Socks5Wire.h"

namespace torvik {

namespace {

// One handshake with one proxy connection.
class Handshake {
  public:
    // The references proxy_ and abort_ must outlive the object, which holds as it is a local of
    // TunnelTo. login_ is a copy because the body may replace it.
    Handshake(const ProxyServer& proxy, const Socks5Login& login, const Timeouts& timeouts,
              AbortToken& abort)
        : proxy_(proxy), login_(login), timeouts_(timeouts), abort_(abort),
          proxyText_(proxy.Text()) {
        // The caller's login wins over the proxy's own. Name and password are switched together,
        // so a password given without a user name is dropped too.
        if (login_.UserName.empty()) {
            login_.UserName = proxy.UserName;
            login_.Password = proxy.Password;
        }
    }

    NetStatus ConnectToProxy() {
        NetResult<std::unique_ptr<TcpStream>> tcp =
            TcpStream::Connect(proxy_.Host, proxy_.Port, timeouts_, abort_);
        if (!tcp) {
            NetError error = tcp.Error();
            error.Detail = "SOCKS proxy " + proxyText_ + ": " + error.Detail;
            return error;
        }
        stream_ = tcp.TakeValue();
        // Every wait of the handshake is bounded by the connect time-out.
        Timeouts handshake = timeouts_;
        handshake.SendMs = timeouts_.ConnectMs;
        handshake.ReceiveMs = timeouts_.ConnectMs;
        stream_->SetTimeouts(handshake);
        return NetStatus::Ok();
    }

    // Offers the methods and stores the proxy's choice in method_, which LogIn reads next. The
    // user name and password method counts only if it was offered. A proxy that accepts no method
    // yields ProxyAuthRequired when no login was offered, as giving one may help; other unusable
    // choices are a ProxyError.
    NetStatus Greet() {
        const bool offerLogin = !login_.UserName.empty();
        if (NetStatus sent = Send(Socks5Greeting(offerLogin)); !sent)
            return sent;
        NetResult<Socks5MethodReply> reply = Read<Socks5MethodReply>(ParseSocks5MethodReply);
        if (!reply)
            return reply.Error();
        method_ = reply.Value().Method;
        if (method_ == socks5::kMethodNoLogin)
            return NetStatus::Ok();
        if (method_ == socks5::kMethodUserPassword && offerLogin)
            return NetStatus::Ok();
        if (method_ == socks5::kNoAcceptableMethod && !offerLogin)
            return NetError(NetErrorKind::ProxyAuthRequired,
                            NetText(nettext::kSocksNeedsLogin, {proxyText_}));
        return NetError(NetErrorKind::ProxyError, NetText(nettext::kSocksNoMethod, {proxyText_}));
    }

    // Does nothing unless Greet stored the user name and password method, so TunnelTo can call it
    // unconditionally.
    NetStatus LogIn() {
        if (method_ != socks5::kMethodUserPassword)
            return NetStatus::Ok();
        const std::optional<std::string> request =
            Socks5LoginRequest(login_.UserName, login_.Password);
        if (!request)
            return NetError(NetErrorKind::InvalidArgument,
                            "a SOCKS proxy's user name and password are 1 to 255 bytes each");
        if (NetStatus sent = Send(*request); !sent)
            return sent;
        NetResult<Socks5LoginReply> reply = Read<Socks5LoginReply>(ParseSocks5LoginReply);
        if (!reply)
            return reply.Error();
        if (!reply.Value().Accepted)
            return NetError(NetErrorKind::ProxyAuthRequired,
                            NetText(nettext::kSocksLoginRefused, {proxyText_}));
        return NetStatus::Ok();
    }

    // Sends CONNECT and maps the reply code to an error kind that OpenSocks5Tunnel acts on: 3 and
    // 4 become CannotConnect and 5 ConnectionRefused, which let it try the next address, while
    // other failures such as 2 become ProxyError and end the attempts.
    NetStatus AskFor(const std::string& target, uint16_t port) {
        const std::optional<std::string> request = Socks5ConnectRequest(target, port);
        if (!request)
            return NetError(NetErrorKind::InvalidArgument,
                            "a host name for a SOCKS proxy is 1 to 255 bytes: \"" +
                                target.substr(0, 300) + "\"");
        if (NetStatus sent = Send(*request); !sent)
            return sent;
        NetResult<Socks5ConnectReply> reply = Read<Socks5ConnectReply>(ParseSocks5ConnectReply);
        if (!reply)
            return reply.Error();
        const unsigned char code = reply.Value().Code;
        if (code == 0) {
            // The handshake is over, so the caller's own limits return; otherwise later reads and
            // writes would go on using ConnectMs.
            stream_->SetTimeouts(timeouts_);
            return NetStatus::Ok();
        }
        const std::string server = target + ":" + std::to_string(port);
        const std::string meaning = ReplyMeaning(code);
        switch (code) {
        case 3:
        case 4:
            return NetError(NetErrorKind::CannotConnect,
                            NetText(nettext::kSocksUnreachable, {proxyText_, server, meaning}));
        case 5:
            return NetError(NetErrorKind::ConnectionRefused,
                            NetText(nettext::kSocksRefused, {proxyText_, server, meaning}));
        default:
            return NetError(NetErrorKind::ProxyError,
                            NetText(nettext::kSocksRefused, {proxyText_, server, meaning}));
        }
    }

    // Leaves stream_ null, so no step may run afterwards.
    std::unique_ptr<TcpStream> TakeStream() { return std::move(stream_); }

  private:
    static std::string ReplyMeaning(unsigned char code) {
        static constexpr const NetTextKey* kMeanings[] = {
            &nettext::kSocksReply1, &nettext::kSocksReply2, &nettext::kSocksReply3,
            &nettext::kSocksReply4, &nettext::kSocksReply5, &nettext::kSocksReply6,
            &nettext::kSocksReply7, &nettext::kSocksReply8};
        // The check guards the table index: code 5 picks entry 4, kSocksReply5, while 9 gets the
        // text that carries the number.
        if (code >= 1 && code <= 8)
            return NetText(*kMeanings[code - 1]);
        return NetText(nettext::kSocksReplyOther, {std::to_string(code)});
    }

    NetStatus Send(const std::string& bytes) {
        return stream_->WriteAll(bytes.data(), bytes.size(), abort_);
    }

    // Reads exactly the reply the parser asks for: the server's first bytes may follow it.
    template <typename Reply, typename Parser> NetResult<Reply> Read(Parser parse) {
        // The parsers keep no state, so the whole reply so far is parsed again after each read.
        // The first pass, on no bytes, only fetches the starting Needed.
        std::string bytes;
        for (;;) {
            Reply reply = parse(bytes);
            if (reply.State == Socks5Parse::Complete)
                return reply;
            if (reply.State == Socks5Parse::Malformed)
                return NetError(NetErrorKind::ProtocolError,
                                NetText(nettext::kSocksNotSocks5, {proxyText_}));
            char buffer[300];
            // Needed can grow between passes: a CONNECT reply with an IPv4 address asks for 5
            // bytes, then 10, so 5 more are read. NeedMore means fewer bytes than Needed, so want
            // stays above zero and a read of 0 can only mean the end of the stream.
            const size_t want = std::min(sizeof buffer, reply.Needed - bytes.size());
            NetResult<size_t> got = stream_->Read(buffer, want, abort_);
            if (!got)
                return got.Error();
            if (got.Value() == 0)
                return NetError(NetErrorKind::ConnectionClosed,
                                "the SOCKS proxy " + proxyText_ +
                                    " closed the connection during the handshake");
            bytes.append(buffer, got.Value());
        }
    }

    const ProxyServer& proxy_;
    Socks5Login login_;
    Timeouts timeouts_;
    AbortToken& abort_;
    std::string proxyText_;
    // Null until ConnectToProxy succeeds; Send and Read use it unchecked.
    std::unique_ptr<TcpStream> stream_;
    unsigned char method_ = socks5::kNoAcceptableMethod;
};

NetResult<std::unique_ptr<TcpStream>> TunnelTo(const ProxyServer& proxy, const std::string& target,
                                               uint16_t port, const Socks5Login& login,
                                               const Timeouts& timeouts, AbortToken& abort) {
    // Each call makes a new proxy connection; an early return destroys the handshake and with it
    // the stream.
    Handshake handshake(proxy, login, timeouts, abort);
    if (NetStatus step = handshake.ConnectToProxy(); !step)
        return step.Error();
    if (NetStatus step = handshake.Greet(); !step)
        return step.Error();
    if (NetStatus step = handshake.LogIn(); !step)
        return step.Error();
    if (NetStatus step = handshake.AskFor(target, port); !step)
        return step.Error();
    return handshake.TakeStream();
}

} // namespace

NetResult<Socks5Tunnel> OpenSocks5Tunnel(const ProxyServer& proxy, const std::string& host,
                                         uint16_t port, const Socks5Login& login,
                                         const Timeouts& timeouts, AbortToken& abort) {
    std::vector<std::string> targets;
    if (proxy.Kind == ProxyKind::Socks5Hostname) {
        targets.push_back(host);
    } else {
        NetResult<std::vector<SocketAddress>> addresses =
            ResolveHost(host, port, timeouts.ConnectMs, abort);
        if (!addresses)
            return addresses.Error();
        // Addresses go as text, which Socks5ConnectRequest turns back into binary form.
        for (const SocketAddress& address : addresses.Value())
            targets.push_back(address.HostText());
    }
    // Returned as it stands only if the list of targets is empty.
    NetError lastError(NetErrorKind::CannotConnect, "no address to ask the SOCKS proxy for");
    for (const std::string& target : targets) {
        NetResult<std::unique_ptr<TcpStream>> stream =
            TunnelTo(proxy, target, port, login, timeouts, abort);
        if (stream)
            return Socks5Tunnel{stream.TakeValue(), target};
        lastError = stream.Error();
        // Only a server the proxy could not reach is worth its next address.
        if (lastError.Kind != NetErrorKind::CannotConnect &&
            lastError.Kind != NetErrorKind::ConnectionRefused)
            break;
    }
    return lastError;
}

} // namespace torvik
