/*
 * Keeps at most one HttpClient for the recorded server and builds it only when a file asks.
 * Connect drops the old client, takes the session's settings and a slot, then records the server;
 * Client builds from that record, so it needs a successful Connect first. Close drops client and
 * record together.
 */
#include "net/HttpConnection.h"

#include "net/HttpClient.h"

namespace torvik {

HttpConnection::HttpConnection() = default;

// The base destructor can no longer reach this override, so the client is dropped here.
HttpConnection::~HttpConnection() {
    Close();
}

InternetResult HttpConnection::Connect(std::string_view hostName, std::string_view userName,
                                       std::string_view password, uint16_t port) {
    Close();
    SetErrorDetail({});
    if (!TakeSessionSettings())
        return InternetResult::NotConnected;
    if (hostName.empty())
        return InternetResult::BadUrl;
    if (!AcquireSlot(hostName, port))
        return InternetResult::ConnectionAborted;
    StoreConnected(hostName, userName, password, port);
    return InternetResult::Ok;
}

void HttpConnection::Close() {
    client_.reset();
    ClearConnected();
}

HttpClient* HttpConnection::Client(bool secure, bool useCookies) {
    if (!IsConnected())
        return nullptr;
    // Host and port need no comparing, as Connect and Close drop the client along with the old
    // server.
    if (client_ && clientSecure_ == secure && clientCookies_ == useCookies &&
        clientFtp_ == ftpThroughProxy_)
        return client_.get();
    // Dropped before the proxy lookup, so that a failure below leaves CurrentClient() null.
    client_.reset();

    HttpOrigin origin;
    // The FTP mode wins over secure.
    origin.Scheme = ftpThroughProxy_ ? "ftp" : secure ? "https" : "http";
    origin.Host = HostName();
    origin.Port = Port();
    HttpClientOptions options;
    options.Times = StreamTimeouts();
    if (useCookies)
        options.Cookies = Settings().Cookies;
    options.Kept = Settings().Connections;
    NetResult<ProxyServer> proxy = Settings().Proxy.ProxyFor(ProxyQuery{
        origin.Scheme, origin.Host, origin.Port, options.Times.ConnectMs, &AbortSignal()});
    if (!proxy.IsOk()) {
        SetErrorDetail(proxy.Error().Text());
        return nullptr;
    }
    options.Proxy = proxy.TakeValue();
    if (ftpThroughProxy_ && !options.Proxy.IsHttp()) {
        // Nobody here speaks FTP over HTTP but a proxy.
        SetErrorDetail("no proxy for ftp://" + origin.Host);
        return nullptr;
    }
    client_ = std::make_unique<HttpClient>(std::move(origin), std::move(options));
    clientSecure_ = secure;
    clientCookies_ = useCookies;
    clientFtp_ = ftpThroughProxy_;
    return client_.get();
}

} // namespace torvik
