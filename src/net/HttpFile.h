#pragma once
// HttpFile: an HTTP or HTTPS file opened with GET (or HEAD) from a byte position.
//
// Open sends the request on the file's HttpConnection: the version text ("HTTP/1.0" unless
// SetHttpVersion(true)), "Accept: */*", the session's agent, no caching, the referer, the
// session's cookies when enabled, the session's proxy login, and "Range: bytes=N-" for a
// nonzero position ("bytes=N-M" when the caller set a range end beyond N: the server then sends
// only the bytes up to M, and a transfer that stops at its end leaves nothing in flight). It
// judges the answer:
//   2xx            Ok; Content-Type and Last-Modified are kept. From position 0 the size is
//                  the Content-Length (kSizeUnknown without one). From a nonzero position the
//                  answer must be 206 with "Content-Range: bytes first-last/total" where first
//                  equals the position and first <= last < total; the size is then total (a
//                  total that differs from what the caller knew is the caller's size change).
//                  Anything else from a nonzero position is NoResume.
//   3xx            Redirect when a Location value resolves (against the request's URL) to a
//                  usable HTTP, HTTPS or FTP URL; ResponseText() is then that absolute URL
//                  (with a login only when the Location itself carries one). A 3xx without
//                  a usable Location is ServerError.
//   401            with a login on the connection and a Basic challenge, the request is sent
//                  once more with the login; the login is never sent before the server asked
//                  for one, on this session, for the path's folder or one above it.
//                  Otherwise AccessDenied.
//   other          MapHttpStatus (404 NotFound, 407 ProxyAuthRequired, ...), nothing read.
// Failures of the connection itself are mapped by MapPlatformError(NetError), with the reason
// in ErrorDetail().
//
// Read returns the body; the end of the data is reported only on a clean end (length
// reached, last chunk, or an orderly close where the body runs until close).
//
// Thread contract: as InternetFile.

#include "net/DigestHeaders.h"
#include "net/InternetFile.h"

namespace torvik {

class HttpClient;
class HttpConnection;
struct HttpRequest;
struct HttpResponseHead;

class HttpFile final : public InternetFile {
  public:
    // The longest redirect chain OpenFollowingRedirects follows.
    static constexpr int kMaxRedirects = 16;

    HttpFile();
    ~HttpFile() override;

    void SetHttpVersion(bool http11);
    void SetReferer(std::string_view referer);
    void SetSecure(bool secure) { secure_ = secure; }
    bool IsSecure() const { return secure_; }
    void SetCookies(bool useCookies) { useCookies_ = useCookies; }
    bool CookiesUsed() const { return useCookies_; }
    // A Cookie header given from outside (the browser's cookies for a download it handed
    // over); when set it is sent instead of the session's cookies.
    void SetCookieHeader(std::string_view header) { cookieHeader_.assign(header); }
    void SetUseHead(bool useHead) { useHead_ = useHead; }
    // The byte before which the data of the next Opens may stop (exclusive), or kSizeUnknown
    // for data to the end of the file. Asked for from a nonzero position only; the size is
    // still the file's whole size. A server may send more than asked, and the data may also
    // end before the range end when the file shrank: the reader checks both.
    void SetRangeEnd(int64_t end) { rangeEnd_ = end; }
    int64_t RangeEnd() const { return rangeEnd_; }
    // A range end applies from position 0 too ("bytes=0-M"): the answer is 206 with the
    // file's size in its Content-Range, or 200 with the whole file (AnsweredWhole), which the
    // reader then takes as it is. A 416 to it (an empty file) is asked again without a range.
    void SetRangeFromStart(bool fromStart) { rangeFromStart_ = fromStart; }
    // The last Open from position 0 asked for a range and got the whole file.
    bool AnsweredWhole() const { return answeredWhole_; }
    // Milliseconds from sending the last request to its answer's head: a round trip to the
    // server and its time to answer.
    uint64_t LastExchangeMs() const { return exchangeMs_; }
    // Sends the request of a later Open(path, position) now, while the present answer's body
    // is still being read, so that the server's data runs on without a pause between the two
    // answers (the range end and other settings as they are now: the Open must use the same).
    // Only from a nonzero position, when the server keeps the connection.
    InternetResult AskAhead(std::string_view path, int64_t position);
    // The server keeps the connection after the present answer: once its body is read, the
    // next Open on this file goes over the same connection without a new handshake.
    bool KeepsConnection() const;
    // Sent as If-Range with every range request (empty: none): a server whose file is no
    // longer that version answers with the whole file, which a range request takes as
    // NoResume. A value with control characters is never sent.
    void SetIfRange(std::string_view validator);
    // The version of the file the last 2xx answer named: its strong ETag, else its
    // Last-Modified text; empty when it named neither.
    const std::string& Validator() const { return validator_; }

    void Close() override;
    int64_t Size() const override { return size_; }
    InternetResult Open(std::string_view path, int64_t position) override;
    InternetResult Read(void* buffer, size_t length, size_t& bytesRead) override;

    // The file name the last 2xx answer offered in Content-Disposition, as one safe local
    // path component (what follows the last "/" or "\\", made safe); "" when it offered none
    // or nothing usable. For the local name when the user gave none.
    const std::string& ContentDispositionName() const { return dispositionName_; }

    // The checksums of the whole file that the last 2xx answer gave in Repr-Digest and Digest
    // (both describe the whole file, also in an answer to a range request).
    const ServedChecksums& Checksums() const { return checksums_; }

    // The status of the last answer (0 before one).
    int StatusCode() const { return statusCode_; }
    // The Retry-After value of the last answer as sent (see ParseRetryAfterMs); "" without.
    const std::string& RetryAfter() const { return retryAfter_; }
    const std::string& VersionText() const { return version_; }

    // Opens urlText on connection with file, following up to kMaxRedirects redirects (one
    // more is ServerError). A missing user name or password is taken from the URL. A target on
    // the same server (scheme, host, port) is opened on the same connection; another server
    // gets connection connected anew, with the target's own login only. finalUrl is cleared,
    // and after a redirect holds the absolute URL of the last target; sameServer is true when
    // every target lay on the server of the first URL. The file's secure flag follows each
    // URL's scheme. A redirect to an FTP URL ends with Redirect (finalUrl holds it).
    static InternetResult OpenFollowingRedirects(std::string_view urlText,
                                                 std::string_view userName,
                                                 std::string_view password,
                                                 HttpConnection& connection, HttpFile& file,
                                                 std::string& finalUrl, bool& sameServer);

  private:
    HttpConnection* HttpConnectionOrNull() const;
    HttpClient* LiveClient() const;
    bool RangeAsked(int64_t position) const;
    bool LoginWanted(HttpConnection& connection, std::string_view path) const;
    HttpRequest BuildRequest(HttpConnection& connection, std::string_view path, int64_t position,
                             bool withLogin) const;
    InternetResult SendAndJudge(HttpConnection& connection, std::string_view path, int64_t position,
                                bool withLogin);
    InternetResult JudgeRange(const HttpResponseHead& head, int64_t position);
    InternetResult JudgeRedirect(HttpConnection& connection, const HttpResponseHead& head,
                                 std::string_view path);

    std::string referer_;
    bool useHead_ = false;
    int64_t rangeEnd_ = kSizeUnknown;
    bool rangeFromStart_ = false;
    bool answeredWhole_ = false;
    uint64_t exchangeMs_ = 0;
    std::string ifRange_;
    std::string validator_;
    bool secure_ = false;
    bool useCookies_ = true;
    std::string cookieHeader_;
    std::string version_ = "HTTP/1.0";
    int64_t size_ = kSizeUnknown;
    int statusCode_ = 0;
    std::string retryAfter_;
    std::string dispositionName_;
    ServedChecksums checksums_;
    bool challengedBasic_ = false; // the last 401 offered Basic authentication
    HttpClient* client_ = nullptr; // the connection's client while a response is open
};

} // namespace torvik
