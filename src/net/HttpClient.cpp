#include "net/HttpClient.h"

#include "common/Text.h"
#include "net/CookieJar.h"
#include "net/KeptConnections.h"
#include "net/Socks5Tunnel.h"
#include "net/TlsStream.h"

#include <algorithm>
#include <cstring>

namespace torvik {

namespace {

// A smaller ReadBufferSize is raised to this; a larger one is kept.
constexpr size_t kMinReadBuffer = 64 * 1024;
// More interim (1xx) answers than this before the real one is a broken server.
constexpr int kMaxInterimResponses = 16;

// Any scheme other than https and ftp gets 80. Authority depends on this to decide whether the
// port has to be written out.
uint16_t DefaultPort(std::string_view scheme) {
    if (EqualsIgnoreCase(scheme, "https"))
        return 443;
    if (EqualsIgnoreCase(scheme, "ftp"))
        return 21;
    return 80;
}

// Strips the brackets of an IPv6 literal, so "[::1]" becomes "::1". Other text comes back
// unchanged, including a lone "[", which the size check keeps away from substr.
std::string BareHost(const std::string& host) {
    if (host.size() >= 2 && host.front() == '[' && host.back() == ']')
        return host.substr(1, host.size() - 2);
    return host;
}

// Normalises to the bare form first, so a host given with or without brackets ends the same: "::1"
// and "[::1]" with port 443 both give "[::1]:443". The brackets keep the colons of the address
// apart from the one before the port.
std::string HostWithPort(const std::string& host, uint16_t port) {
    const std::string bare = BareHost(host);
    if (bare.find(':') != std::string::npos)
        return "[" + bare + "]:" + std::to_string(port);
    return bare + ":" + std::to_string(port);
}

// Decides whether Exchange may send a request a second time. Every other method, PUT and DELETE
// included, counts as unsafe to repeat, because the server may have acted on it before the
// connection failed.
bool IsIdempotent(std::string_view method) {
    return EqualsIgnoreCase(method, "GET") || EqualsIgnoreCase(method, "HEAD") ||
           EqualsIgnoreCase(method, "OPTIONS");
}

} // namespace

bool HttpOrigin::IsSecure() const {
    return EqualsIgnoreCase(Scheme, "https");
}

// Leaves out the port when it is the scheme's default: https on 443 gives "example.com", https on
// 8443 gives "example.com:8443". An IPv6 host is bracketed in both cases.
std::string HttpOrigin::Authority() const {
    if (Port == DefaultPort(Scheme)) {
        const std::string bare = BareHost(Host);
        return bare.find(':') != std::string::npos ? "[" + bare + "]" : bare;
    }
    return HostWithPort(Host, Port);
}

// The allocation and bufferSize_ must use the same expression, since Fill trusts bufferSize_ as
// the capacity. The bytes start uninitialised; only the range from bufferBegin_ to bufferEnd_ ever
// holds data.
HttpClient::HttpClient(HttpOrigin origin, HttpClientOptions options)
    : origin_(std::move(origin)), options_(std::move(options)),
      buffer_(std::make_unique_for_overwrite<char[]>(
          std::max(options_.ReadBufferSize, kMinReadBuffer))),
      bufferSize_(std::max(options_.ReadBufferSize, kMinReadBuffer)), chunked_() {}

HttpClient::~HttpClient() {
    // Between responses, with nothing of the next one read yet: the next client to this
    // server may send its request over it.
    if (CanReuse() && IsKeepable() && bufferBegin_ == bufferEnd_)
        options_.Kept->Keep(KeptConnections::Key(origin_.Host, origin_.Port), std::move(stream_));
}

bool HttpClient::IsKeepable() const {
    return options_.Kept != nullptr && options_.Proxy.IsEmpty() &&
           EqualsIgnoreCase(origin_.Scheme, "http");
}

void HttpClient::SetProxyLogin(std::string userName, std::string password) {
    proxyUser_ = std::move(userName);
    proxyPassword_ = std::move(password);
}

// Applies to the open connection at once as well as to later ones.
void HttpClient::SetTimeouts(const Timeouts& timeouts) {
    options_.Times = timeouts;
    if (stream_)
        stream_->SetTimeouts(timeouts);
}

bool HttpClient::CanReuse() const {
    return stream_ && !broken_ && keepAlive_ && bodyDone_;
}

NetStatus HttpClient::ConnectAhead(AbortToken& abort) {
    if (stream_)
        return {};
    NetStatus connected = Connect(abort, true);
    if (!connected)
        return connected;
    // A fresh connection carries the first request like a kept one; one the server closed
    // while it waited is retried once by Exchange.
    keepAlive_ = true;
    bodyDone_ = true;
    return {};
}

NetStatus HttpClient::SendAhead(HttpRequest request, AbortToken& abort) {
    if (!stream_ || broken_ || !keepAlive_ || !aheadHead_.empty())
        return NetError(NetErrorKind::ConnectionClosed, "the connection carries no next request");
    NetResult<std::string> head = BuildHead(request);
    if (!head)
        return head.Error();
    NetStatus sent = stream_->WriteAll(head.Value().data(), head.Value().size(), abort);
    if (!sent) {
        broken_ = true;
        return sent;
    }
    aheadHead_ = head.TakeValue();
    return {};
}

void HttpClient::Close() {
    aheadHead_.clear();
    stream_.reset();
    bufferBegin_ = bufferEnd_ = 0;
    broken_ = false;
    keepAlive_ = false;
    requestsOnConnection_ = 0;
}

SocketAddress HttpClient::PeerAddress() const {
    return stream_ ? stream_->PeerAddress() : SocketAddress();
}

// A login given through SetProxyLogin wins over the one in the proxy options. An empty result
// means that no Proxy-Authorization header is to be sent.
std::string HttpClient::ProxyAuthorization() const {
    if (!proxyUser_.empty())
        return BasicCredentials(proxyUser_, proxyPassword_);
    if (!options_.Proxy.UserName.empty())
        return BasicCredentials(options_.Proxy.UserName, options_.Proxy.Password);
    return std::string();
}

// ---- connecting ----

NetStatus HttpClient::Connect(AbortToken& abort, bool mayTakeKept) {
    Close();
    keptTaken_ = false;
    if (mayTakeKept && IsKeepable()) {
        if (std::unique_ptr<ByteStream> kept =
                options_.Kept->Take(KeptConnections::Key(origin_.Host, origin_.Port))) {
            kept->SetTimeouts(options_.Times);
            stream_ = std::move(kept);
            keptTaken_ = true;
            return NetStatus::Ok();
        }
    }
    const bool secure = origin_.IsSecure();
    const ProxyServer& proxy = options_.Proxy;
    std::unique_ptr<ByteStream> stream;
    if (proxy.IsSocks()) {
        // The tunnel carries the origin's own protocol: requests stay in origin form.
        NetResult<Socks5Tunnel> tunnel =
            OpenSocks5Tunnel(proxy, BareHost(origin_.Host), origin_.Port,
                             Socks5Login{proxyUser_, proxyPassword_}, options_.Times, abort);
        if (!tunnel)
            return tunnel.Error();
        stream = std::move(tunnel.Value().Stream);
    } else if (!proxy.IsEmpty()) {
        NetResult<std::unique_ptr<TcpStream>> tcp =
            TcpStream::Connect(proxy.Host, proxy.Port, options_.Times, abort);
        if (!tcp) {
            NetError error = tcp.Error();
            error.Detail = "proxy " + proxy.Text() + ": " + error.Detail;
            return error;
        }
        stream = tcp.TakeValue();
        if (secure) {
            NetStatus tunnel = OpenTunnel(*stream, abort);
            if (!tunnel)
                return tunnel;
        }
    } else {
        if (!EqualsIgnoreCase(origin_.Scheme, "http") && !secure)
            return NetError(NetErrorKind::InvalidArgument,
                            "the scheme \"" + origin_.Scheme + "\" needs a proxy to go over HTTP");
        NetResult<std::unique_ptr<TcpStream>> tcp =
            TcpStream::Connect(origin_.Host, origin_.Port, options_.Times, abort);
        if (!tcp)
            return tcp.Error();
        stream = tcp.TakeValue();
    }
    if (secure) {
        NetResult<std::unique_ptr<TlsStream>> tls =
            TlsStream::Handshake(std::move(stream), origin_.Host, abort, options_.Tls);
        if (!tls)
            return tls.Error();
        stream = tls.TakeValue();
    }
    stream_ = std::move(stream);
    bufferBegin_ = bufferEnd_ = 0;
    ++connections_;
    requestsOnConnection_ = 0;
    return NetStatus::Ok();
}

// Runs before stream_ is set, which is why the stream is a parameter here and in ReadHead and
// Fill. The answer is read through the client's shared buffer.
NetStatus HttpClient::OpenTunnel(ByteStream& proxyStream, AbortToken& abort) {
    HttpRequest connect;
    connect.Method = "CONNECT";
    connect.Target = HostWithPort(origin_.Host, origin_.Port);
    connect.Headers.Add("Host", connect.Target);
    const std::string authorization = ProxyAuthorization();
    if (!authorization.empty())
        connect.Headers.Add("Proxy-Authorization", authorization);
    NetResult<std::string> head = SerializeRequest(connect);
    if (!head)
        return head.Error();
    NetStatus sent = proxyStream.WriteAll(head.Value().data(), head.Value().size(), abort);
    if (!sent)
        return sent;
    bufferBegin_ = bufferEnd_ = 0;
    NetResult<HttpResponseHead> answer = ReadHead(proxyStream, abort);
    if (!answer)
        return answer.Error();
    const int status = answer.Value().StatusCode;
    if (status == 407)
        return NetError(NetErrorKind::ProxyAuthRequired,
                        StringPrintf("the proxy %s wants a login for the tunnel to %s%s",
                                     options_.Proxy.Text().c_str(), connect.Target.c_str(),
                                     authorization.empty() ? "" : " (the login sent was refused)"));
    if (status < 200 || status >= 300)
        return NetError(NetErrorKind::ProxyError,
                        StringPrintf("the proxy %s refused the tunnel to %s: %d %s",
                                     options_.Proxy.Text().c_str(), connect.Target.c_str(), status,
                                     answer.Value().Reason.c_str()));
    // The TLS layer reads from the stream and not from this buffer, so bytes left here would be
    // lost to the handshake. The origin has no reason to speak first, so such bytes are treated as
    // a protocol error.
    if (bufferBegin_ != bufferEnd_)
        return NetError(NetErrorKind::ProtocolError,
                        "the proxy sent data before the TLS handshake of the tunnel");
    return NetStatus::Ok();
}

// ---- requests ----

NetResult<std::string> HttpClient::BuildHead(HttpRequest& request) const {
    if (!request.Headers.Has("Host"))
        request.Headers.Add("Host", origin_.Authority());
    if (request.Version == "HTTP/1.0" && !request.Headers.Has("Connection"))
        request.Headers.Add("Connection", "keep-alive");
    if (options_.Cookies && !request.Headers.Has("Cookie") && !request.Target.empty() &&
        request.Target.front() == '/') {
        const std::string cookies = options_.Cookies->CookieHeaderFor(
            origin_.IsSecure(), BareHost(origin_.Host), request.Target);
        if (!cookies.empty())
            request.Headers.Add("Cookie", cookies);
    }
    if (options_.Proxy.IsHttp() && !origin_.IsSecure()) {
        if (!request.Target.empty() && request.Target.front() == '/')
            request.Target =
                ToLowerAscii(origin_.Scheme) + "://" + origin_.Authority() + request.Target;
        const std::string authorization = ProxyAuthorization();
        if (!authorization.empty() && !request.Headers.Has("Proxy-Authorization"))
            request.Headers.Add("Proxy-Authorization", authorization);
    }
    return SerializeRequest(request);
}

bool HttpClient::KeepsConnection(const HttpRequest& request, const HttpResponseHead& head) const {
    if (request.Headers.HasToken("Connection", "close"))
        return false;
    if (head.StatusCode == 101 || frame_.Framing == BodyFraming::UntilClose)
        return false;
    // A length beside the chunked coding means something on the way framed the message
    // differently: the chunks delimit this body, and the connection is not trusted further.
    if (head.Headers.Has("Transfer-Encoding") && head.Headers.Has("Content-Length"))
        return false;
    const bool viaProxy = options_.Proxy.IsHttp() && !origin_.IsSecure();
    if (head.Headers.HasToken("Connection", "close") ||
        (viaProxy && head.Headers.HasToken("Proxy-Connection", "close")))
        return false;
    if (head.IsHttp11OrLater())
        return true;
    return head.Headers.HasToken("Connection", "keep-alive") ||
           (viaProxy && head.Headers.HasToken("Proxy-Connection", "keep-alive"));
}

// Appends one read to the shared buffer; a value of 0 means the peer ended the stream. Unread
// bytes are moved only when the end has reached the capacity: with 65536 bytes of capacity and
// 65000 consumed, the last 536 move to the front and 65000 become free.
NetResult<size_t> HttpClient::Fill(ByteStream& stream, AbortToken& abort) {
    if (bufferBegin_ == bufferEnd_) {
        bufferBegin_ = bufferEnd_ = 0;
    } else if (bufferEnd_ == bufferSize_) {
        std::memmove(buffer_.get(), buffer_.get() + bufferBegin_, bufferEnd_ - bufferBegin_);
        bufferEnd_ -= bufferBegin_;
        bufferBegin_ = 0;
    }
    NetResult<size_t> got =
        stream.Read(buffer_.get() + bufferEnd_, bufferSize_ - bufferEnd_, abort);
    if (got)
        bufferEnd_ += got.Value();
    return got;
}

NetResult<HttpResponseHead> HttpClient::ReadHead(ByteStream& stream, AbortToken& abort) {
    ResponseHeadParser parser(options_.HeadLimits);
    int interim = 0;
    for (;;) {
        if (bufferBegin_ != bufferEnd_) {
            NetResult<size_t> used = parser.Feed(
                std::string_view(buffer_.get() + bufferBegin_, bufferEnd_ - bufferBegin_));
            if (!used)
                return used.Error();
            bufferBegin_ += used.Value();
            if (parser.IsComplete()) {
                if (!parser.Head().IsInterim())
                    return parser.TakeHead();
                if (++interim > kMaxInterimResponses)
                    return NetError(NetErrorKind::ProtocolError,
                                    "the server sends only interim answers");
                parser.Reset();
                continue;
            }
        }
        const bool nothingYet = parser.HeadBytes() == 0 && interim == 0;
        NetResult<size_t> got = Fill(stream, abort);
        if (!got)
            return got.Error();
        if (got.Value() == 0)
            return NetError(NetErrorKind::ConnectionClosed,
                            nothingYet
                                ? "the server closed the connection without an answer"
                                : "the server closed the connection inside the response head");
    }
}

// Reads the rest of the previous body so that its connection can serve the next request. Returns
// true only if the connection is reusable; on every false path it has been closed, and Exchange
// then connects anew.
bool HttpClient::DrainPreviousBody(AbortToken& abort) {
    if (!stream_ || broken_ || !keepAlive_) {
        Close();
        return false;
    }
    // A known remainder above the limit is given up before any of it is read. ReadBody never reads
    // past Length, so the subtraction cannot wrap. Chunked bodies have no known total and are
    // limited by the count in the loop.
    if (frame_.Framing == BodyFraming::ContentLength &&
        frame_.Length - bodyRead_ > options_.MaxDrainBytes) {
        Close();
        return false;
    }
    char scratch[16 * 1024];
    uint64_t drained = 0;
    while (!bodyDone_) {
        NetResult<size_t> got = ReadBody(scratch, sizeof scratch, abort);
        // A read of 0 bytes is fine when it also finished the body, as the end of a chunked body
        // can.
        if (!got || (got.Value() == 0 && !bodyDone_)) {
            Close();
            return false;
        }
        drained += got.Value();
        if (drained > options_.MaxDrainBytes) {
            Close();
            return false;
        }
    }
    if (!CanReuse()) {
        Close();
        return false;
    }
    return true;
}

NetResult<HttpResponseHead> HttpClient::Exchange(HttpRequest request, AbortToken& abort) {
    if (abort.IsAborted())
        return NetError(NetErrorKind::Aborted, "the operation was aborted");
    if (stream_ && !CanReuse() && !DrainPreviousBody(abort))
        Close();
    const std::string originTarget = request.Target;
    NetResult<std::string> head = BuildHead(request);
    if (!head)
        return head.Error();
    // The request sent ahead is on its way already; another one would meet its answer.
    bool sentAhead = false;
    if (!aheadHead_.empty()) {
        sentAhead = stream_ && aheadHead_ == head.Value();
        if (!sentAhead)
            Close();
        aheadHead_.clear();
    }
    lastRequestHead_ = head.Value();
    method_ = request.Method;
    bodyDone_ = true;
    bodyRead_ = 0;
    frame_ = BodyFrame();

    bool reused = stream_ != nullptr;
    NetResult<HttpResponseHead> answer = NetError(NetErrorKind::ConnectionClosed, "no answer");
    for (int attempt = 0; attempt < 2; ++attempt) {
        if (!stream_) {
            // A kept connection may have been closed by its server as well; a second attempt
            // connects anew.
            NetStatus connected = Connect(abort, attempt == 0);
            if (!connected)
                return connected.Error();
            reused = reused || keptTaken_;
        }
        // A server may close an idle persistent connection at any time; a request that
        // failed on such a connection before any answer is sent again on a new one.
        const bool mayRetry = reused && attempt == 0 && IsIdempotent(method_);
        NetStatus sent = sentAhead && attempt == 0
                             ? NetStatus::Ok()
                             : stream_->WriteAll(head.Value().data(), head.Value().size(), abort);
        if (!sent) {
            Close();
            if (mayRetry && sent.Kind() != NetErrorKind::Aborted) {
                reused = false;
                continue;
            }
            return sent.Error();
        }
        ++requestsOnConnection_;
        answer = ReadHead(*stream_, abort);
        if (!answer) {
            const bool unanswered = answer.Kind() == NetErrorKind::ConnectionClosed ||
                                    answer.Kind() == NetErrorKind::ConnectionReset;
            Close();
            if (mayRetry && unanswered) {
                reused = false;
                continue;
            }
            return answer.Error();
        }
        break;
    }
    if (!answer)
        return answer.Error();

    NetResult<BodyFrame> frame = DetermineBodyFraming(answer.Value(), method_);
    if (!frame) {
        Close();
        return frame.Error();
    }
    frame_ = frame.Value();
    chunked_.Reset();
    bodyRead_ = 0;
    bodyDone_ = frame_.Framing == BodyFraming::None ||
                (frame_.Framing == BodyFraming::ContentLength && frame_.Length == 0);
    keepAlive_ = KeepsConnection(request, answer.Value());
    broken_ = false;
    if (options_.Cookies && !originTarget.empty() && originTarget.front() == '/')
        options_.Cookies->StoreFromHeaders(answer.Value().Headers, origin_.IsSecure(),
                                           BareHost(origin_.Host), originTarget);
    if (bodyDone_ && !keepAlive_)
        Close();
    return answer;
}

// ---- bodies ----

NetError HttpClient::BodyEndedEarly(const NetError* cause) const {
    NetError error(
        NetErrorKind::ConnectionClosed,
        frame_.Framing == BodyFraming::ContentLength
            ? StringPrintf("the server closed the connection after %llu of %llu body bytes",
                           static_cast<unsigned long long>(bodyRead_),
                           static_cast<unsigned long long>(frame_.Length))
            : StringPrintf("the server closed the connection after %llu body bytes, "
                           "before the end of the body",
                           static_cast<unsigned long long>(bodyRead_)));
    if (cause != nullptr) {
        error.Truncated = cause->Truncated;
        error.Errno = cause->Errno;
    }
    return error;
}

NetError HttpClient::BodyReadFailed(const NetError& error) {
    broken_ = true;
    if (error.Kind == NetErrorKind::ConnectionClosed)
        return BodyEndedEarly(&error);
    return error;
}

NetResult<size_t> HttpClient::ReadBody(void* buffer, size_t size, AbortToken& abort) {
    if (bodyDone_)
        return size_t{0};
    if (size == 0)
        return NetError(NetErrorKind::InvalidArgument, "read of 0 bytes");
    if (!stream_ || broken_)
        return NetError(NetErrorKind::ConnectionClosed,
                        "the connection of this response is closed");
    char* out = static_cast<char*>(buffer);
    const size_t buffered = bufferEnd_ - bufferBegin_;

    if (frame_.Framing == BodyFraming::Chunked)
        return ReadChunked(out, size, abort);

    size_t want = size;
    if (frame_.Framing == BodyFraming::ContentLength)
        want = static_cast<size_t>(std::min<uint64_t>(size, frame_.Length - bodyRead_));
    size_t got = 0;
    if (buffered > 0) {
        got = std::min(want, buffered);
        std::memcpy(out, buffer_.get() + bufferBegin_, got);
        bufferBegin_ += got;
    } else {
        NetResult<size_t> read = stream_->Read(out, want, abort);
        if (!read)
            return BodyReadFailed(read.Error());
        got = read.Value();
        if (got == 0) {
            if (frame_.Framing == BodyFraming::UntilClose) {
                bodyDone_ = true;
                Close();
                return size_t{0};
            }
            broken_ = true;
            return BodyEndedEarly(nullptr);
        }
    }
    bodyRead_ += got;
    if (frame_.Framing == BodyFraming::ContentLength && bodyRead_ == frame_.Length) {
        bodyDone_ = true;
        if (!keepAlive_)
            Close();
    }
    return got;
}

NetResult<size_t> HttpClient::ReadChunked(char* out, size_t size, AbortToken& abort) {
    for (;;) {
        if (bufferBegin_ != bufferEnd_) {
            size_t produced = 0;
            NetResult<size_t> used = chunked_.Decode(
                buffer_.get() + bufferBegin_, bufferEnd_ - bufferBegin_, out, size, produced);
            if (!used) {
                broken_ = true;
                return used.Error();
            }
            bufferBegin_ += used.Value();
            bodyRead_ += produced;
            if (chunked_.IsDone()) {
                bodyDone_ = true;
                if (!keepAlive_)
                    Close();
                return produced;
            }
            if (produced > 0)
                return produced;
            if (bufferBegin_ != bufferEnd_)
                continue;
        }
        const uint64_t expected = chunked_.DataBytesExpected();
        if (expected > 0) {
            // The rest of a chunk goes straight into the caller's buffer.
            const size_t want = static_cast<size_t>(std::min<uint64_t>(size, expected));
            NetResult<size_t> read = stream_->Read(out, want, abort);
            if (!read)
                return BodyReadFailed(read.Error());
            if (read.Value() == 0) {
                broken_ = true;
                return BodyEndedEarly(nullptr);
            }
            chunked_.ConsumeData(read.Value());
            bodyRead_ += read.Value();
            return read.Value();
        }
        NetResult<size_t> filled = Fill(*stream_, abort);
        if (!filled)
            return BodyReadFailed(filled.Error());
        if (filled.Value() == 0) {
            broken_ = true;
            return BodyEndedEarly(nullptr);
        }
    }
}

} // namespace torvik
