/*
 * Holds the state a connection shares with its protocol subclasses: the session, a snapshot of its
 * settings, the login, the abort token and one per-server slot. IsConnected needs both
 * StoreConnected and an earlier TakeSessionSettings, because the generation it compares comes from
 * that snapshot.
 */
#include "net/ServerConnection.h"

#include "common/Text.h"
#include "net/AbortToken.h"

namespace torvik {

ServerConnection::ServerConnection()
    : ownToken_(std::make_unique<AbortToken>()), token_(ownToken_.get()) {}

// Calls ReleaseSlot rather than Close: the derived part is already gone here, so a derived Close
// could not run.
ServerConnection::~ServerConnection() {
    ReleaseSlot();
}

void ServerConnection::Close() {
    ClearConnected();
}

InternetResult ServerConnection::SetSession(InternetSession* session) {
    if (session == session_)
        return InternetResult::Ok;
    // Must come before session_ changes: the held slot belongs to the old session and has to go
    // back to it.
    ClearConnected();
    session_ = session;
    return InternetResult::Ok;
}

void ServerConnection::SetAbortToken(AbortToken* token) {
    token_ = token != nullptr ? token : ownToken_.get();
}

AbortToken& ServerConnection::AbortSignal() const {
    return *token_;
}

bool ServerConnection::IsConnected() const {
    if (!connected_ || session_ == nullptr)
        return false;
    return session_->IsOpenIn(settings_.Generation);
}

std::string ServerConnection::ServerKey() const {
    return StringPrintf("%s:%u", ToLowerAscii(hostName_).c_str(), static_cast<unsigned>(port_));
}

Timeouts ServerConnection::StreamTimeouts() const {
    Timeouts timeouts;
    timeouts.ConnectMs = settings_.ConnectTimeoutMs;
    timeouts.SendMs = settings_.SendTimeoutMs;
    timeouts.ReceiveMs = settings_.ReceiveTimeoutMs;
    return timeouts;
}

bool ServerConnection::TakeSessionSettings() {
    if (session_ == nullptr)
        return false;
    settings_ = session_->Settings();
    return settings_.IsOpen;
}

void ServerConnection::StoreConnected(std::string_view hostName, std::string_view userName,
                                      std::string_view password, uint16_t port) {
    hostName_.assign(hostName);
    userName_.assign(userName);
    password_.assign(password);
    port_ = port;
    connected_ = true;
}

void ServerConnection::ClearConnected() {
    connected_ = false;
    ReleaseSlot();
}

bool ServerConnection::AcquireSlot(std::string_view hostName, uint16_t port) {
    // Giving the old slot back first keeps a reconnect from waiting for a slot that it holds
    // itself.
    ReleaseSlot();
    if (session_ == nullptr)
        return false;
    std::string key =
        StringPrintf("%s:%u", ToLowerAscii(hostName).c_str(), static_cast<unsigned>(port));
    if (!session_->AcquireServerSlot(key, *token_))
        return false;
    // Stored after success, so ReleaseSlot does not return a slot that was not taken.
    slotKey_ = std::move(key);
    return true;
}

void ServerConnection::ReleaseSlot() {
    if (slotKey_.empty() || session_ == nullptr)
        return;
    session_->ReleaseServerSlot(slotKey_);
    // The cleared key makes a repeated release do nothing.
    slotKey_.clear();
}

} // namespace torvik
