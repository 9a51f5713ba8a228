#include "net/ProtocolFile.h"

#include "net/AbortToken.h"
#include "net/HttpClient.h"
#include "net/InternetSession.h"
#include "net/ProxyConfig.h"

namespace torvik {

// Both connections hold a raw pointer to the one token, so a single Abort reaches whichever of
// them is in use. token_ is declared before the connections and is therefore destroyed after them.
ProtocolFile::ProtocolFile(InternetSession* session)
    : token_(std::make_unique<AbortToken>()), session_(session) {
    ftpConnection_.SetAbortToken(token_.get());
    httpConnection_.SetAbortToken(token_.get());
}

ProtocolFile::~ProtocolFile() {
    // An Abort running on another thread finishes before the members go.
    std::lock_guard lock(lock_);
}

InternetResult ProtocolFile::SetSession(InternetSession* session) {
    session_ = session;
    return InternetResult::Ok;
}

InternetResult ProtocolFile::Open(InternetScheme scheme, std::string_view hostName,
                                  std::string_view userName, std::string_view password,
                                  uint16_t port, std::string_view path, int64_t position) {
    errorText_.clear();
    ServerConnection* connection = nullptr;
    InternetFile* file = nullptr;
    // Cleared on each Open, or an HTTP transfer after a proxied FTP one would still count as not
    // resumable.
    throughProxy_ = false;
    switch (scheme) {
    case InternetScheme::Ftp:
        if (HasFtpProxy(hostName, port)) {
            // The proxy fetches the file for us and answers in HTTP: Range, 206 and its
            // login work as for any HTTP request; cookies have no place there.
            throughProxy_ = true;
            connection = &httpConnection_;
            file = &httpFile_;
            httpFile_.SetSecure(false);
            httpFile_.SetCookies(false);
            break;
        }
        connection = &ftpConnection_;
        file = &ftpFile_;
        break;
    case InternetScheme::Http:
    case InternetScheme::Https:
        connection = &httpConnection_;
        file = &httpFile_;
        httpFile_.SetSecure(scheme == InternetScheme::Https);
        break;
    case InternetScheme::Unknown:
        return InternetResult::BadUrl;
    }
    if (connection == nullptr)
        return InternetResult::BadUrl;
    {
        std::lock_guard lock(lock_);
        currentConnection_ = connection;
        currentFile_ = file;
    }
    // Asked after the proxy lookup, which can wait, so an Abort during it stops here before
    // Connect runs. Nothing resets the flag: once aborted, this object refuses every later Open.
    if (IsAborted()) {
        errorText_ = "the transfer was aborted";
        return InternetResult::ConnectionAborted;
    }

    if (throughProxy_ && position > 0) {
        // An FTP gateway's partial answers cannot be trusted: squid (5.7) sends REST to the
        // server and then skips the same count of the data once more, so a 206 that names
        // the right range carries the bytes from twice the position.
        errorText_ = "a resume through the FTP proxy is not trusted";
        return InternetResult::NoResume;
    }
    // Set for every transfer, as the HTTP connection object outlives one and would otherwise keep
    // the mode of the last.
    httpConnection_.SetFtpThroughProxy(throughProxy_);
    static_cast<void>(connection->SetSession(session_));
    InternetResult result = connection->Connect(hostName, userName, password, port);
    if (result != InternetResult::Ok) {
        errorText_ = !connection->LastResponse().empty() ? connection->LastResponse()
                                                         : connection->ErrorDetail();
        return result;
    }
    static_cast<void>(file->SetConnection(connection));
    result = file->Open(path, position);
    if (result != InternetResult::Ok)
        errorText_ = !file->ResponseText().empty() ? file->ResponseText() : file->ErrorDetail();
    return result;
}

InternetResult ProtocolFile::ConnectAhead(InternetScheme scheme, std::string_view hostName,
                                          std::string_view userName, std::string_view password,
                                          uint16_t port) {
    errorText_.clear();
    if (scheme != InternetScheme::Http && scheme != InternetScheme::Https)
        return InternetResult::BadUrl;
    {
        // Picked already here, since Request and AskAhead turn down anything but httpFile_ as the
        // current file.
        std::lock_guard lock(lock_);
        currentConnection_ = &httpConnection_;
        currentFile_ = &httpFile_;
    }
    throughProxy_ = false;
    if (IsAborted())
        return InternetResult::ConnectionAborted;
    httpFile_.SetSecure(scheme == InternetScheme::Https);
    httpConnection_.SetFtpThroughProxy(false);
    static_cast<void>(httpConnection_.SetSession(session_));
    InternetResult result = httpConnection_.Connect(hostName, userName, password, port);
    if (result != InternetResult::Ok) {
        errorText_ = httpConnection_.ErrorDetail();
        return result;
    }
    static_cast<void>(httpFile_.SetConnection(&httpConnection_));
    // The client is chosen by the file's secure flag and cookie use, so both must be settled
    // before this call; SetSecure has to stay above it.
    HttpClient* client = httpConnection_.Client(httpFile_.IsSecure(), httpFile_.CookiesUsed());
    if (client == nullptr) {
        errorText_ = httpConnection_.ErrorDetail();
        return InternetResult::GeneralFailure;
    }
    NetStatus connected = client->ConnectAhead(httpConnection_.AbortSignal());
    if (!connected) {
        errorText_ = connected.Error().Text();
        return MapPlatformError(connected.Error());
    }
    return InternetResult::Ok;
}

InternetResult ProtocolFile::Request(std::string_view path, int64_t position) {
    errorText_.clear();
    // Open's check of the position does not run on this path, so a proxied FTP file is turned down
    // here whatever its position.
    if (currentFile_ != &httpFile_ || throughProxy_ || !httpConnection_.IsConnected())
        return InternetResult::NotConnected;
    if (IsAborted())
        return InternetResult::ConnectionAborted;
    const InternetResult result = httpFile_.Open(path, position);
    if (result != InternetResult::Ok)
        errorText_ =
            !httpFile_.ResponseText().empty() ? httpFile_.ResponseText() : httpFile_.ErrorDetail();
    return result;
}

InternetResult ProtocolFile::AskAhead(std::string_view path, int64_t position) {
    if (currentFile_ != &httpFile_ || throughProxy_ || IsAborted())
        return InternetResult::NotConnected;
    return httpFile_.AskAhead(path, position);
}

bool ProtocolFile::CanCarryNextRequest() const {
    if (currentFile_ != &httpFile_ || throughProxy_ || IsAborted())
        return false;
    // A request sent ahead belongs to the one who sent it.
    const HttpClient* client = httpConnection_.CurrentClient();
    return client != nullptr && client->CanReuse() && !client->HasRequestAhead();
}

bool ProtocolFile::AwaitsRequest() const {
    // A kept connection's last answer was read to its end: nothing is open for Read.
    return CanCarryNextRequest();
}

InternetResult ProtocolFile::Read(void* buffer, size_t length, size_t& bytesRead) {
    bytesRead = 0;
    // Null until an Open or ConnectAhead has picked a file. A failed Open leaves its pick in
    // place, so a Read after it is answered by that file and not with NoFile.
    if (currentFile_ == nullptr)
        return InternetResult::NoFile;
    return currentFile_->Read(buffer, length, bytesRead);
}

int64_t ProtocolFile::Size() const {
    return currentFile_ != nullptr ? currentFile_->Size() : kSizeUnknown;
}

bool ProtocolFile::Resumable() const {
    // httpFile_ carries the proxied transfer, so its own flag must not be asked: a 206 from the
    // gateway could make it say yes.
    if (throughProxy_)
        return false;
    return currentFile_ != nullptr ? currentFile_->Resumable() : true;
}

// May block for as long as a libproxy lookup takes, up to the session's connect time-out; the
// token lets Abort end it early. No session, a failed lookup, a direct route and a SOCKS proxy all
// give false.
bool ProtocolFile::HasFtpProxy(std::string_view hostName, uint16_t port) const {
    if (session_ == nullptr)
        return false;
    // Only an HTTP proxy fetches ftp:// URLs for us; through a SOCKS proxy we speak FTP.
    const NetResult<ProxyServer> proxy = session_->Settings().Proxy.ProxyFor(
        ProxyQuery{"ftp", hostName, port, session_->Settings().ConnectTimeoutMs, token_.get()});
    return proxy.IsOk() && proxy.Value().IsHttp();
}

bool ProtocolFile::IsAscii() const {
    return currentFile_ == &ftpFile_ && ftpFile_.IsAscii();
}

void ProtocolFile::Abort() {
    std::lock_guard lock(lock_);
    // The flag is set before the wake-up: the owner, once woken, must find IsAborted true, or it
    // could go on to its next step. The release store pairs with the acquire load there.
    aborted_.store(true, std::memory_order_release);
    // Wakes whatever blocks; the owner's thread closes the descriptors afterwards.
    token_->Abort();
}

} // namespace torvik
