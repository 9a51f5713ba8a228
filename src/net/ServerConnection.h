#pragma once
// ServerConnection: one server (host and port) reached through an InternetSession; the base of
// HttpConnection and FtpConnection. Protocol files (HttpFile, FtpFile) are opened on it.
//
// Every blocking step of a connection and of the files opened on it watches one AbortToken:
// the connection's own, or the one its owner lends it with SetAbortToken (ProtocolFile does,
// so that its Abort reaches whatever is blocked). An abort never closes a descriptor; the
// owning thread closes after its blocked call has returned.
//
// Thread contract: one owner thread uses a connection and its files; only the AbortToken may
// be aborted from other threads. The session outlives the connection.

#include "net/InternetResult.h"
#include "net/InternetSession.h"
#include "net/Socket.h"

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>

namespace torvik {

class AbortToken;

class ServerConnection {
  public:
    ServerConnection();
    virtual ~ServerConnection();
    ServerConnection(const ServerConnection&) = delete;
    ServerConnection& operator=(const ServerConnection&) = delete;

    // Connects to host and port with the login, on the session given by SetSession:
    // NotConnected without an open session; otherwise the protocol's result. Closes what was
    // connected before. On success the host name and port are kept.
    virtual InternetResult Connect(std::string_view hostName, std::string_view userName,
                                   std::string_view password, uint16_t port) = 0;
    // Ends the connection (for FTP: QUIT and close).
    virtual void Close();

    InternetResult SetSession(InternetSession* session);
    InternetSession* Session() const { return session_; }
    // Lends the token that every blocking step watches; nullptr returns to the own token.
    // The lent token must outlive its use here.
    void SetAbortToken(AbortToken* token);
    AbortToken& AbortSignal() const;

    // Connected, and the session is still open in the generation it was connected under.
    bool IsConnected() const;
    // The server's last response text, kept after an FTP failure ("" when none).
    const std::string& LastResponse() const { return lastResponse_; }
    // The reason of the last failure in English, for logs ("" when none).
    const std::string& ErrorDetail() const { return errorDetail_; }
    // Host name, port and login of the last successful connect.
    const std::string& HostName() const { return hostName_; }
    uint16_t Port() const { return port_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }
    // The session's settings as they were at the last successful connect.
    const SessionSettings& Settings() const { return settings_; }
    // "host:port" with the host in lower case: the key of the per-server limits.
    std::string ServerKey() const;

  protected:
    // Takes a snapshot of the session's settings; false (and NotConnected for the caller)
    // without an open session.
    bool TakeSessionSettings();
    void StoreConnected(std::string_view hostName, std::string_view userName,
                        std::string_view password, uint16_t port);
    void ClearConnected();
    // Takes one of the session's slots for the server (waits while all are taken); false
    // when the abort token fired first. Released by ReleaseSlot, ClearConnected and the
    // destructor.
    bool AcquireSlot(std::string_view hostName, uint16_t port);
    void ReleaseSlot();
    // The session's time-outs as the library's streams take them.
    Timeouts StreamTimeouts() const;
    void SetLastResponse(std::string text) { lastResponse_ = std::move(text); }
    void SetErrorDetail(std::string text) { errorDetail_ = std::move(text); }

  private:
    InternetSession* session_ = nullptr; // not owned; outlives the connection
    std::unique_ptr<AbortToken> ownToken_;
    AbortToken* token_ = nullptr; // the lent token, or ownToken_
    SessionSettings settings_;
    bool connected_ = false;
    std::string hostName_;
    uint16_t port_ = 0;
    std::string userName_;
    std::string password_;
    std::string lastResponse_;
    std::string errorDetail_;
    std::string slotKey_; // the held per-server slot, "" when none
};

} // namespace torvik
