#pragma once
// FtpConnection: the control connection to one FTP server on an InternetSession. Connect
// opens it and logs in (anonymous when no user name is given); a refusal that the server
// explains is ServerMessage with the server's text in LastResponse(). FtpFile opens its data
// channel on it: passive (the default of the connection is active, as after construction the
// passive flag is 0) or active.
//
// FTP goes through the session's proxy only when that is a SOCKS proxy (control connection
// and passive data channels, with the session's proxy login); an HTTP proxy fetches ftp://
// URLs itself (ProtocolFile), and otherwise FTP connects directly.
//
// Thread contract: as ServerConnection (one owner thread; the AbortToken from any thread).

#include "net/ServerConnection.h"

#include <memory>

namespace torvik {

class FtpControlConnection;
class FtpStatus;

class FtpConnection final : public ServerConnection {
  public:
    FtpConnection();
    ~FtpConnection() override;

    InternetResult Connect(std::string_view hostName, std::string_view userName,
                           std::string_view password, uint16_t port) override;
    void Close() override;
    // Closes and connects again to the same server with the same login.
    InternetResult Reconnect();

    void SetPassive(bool passive) { passive_ = passive; }
    bool IsPassive() const { return passive_; }

    // CWD path (the decoded path as the server names it). ServerMessage with the server's
    // text in LastResponse() when the server refuses; BadParameter for CR, LF or NUL.
    InternetResult ChangeDirectory(std::string_view path);

    // The control channel (null while not connected), for FtpFile and the FTP lister.
    FtpControlConnection* Control() const { return control_.get(); }
    // Maps a failed control operation: a reply from the server gives ServerMessage with
    // its text kept in LastResponse(); anything else the mapped library error.
    InternetResult CommandFailure(const FtpStatus& status);

  private:
    NetStatus RouteThroughSocks(FtpControlConnection& control, std::string_view hostName,
                                uint16_t port);

    bool passive_ = false;
    std::unique_ptr<FtpControlConnection> control_;
};

} // namespace torvik
