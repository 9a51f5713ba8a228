#pragma once
// HttpClient: one persistent HTTP or HTTPS connection to one origin server, directly or
// through an HTTP proxy.
//
// Exchange() sends one request and reads the response head (interim 1xx answers skipped);
// ReadBody() then hands out the body in pieces straight into the caller's buffer (a large read
// goes from the socket into it without a copy). The client knows whether the body ended
// cleanly (length reached, last chunk, orderly close) and whether the connection may carry
// the next request; Exchange() reuses it when it can, and reconnects once when a reused
// connection turns out to have been closed by the server meanwhile. There is no cache and no
// automatic redirect: a 3xx comes back as it is.
//
// Through a proxy, HTTP requests use the absolute form ("GET http://host/path HTTP/1.1") and
// HTTPS goes through a CONNECT tunnel with TLS to the origin inside; the proxy login is sent
// as Proxy-Authorization (Basic). A 407 to CONNECT fails with ProxyAuthRequired; a 407 to a
// plain request comes back as its response head.
//
// Thread contract: one thread at a time uses the client; the AbortToken of a call may be
// aborted from any thread, and the call then fails with Aborted within 100 ms.

#include "net/AbortToken.h"
#include "net/HttpWire.h"
#include "net/NetError.h"
#include "net/ProxyConfig.h"
#include "net/Socket.h"

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

class CookieJar;
class KeptConnections;
class TlsContext;

// The server the requests are for.
struct HttpOrigin {
    std::string Scheme = "http"; // "http" or "https" ("ftp" only through a proxy)
    std::string Host;            // a name or a literal address (brackets optional)
    uint16_t Port = 80;

    bool IsSecure() const;
    // "host" or "host:port" when the port is not the scheme's default (Host header form).
    std::string Authority() const;
};

struct HttpClientOptions {
    Timeouts Times;
    ProxyServer Proxy;                  // empty: connect directly
    std::shared_ptr<TlsContext> Tls;    // nullptr: TlsContext::Shared()
    std::shared_ptr<CookieJar> Cookies; // nullptr: no cookies sent or stored
    // Holds response heads, chunk framing and what arrives with them; large body reads go
    // straight into the caller's buffer, so this need not grow with the speed. At least 64 KiB.
    size_t ReadBufferSize = 64 * 1024;
    HttpHeadLimits HeadLimits;
    // Bytes of an unread body that Exchange reads away to keep the connection; a longer rest
    // closes the connection instead.
    size_t MaxDrainBytes = 64 * 1024;
    // Where a direct plain-HTTP client leaves its idle connection when it goes, and takes one
    // from when it connects; nullptr: none is kept.
    std::shared_ptr<KeptConnections> Kept;
};

class HttpClient {
  public:
    HttpClient(HttpOrigin origin, HttpClientOptions options);
    // Leaves a connection that could carry the next request in Options().Kept.
    ~HttpClient();
    HttpClient(const HttpClient&) = delete;
    HttpClient& operator=(const HttpClient&) = delete;

    const HttpOrigin& Origin() const { return origin_; }
    const HttpClientOptions& Options() const { return options_; }
    // The proxy login for the following requests and tunnels ("" user: none, then the proxy
    // URL's own login, if any, is used).
    void SetProxyLogin(std::string userName, std::string password);
    void SetTimeouts(const Timeouts& timeouts);

    // Sends request and reads the response head. request.Target is in origin form
    // ("/path?query", percent-encoded); the client adds Host (unless given), the absolute
    // form and Proxy-Authorization through a proxy, "Connection: keep-alive" for HTTP/1.0, and
    // the jar's Cookie (unless given); Set-Cookie fields of the answer go into the jar.
    [[nodiscard]] NetResult<HttpResponseHead> Exchange(HttpRequest request, AbortToken& abort);

    // Reads up to size body bytes of the last response: the count, or 0 once the body ended
    // cleanly. ConnectionClosed when the connection ended before the body did (Truncated
    // set when a TLS peer left without close_notify); ProtocolError for a broken chunked body.
    [[nodiscard]] NetResult<size_t> ReadBody(void* buffer, size_t size, AbortToken& abort);

    const BodyFrame& Framing() const { return frame_; }
    bool IsBodyComplete() const { return bodyDone_; }
    uint64_t BodyBytesRead() const { return bodyRead_; }
    // Whether a new Exchange can go over the present connection without reconnecting.
    bool CanReuse() const;
    // Whether the server keeps the connection after the last response (when its body has
    // been read), so that the next request needs no new handshake.
    bool KeepsConnection() const { return stream_ != nullptr && keepAlive_ && !broken_; }
    // Makes the network connection before any request (TCP, the proxy's tunnel, TLS), so that
    // the first Exchange costs one round trip only. Ok when connected already.
    [[nodiscard]] NetStatus ConnectAhead(AbortToken& abort);
    // Sends the next request while the body of the present response is still being read
    // (pipelining), so that the server's data runs on without a round trip's pause between
    // the two answers. The Exchange of the same request then only reads its head; an Exchange
    // of another request, or a connection that does not carry on, drops it (a new connection
    // then carries the request). Only when the server keeps the connection.
    [[nodiscard]] NetStatus SendAhead(HttpRequest request, AbortToken& abort);
    bool HasRequestAhead() const { return !aheadHead_.empty(); }
    bool IsConnected() const { return stream_ != nullptr; }
    // Closes the connection; the next Exchange connects anew.
    void Close();

    // Connections made so far (tests check reuse; one taken from Options().Kept is none), and
    // requests on the present one.
    uint64_t ConnectionCount() const { return connections_; }
    uint64_t RequestsOnConnection() const { return requestsOnConnection_; }
    SocketAddress PeerAddress() const;
    // The head of the last request as sent (for logs and tests).
    const std::string& LastRequestHead() const { return lastRequestHead_; }

  private:
    // With mayTakeKept, a kept connection to the origin serves when there is one (keptTaken_).
    NetStatus Connect(AbortToken& abort, bool mayTakeKept);
    // Options().Kept applies: a direct connection without TLS.
    bool IsKeepable() const;
    NetStatus OpenTunnel(ByteStream& proxyStream, AbortToken& abort);
    NetResult<HttpResponseHead> ReadHead(ByteStream& stream, AbortToken& abort);
    NetResult<size_t> Fill(ByteStream& stream, AbortToken& abort);
    bool DrainPreviousBody(AbortToken& abort);
    NetResult<std::string> BuildHead(HttpRequest& request) const;
    std::string ProxyAuthorization() const;
    bool KeepsConnection(const HttpRequest& request, const HttpResponseHead& head) const;
    NetResult<size_t> ReadChunked(char* out, size_t size, AbortToken& abort);
    NetError BodyEndedEarly(const NetError* cause) const;
    // A failed read of the body breaks the response; a close says how much of it came.
    NetError BodyReadFailed(const NetError& error);

    HttpOrigin origin_;
    HttpClientOptions options_;
    std::string proxyUser_;
    std::string proxyPassword_;

    std::unique_ptr<ByteStream> stream_;
    std::unique_ptr<char[]> buffer_; // left uninitialised: only pages that data reach count
    size_t bufferSize_ = 0;
    size_t bufferBegin_ = 0;
    size_t bufferEnd_ = 0;

    // The last response.
    std::string method_;
    BodyFrame frame_;
    ChunkedDecoder chunked_;
    uint64_t bodyRead_ = 0;
    bool bodyDone_ = true;
    bool keepAlive_ = false;
    bool broken_ = false;    // an error left the connection in an unknown state
    bool keptTaken_ = false; // the present connection came from Options().Kept

    uint64_t connections_ = 0;
    uint64_t requestsOnConnection_ = 0;
    std::string lastRequestHead_;
    std::string aheadHead_; // the head sent ahead, its answer not read yet
};

} // namespace torvik
