#pragma once
// ProtocolFile: one transfer of a download section, whatever its protocol. It pairs an
// HttpConnection with an HttpFile and an FtpConnection with an FtpFile; Open picks the pair by
// the scheme, connects and opens the file at a byte position; Read reads from it.
//
// Abort may be called from any thread while the owner is blocked in Open or Read: it marks the
// transfer aborted and wakes the blocked call through the AbortToken, which then fails with
// ConnectionAborted within 100 ms (a blocked name lookup, connect, TLS handshake or read
// alike). Abort
// never closes a descriptor: the owner's thread closes everything when its call has returned,
// at the latest in the destructor. An Abort before Open makes Open fail at once.
//
// An ftp:// URL goes through the session's proxy for FTP when it has one (a named proxy for
// "ftp", or ftp_proxy in the environment), as HTTP proxies fetch FTP for their clients: an
// absolute "GET ftp://host/path" to the proxy. Such a file is fetched in one piece from its
// start: FTP gateways answer Range requests with wrong data under a right Content-Range
// (squid sends REST and then skips as many bytes again), so a nonzero position is NoResume
// and Resumable() is false. Without such a proxy FTP goes direct.
//
// Typical use by a section thread:
//     ProtocolFile file(&session);
//     file.GetHttpFile().SetHttpVersion(true);
//     InternetResult r = file.Open(InternetScheme::Http, host, user, password, port, path, pos);
//     while (r == InternetResult::Ok && ...) r = file.Read(buffer, sizeof buffer, got);
//
// Thread contract: one owner thread for everything but Abort() and IsAborted() (any thread).
// The destructor waits for an Abort in progress; the session outlives the file.

#include "net/FtpConnection.h"
#include "net/FtpFile.h"
#include "net/HttpConnection.h"
#include "net/HttpFile.h"
#include "net/InternetResult.h"
#include "net/Url.h"

#include <atomic>
#include <cstddef>
#include <cstdint>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>

namespace torvik {

class AbortToken;
class InternetSession;

class ProtocolFile {
  public:
    explicit ProtocolFile(InternetSession* session = nullptr);
    ~ProtocolFile();
    ProtocolFile(const ProtocolFile&) = delete;
    ProtocolFile& operator=(const ProtocolFile&) = delete;

    InternetResult SetSession(InternetSession* session);

    // BadUrl for a scheme other than FTP, HTTP, HTTPS. Connects the scheme's connection (HTTPS
    // sets the HTTP file's secure flag) and opens path (the percent-encoded form, Url::Path)
    // at position. On failure ErrorText() explains: the redirect target (Redirect), the
    // server's text (ServerMessage), or the library's reason (a certificate that does not
    // verify, for example). The other protocol's connection and file stay untouched.
    // ConnectionAborted after Abort.
    InternetResult Open(InternetScheme scheme, std::string_view hostName, std::string_view userName,
                        std::string_view password, uint16_t port, std::string_view path,
                        int64_t position);
    // Connects to an HTTP or HTTPS server ahead of the first request (the network connection
    // too: TCP, the proxy's tunnel, TLS), so that Request costs one round trip only. BadUrl
    // for FTP, which connects in Open.
    InternetResult ConnectAhead(InternetScheme scheme, std::string_view hostName,
                                std::string_view userName, std::string_view password,
                                uint16_t port);
    // Opens path at position with a new request on the open HTTP connection: one connected
    // ahead, or one whose last answer was read to its end and that the server kept. The HTTP
    // file's settings (its range end above all) apply. NotConnected without such a connection.
    InternetResult Request(std::string_view path, int64_t position);
    // The HTTP connection can carry the next request without a new handshake: the present
    // answer was read to its end and the server keeps the connection.
    bool CanCarryNextRequest() const;
    // Sends the request of the next Request(path, position) now, while the present answer is
    // still being read (see HttpFile::AskAhead).
    InternetResult AskAhead(std::string_view path, int64_t position);
    // Connected ahead, or kept with its last answer read to the end: Request comes next.
    bool AwaitsRequest() const;

    // The current file's Read; NoFile before a successful Open.
    InternetResult Read(void* buffer, size_t length, size_t& bytesRead);

    // The current file's size (kSizeUnknown when not given or no file).
    int64_t Size() const;
    // The current file's resumable flag (true when no file).
    bool Resumable() const;
    // An FTP file transferred in ASCII: its offsets do not match the remote file, so it is
    // fetched in one piece, never split and never resumed.
    bool IsAscii() const;
    // Fetched in one piece from its start, never split and never resumed: ASCII FTP, and
    // FTP through a proxy.
    bool IsOnePiece() const { return IsAscii() || throughProxy_; }
    // The last Open of an ftp:// URL went through the session's FTP proxy (an HTTP proxy):
    // the HTTP file carried it, and a folder's URL reads as the proxy's HTML listing page.
    bool IsThroughProxy() const { return throughProxy_; }
    // The explanation of the last failed Open ("" when none).
    const std::string& ErrorText() const { return errorText_; }
    // The current file (null before Open chose one).
    InternetFile* CurrentFile() const { return currentFile_; }

    // Any thread: marks the transfer aborted and wakes a blocked Open or Read.
    void Abort();
    bool IsAborted() const { return aborted_.load(std::memory_order_acquire); }

    // The parts, for configuration before Open (referer, version, cookies, passive mode,
    // transfer type).
    HttpFile& GetHttpFile() { return httpFile_; }
    FtpFile& GetFtpFile() { return ftpFile_; }
    HttpConnection& GetHttpConnection() { return httpConnection_; }
    FtpConnection& GetFtpConnection() { return ftpConnection_; }

  private:
    mutable std::mutex lock_; // serialises Abort against destruction
    std::atomic<bool> aborted_{false};
    std::unique_ptr<AbortToken> token_;
    InternetSession* session_ = nullptr;
    std::string errorText_;
    bool HasFtpProxy(std::string_view hostName, uint16_t port) const;

    InternetFile* currentFile_ = nullptr;
    bool throughProxy_ = false;
    ServerConnection* currentConnection_ = nullptr;
    FtpConnection ftpConnection_;
    HttpConnection httpConnection_;
    HttpFile httpFile_;
    FtpFile ftpFile_;
};

} // namespace torvik
