#pragma once
// HttpConnection: an HTTP or HTTPS server (host and port) on an InternetSession. Connect only
// checks the session and records the server and login, as no request is sent yet; the
// HttpFile opened on it sends its requests through the connection's HttpClient, which makes
// the network connection (through the session's proxy when there is one) and keeps it for
// the next request when the server allows (persistent connections).
//
// Thread contract: as ServerConnection (one owner thread; the AbortToken from any thread).
// One file at a time works on a connection.

#include "net/ServerConnection.h"

#include <memory>

namespace torvik {

class HttpClient;

class HttpConnection final : public ServerConnection {
  public:
    HttpConnection();
    ~HttpConnection() override;

    InternetResult Connect(std::string_view hostName, std::string_view userName,
                           std::string_view password, uint16_t port) override;
    void Close() override;

    // For HttpFile: the client for requests to this server over TLS or not, with or without
    // the session's cookies. A client of other settings is replaced. Null while not connected
    // or when the session's proxy setting is unusable (ErrorDetail() says why).
    HttpClient* Client(bool secure, bool useCookies);
    // Requests for ftp:// URLs through the session's FTP proxy (an HTTP proxy fetches them
    // for us): the client speaks to the proxy with absolute "ftp://host:port/path" targets.
    // Client() is then null when the session has no proxy for FTP to this host.
    void SetFtpThroughProxy(bool ftp) { ftpThroughProxy_ = ftp; }
    bool IsFtpThroughProxy() const { return ftpThroughProxy_; }
    // The present client (null when none), so that a file can tell whether its client lives.
    HttpClient* CurrentClient() const { return client_.get(); }

  private:
    std::unique_ptr<HttpClient> client_;
    bool clientSecure_ = false;
    bool clientCookies_ = false;
    bool ftpThroughProxy_ = false;
    bool clientFtp_ = false;
};

} // namespace torvik
