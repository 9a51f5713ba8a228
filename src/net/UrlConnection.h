#pragma once
// UrlConnection: connects to the server of a URL, whatever its protocol; the site explorer
// lists through it. It holds one HttpConnection and one FtpConnection and makes the one
// that fits the URL's scheme current.
//
// Thread contract: one owner thread; AbortSignal() of the connections may be aborted from
// any thread (SetAbortToken lends one token to both).

#include "net/FtpConnection.h"
#include "net/HttpConnection.h"
#include "net/InternetResult.h"
#include "net/Url.h"

#include <string_view>

namespace torvik {

class AbortToken;
class InternetSession;

class UrlConnection {
  public:
    UrlConnection();
    ~UrlConnection();

    // Closes both connections, parses urlText, and connects the connection of its scheme to
    // the URL's host on the given port (0: the URL's port). A user name or password given here
    // wins over the URL's; an empty one is taken from the URL. BadUrl for an unparsable URL or
    // another scheme; otherwise the connection's result (FTP: ServerMessage with the server's
    // text in LastResponse() for a refused login).
    InternetResult Connect(std::string_view urlText, std::string_view userName,
                           std::string_view password, uint16_t port);

    bool IsHttp() const { return scheme_ == InternetScheme::Http; }
    bool IsHttps() const { return scheme_ == InternetScheme::Https; }
    bool IsFtp() const { return scheme_ == InternetScheme::Ftp; }
    InternetScheme Scheme() const { return scheme_; }
    const Url& ParsedUrl() const { return url_; }

    HttpConnection& GetHttpConnection() { return http_; }
    FtpConnection& GetFtpConnection() { return ftp_; }
    // The current connection (null before a successful Connect).
    ServerConnection* Current() const { return current_; }
    // The current connection's host name and port ("" and 0 without one).
    std::string HostName() const;
    uint16_t Port() const;

    void SetSession(InternetSession* session);
    void SetAbortToken(AbortToken* token);
    void Close();
    void SetPassive(bool passive) { ftp_.SetPassive(passive); }

  private:
    InternetScheme scheme_ = InternetScheme::Unknown;
    ServerConnection* current_ = nullptr;
    HttpConnection http_;
    FtpConnection ftp_;
    Url url_;
};

} // namespace torvik
