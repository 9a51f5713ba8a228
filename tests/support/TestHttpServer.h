#pragma once
// TestHttpServer: a programmable, fault-injecting HTTP and HTTPS server for tests.
//
// Listens on 127.0.0.1 with ports the system picks (plain HTTP, and HTTPS with a certificate
// of TestCertificates when asked), serves many connections at once, each on a thread of its
// own, and answers each path as its TestRoute says: a body from memory or a generated pattern
// (TestPattern.h: 5 GB need no memory), any status and headers, byte ranges honoured, ignored
// or answered wrongly, the connection dropped after N body bytes, throttling, redirects,
// Basic authentication, Last-Modified, keep-alive on or off, and hostile answers (slow or
// endless headers, a huge status line, an endless chunked body, raw bytes, silence).
// Paths without a route get 404. It counts requests and body bytes per path and records every
// request head byte for byte, with the time it arrived. A route may push back: a request that
// finds too many responses of its path at work is refused with 503 or 429 and a Retry-After
// (seconds or an HTTP date), or with a reset connection; the record says when the refusal
// asked the client to come back.
//
//   TestHttpServer server;                                   // plain HTTP only
//   server.SetRoute("/file.bin", TestRoute::Pattern(100 << 20));
//   ... fetch server.Url("/file.bin") ...
//   EXPECT_EQ(server.RequestCount("/file.bin"), 1u);
//
//   TestCertificates::TrustTestCa();                          // before any TLS client context
//   TestHttpServer secure(TestHttpServer::Options{.Tls = true});
//   ... fetch secure.TlsUrl("/file.bin") ...                 // https://localhost:port/...
//
// Thread contract: every method is thread-safe; a route change applies to the next request.
// Stop() (also run by the destructor) ends every connection and joins every thread.

#include "TestCertificates.h"
#include "TestPattern.h"
#include "TestServerIo.h"

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>
#include <utility>
#include <vector>

namespace torvik::test {

// How a route answers a Range request.
enum class RangeMode {
    Honour,     // 206 with the asked range (416 beyond the end)
    Ignore,     // 200 with the whole resource
    WrongStart, // 206 whose range (and body) starts WrongStartShift bytes after the asked one
    WrongTotal, // 206 with the right range but a total 1000 bytes too large
    OpenOnly,   // 206 for a range to the resource's end, 200 with all of it for one that
                // stops before the end
};

struct TestRoute {
    int Status = 200;
    std::string Reason;                                       // "" = the usual text for the status
    std::vector<std::pair<std::string, std::string>> Headers; // extra header fields
    std::string ContentType = "application/octet-stream";

    // The resource: Body, or a generated pattern of PatternSize bytes.
    std::string Body;
    std::optional<uint64_t> PatternSize;

    RangeMode Ranges = RangeMode::Honour;
    uint64_t WrongStartShift = 1;
    bool SendContentLength = true; // false: no length, the body ends with the close
    bool Chunked = false;          // send the body chunked
    size_t ChunkSize = 16 * 1024;
    bool EndlessChunked = false; // chunks of pattern bytes for ever

    // Cut the connection (no TLS close) after this many body bytes of a response; 0: never.
    uint64_t DropAfterBodyBytes = 0;
    // Cut the connection where a response reaches this offset of the resource; 0: never.
    uint64_t DropAtOffset = 0;
    // How many responses of this path are cut (-1: every one); responses that do not reach
    // the cut do not count.
    int DropCount = -1;
    uint64_t ThrottleBytesPerSecond = 0; // per connection; 0: as fast as possible
    // Bytes from this offset of the resource on are held back while the server holds
    // (SetHolding): a response that reaches it waits there, its connection open, until the
    // server lets it go on, the client goes away or the server stops.
    std::optional<uint64_t> HoldFrom;
    std::optional<bool> KeepAlive; // default: the server's setting
    // Each answer waits this long after its request head (a far-away server's round trip).
    int AnswerDelayMs = 0;
    // Answers with keep-alive, then closes the connection anyway (as a server whose idle
    // time-out fires just when the client sends its next request).
    bool CloseAfterResponse = false;
    std::optional<int64_t> LastModified; // unix seconds
    // Sent as ETag when not empty (with its quotes, e.g. "\"v1\""). A Range request whose
    // If-Range names another version gets the whole resource (200), as RFC 9110 asks.
    std::string ETag;
    std::string Location; // sent as Location (use with a 3xx Status)

    // Push-back: a request that finds BusyAbove responses of this path at work is refused
    // (0: never). A response stops counting once its last bytes are on their way or its
    // client has gone. The refusal is BusyStatus with "Retry-After: BusyRetryAfterSeconds"
    // (negative: none), or with BusyRetryAfterAsDate the HTTP date that many whole seconds
    // after the current second; with BusyReset the connection is reset instead.
    size_t BusyAbove = 0;
    size_t BusyRequest = 0; // the request of this number (1, 2, ...) of the path is refused too
    std::optional<uint64_t> BusyRangeFrom; // the first request for a range from here is too
    // A refusal goes out this long after its request (a busy server slow to say so); a request
    // that comes meanwhile was sent before its client could know of it.
    int BusyAnswerDelayMs = 0;
    int BusyStatus = 503;
    int BusyRetryAfterSeconds = 2;
    bool BusyRetryAfterAsDate = false;
    bool BusyReset = false;

    // Basic authentication required: 401 with WWW-Authenticate unless the request carries
    // this login.
    std::string AuthUser;
    std::string AuthPassword;

    // Hostile answers.
    int SlowHeadIntervalMs = 0;     // the head goes out one byte per interval
    bool EndlessHeaders = false;    // header lines for ever
    size_t StatusLineBytes = 0;     // a status line this long (e.g. 10 MB), then the close
    bool Silent = false;            // read the request, never answer
    std::optional<std::string> Raw; // exactly these bytes as the answer, then the close

    static TestRoute Text(std::string body, std::string contentType = "text/plain");
    static TestRoute Pattern(uint64_t size);
    static TestRoute Redirect(std::string location, int status = 302);
    static TestRoute WithStatus(int status, std::string body = std::string());
};

struct RecordedRequest {
    uint64_t ConnectionId = 0; // 1, 2, ... in the order of acceptance
    bool Secure = false;
    std::string Method;
    std::string Target; // as sent (origin form, or absolute form)
    std::string Path;   // the target's path without the query
    std::string Version;
    std::vector<std::pair<std::string, std::string>> Headers;
    std::string RawHead; // every byte of the head, up to and including the empty line
    std::chrono::steady_clock::time_point Time; // when the head had arrived
    bool Refused = false;                       // the route pushed back
    // The time before which the refusal asked for no new request (its Retry-After); none for
    // a reset or a refusal without Retry-After.
    std::optional<std::chrono::steady_clock::time_point> NotBefore;
    // When the refusal went out (BusyAnswerDelayMs after Time).
    std::chrono::steady_clock::time_point RefusalSent;

    // The first field of that name (ignoring case), "" when absent.
    std::string Header(std::string_view name) const;
    bool HasHeader(std::string_view name) const;
};

// A finished download looks for a checksum file beside its address ("<path>.sha256", then
// ".sha512"): tests that count a file's own requests leave these out.
inline bool IsChecksumFileRequest(const RecordedRequest& request) {
    return request.Path.ends_with(".sha256") || request.Path.ends_with(".sha512");
}

// "bytes=a-b" as (a, b + 1); b + 1 is 0 for an open range "bytes=a-"; (-1, -1) without a range.
std::pair<int64_t, int64_t> RequestedRange(const std::string& rangeHeader);

class TestHttpServer {
  public:
    struct Options {
        bool Plain = true; // serve HTTP
        bool Tls = false;  // serve HTTPS too
        TestCertKind Certificate = TestCertKind::Good;
        bool KeepAlive = true;
    };

    TestHttpServer() : TestHttpServer(Options()) {}
    explicit TestHttpServer(Options options);
    ~TestHttpServer();
    TestHttpServer(const TestHttpServer&) = delete;
    TestHttpServer& operator=(const TestHttpServer&) = delete;

    uint16_t Port() const { return plainPort_; }  // 0 without plain HTTP
    uint16_t TlsPort() const { return tlsPort_; } // 0 without HTTPS
    // "http://127.0.0.1:port/path" and "https://localhost:port/path" (host replaceable).
    std::string Url(std::string_view path, std::string_view host = "127.0.0.1") const;
    std::string TlsUrl(std::string_view path, std::string_view host = "localhost") const;

    // The route of a path (the target without its query; a route for the whole target with
    // its query wins).
    void SetRoute(const std::string& path, TestRoute route);
    void ModifyRoute(const std::string& path, const std::function<void(TestRoute&)>& change);
    void RemoveRoute(const std::string& path);
    void SetKeepAlive(bool keepAlive);
    // Every path silent (accept, read, never answer) while set.
    void SetSilent(bool silent);
    // Whether responses stop at their route's HoldFrom (they do from the start); false lets
    // the waiting ones go on.
    void SetHolding(bool holding);
    // Closes every throttled response in progress at its next piece (the client reconnects
    // to whatever route the path has by then).
    void CutThrottledResponses();

    size_t RequestCount() const;
    size_t RequestCount(const std::string& path) const;
    uint64_t BodyBytesSent() const;
    uint64_t BodyBytesSent(const std::string& path) const;
    uint64_t ConnectionCount() const;
    std::vector<RecordedRequest> Requests() const;
    std::optional<RecordedRequest> LastRequest() const;
    // Waits until at least count requests (or connections) arrived; false after timeoutMs.
    bool WaitForRequests(size_t count, int timeoutMs = 5000) const;
    bool WaitForConnections(uint64_t count, int timeoutMs = 5000) const;
    // Responses in progress (from the request head read to the last byte written, so always
    // within the client's own connection): the most at once, in all and of different paths.
    size_t MostResponsesAtOnce() const;
    size_t MostPathsAtOnce() const;
    // The most responses at once that a pushing-back route served (refusals not counted).
    size_t MostServedAtOnce(const std::string& path) const;
    // Waits until responses of at least count different paths are in progress at once.
    bool WaitForPathsAtOnce(size_t count, int timeoutMs = 5000) const;
    // Waits until the server has counted at least bytes of body for path (the client may have
    // read them before the server's thread counts what it wrote); false after timeoutMs.
    bool WaitForBodyBytes(const std::string& path, uint64_t bytes, int timeoutMs = 5000) const;

    void Stop();

  private:
    class Connection;

    void AcceptLoop();
    void Serve(int fd, bool secure, uint64_t id);
    std::shared_ptr<const TestRoute> FindRoute(const std::string& target,
                                               const std::string& path) const;
    bool TakeDrop(const std::string& path, const TestRoute& route);
    // Waits while the server holds; false when the client on fd went away or the server stops.
    bool WaitWhileHolding(int fd);
    void CountBody(const std::string& path, uint64_t bytes);
    void BeginResponse(const std::string& path);
    void EndResponse(const std::string& path);
    // Records the request; for a route that pushes back, decides whether it is refused (and
    // when the refusal asks the client back) or takes one of the route's places.
    // The Retry-After value of a refusal ("" for none).
    std::string Record(RecordedRequest& request, int fd);
    // The response on fd no longer counts for its path's push-back.
    void LeaveBusyPlace(const std::string& path, int fd);
    friend class Connection;

    Options options_;
    int plainFd_ = -1;
    int tlsFd_ = -1;
    int stopFd_ = -1;
    int releaseFd_ = -1; // readable while the server does not hold
    uint16_t plainPort_ = 0;
    uint16_t tlsPort_ = 0;
    void* tlsContext_ = nullptr; // SSL_CTX*
    std::atomic<bool> stopping_{false};
    std::atomic<bool> keepAlive_{true};
    std::atomic<bool> silent_{false};
    std::atomic<uint64_t> throttleCuts_{0};
    std::atomic<bool> holding_{true};
    ConnectionThreads connections_;
    std::thread acceptThread_;

    mutable std::mutex mutex_;
    mutable std::condition_variable changed_;
    std::map<std::string, std::shared_ptr<const TestRoute>> routes_; // guarded by mutex_
    std::map<std::string, int> dropsDone_;                           // guarded by mutex_
    std::map<std::string, size_t> requestsPerPath_;                  // guarded by mutex_
    std::map<std::string, uint64_t> bytesPerPath_;                   // guarded by mutex_
    std::vector<RecordedRequest> requests_;                          // guarded by mutex_
    uint64_t connectionCount_ = 0;                                   // guarded by mutex_
    uint64_t bodyBytes_ = 0;                                         // guarded by mutex_
    size_t responsesOpen_ = 0;                                       // guarded by mutex_
    size_t mostResponsesOpen_ = 0;                                   // guarded by mutex_
    size_t mostPathsOpen_ = 0;                                       // guarded by mutex_
    std::map<std::string, size_t> openPerPath_;                      // guarded by mutex_
    std::map<std::string, std::vector<int>> busyPlaces_; // guarded by mutex_: fds served
    std::map<std::string, bool> busyRangeRefused_;       // guarded by mutex_: BusyRangeFrom used
    std::map<std::string, size_t> mostServed_;           // guarded by mutex_
};

} // namespace torvik::test
