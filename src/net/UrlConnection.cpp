/*
 * Parses a URL, picks the FTP or the HTTP connection by its scheme and passes the connect call on
 * to it. HostName and Port then answer from the picked connection. Session and abort token go to
 * both, because the scheme is known only once Connect runs.
 */
#include "net/UrlConnection.h"

namespace torvik {

UrlConnection::UrlConnection() = default;

UrlConnection::~UrlConnection() = default;

InternetResult UrlConnection::Connect(std::string_view urlText, std::string_view userName,
                                      std::string_view password, uint16_t port) {
    Close();
    // Cleared before parsing, so a URL that fails to parse leaves no earlier scheme or connection
    // current.
    scheme_ = InternetScheme::Unknown;
    current_ = nullptr;
    const InternetResult parsed = url_.Parse(urlText);
    if (parsed != InternetResult::Ok)
        return parsed;
    scheme_ = url_.Scheme();
    // Chosen before the attempt, so it stays current even when connecting fails.
    current_ = url_.IsFtp() ? static_cast<ServerConnection*>(&ftp_) : &http_;
    return current_->Connect(url_.HostName(), userName.empty() ? url_.UserName() : userName,
                             password.empty() ? url_.Password() : password,
                             port != 0 ? port : url_.Port());
}

std::string UrlConnection::HostName() const {
    return current_ != nullptr ? current_->HostName() : std::string();
}

uint16_t UrlConnection::Port() const {
    return current_ != nullptr ? current_->Port() : 0;
}

void UrlConnection::SetSession(InternetSession* session) {
    static_cast<void>(http_.SetSession(session));
    static_cast<void>(ftp_.SetSession(session));
}

void UrlConnection::SetAbortToken(AbortToken* token) {
    http_.SetAbortToken(token);
    ftp_.SetAbortToken(token);
}

void UrlConnection::Close() {
    http_.Close();
    ftp_.Close();
}

} // namespace torvik
