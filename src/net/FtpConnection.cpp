#include "net/FtpConnection.h"

#include "net/AbortToken.h"
#include "net/FtpControl.h"

namespace torvik {
namespace {

bool HasLineBreakOrNul(std::string_view text) {
    // The explicit length 3 keeps the NUL in the search set; as a plain C string the set would
    // stop before it.
    return text.find_first_of(std::string_view("\r\n\0", 3)) != std::string_view::npos;
}

} // namespace

FtpConnection::FtpConnection() = default;

FtpConnection::~FtpConnection() {
    Close();
}

InternetResult FtpConnection::Connect(std::string_view hostName, std::string_view userName,
                                      std::string_view password, uint16_t port) {
    Close();
    SetErrorDetail({});
    if (!TakeSessionSettings())
        return InternetResult::NotConnected;
    if (HasLineBreakOrNul(userName) || HasLineBreakOrNul(password)) {
        SetErrorDetail("a login with a line break or NUL is never sent");
        return InternetResult::BadParameter;
    }
    if (!AcquireSlot(hostName, port))
        return InternetResult::ConnectionAborted;
    auto control = std::make_unique<FtpControlConnection>();
    if (NetStatus routed = RouteThroughSocks(*control, hostName, port); !routed) {
        ReleaseSlot();
        SetErrorDetail(routed.Error().Text());
        return MapPlatformError(routed.Error());
    }
    const FtpStatus status =
        control->Connect(std::string(hostName), port, std::string(userName), std::string(password),
                         StreamTimeouts(), AbortSignal());
    if (!status.IsOk()) {
        ReleaseSlot();
        const InternetResult result = CommandFailure(status);
        // 530: the server refused the login (its text stays the last response).
        if (result == InternetResult::ServerMessage && status.Reply().Code == 530)
            return InternetResult::AccessDenied;
        return result;
    }
    control_ = std::move(control);
    SetLastResponse(control_->LastReplyText());
    StoreConnected(hostName, userName, password, port);
    return InternetResult::Ok;
}

NetStatus FtpConnection::RouteThroughSocks(FtpControlConnection& control, std::string_view hostName,
                                           uint16_t port) {
    // Only a SOCKS proxy carries FTP itself; an HTTP proxy is asked for ftp:// URLs by
    // ProtocolFile instead, and FTP connections otherwise go direct.
    NetResult<ProxyServer> proxy = Settings().Proxy.ProxyFor(
        ProxyQuery{"ftp", hostName, port, Settings().ConnectTimeoutMs, &AbortSignal()});
    if (!proxy)
        return proxy.Error();
    if (!proxy.Value().IsSocks())
        return NetStatus::Ok();
    // The session's proxy login is the tunnel's login here, as a SOCKS proxy asks per
    // connection.
    ProxyLogin login;
    if (Session() != nullptr)
        static_cast<void>(Session()->ApplyProxyLogin(login));
    control.SetSocksProxy(proxy.TakeValue(), Socks5Login{login.UserName, login.Password});
    return NetStatus::Ok();
}

void FtpConnection::Close() {
    // No QUIT: waiting for its reply could hold a closing section for a whole time-out when
    // the server has gone silent; servers take a dropped control connection as the end.
    control_.reset();
    ClearConnected();
}

InternetResult FtpConnection::Reconnect() {
    // Connect() takes views and closes first, so these copies keep the values alive while the
    // stored ones are cleared or replaced.
    const std::string host = HostName();
    const std::string user = UserName();
    const std::string password = Password();
    const uint16_t port = Port();
    return Connect(host, user, password, port);
}

InternetResult FtpConnection::ChangeDirectory(std::string_view path) {
    if (!IsConnected() || control_ == nullptr || !control_->IsConnected())
        return InternetResult::NotConnected;
    // FTP commands end at a line break, so such a path could be read as a second command.
    if (HasLineBreakOrNul(path))
        return InternetResult::BadParameter;
    const FtpStatus status = control_->ChangeDirectory(path, AbortSignal());
    if (status.IsOk())
        return InternetResult::Ok;
    return CommandFailure(status);
}

InternetResult FtpConnection::CommandFailure(const FtpStatus& status) {
    SetErrorDetail(status.Text());
    // A refusal carries a server reply worth keeping as the last response; other failures have
    // only a platform error to map.
    if (status.IsRefused()) {
        SetLastResponse(status.Reply().Text);
        return InternetResult::ServerMessage;
    }
    return MapPlatformError(status.Error());
}

} // namespace torvik
