/*
 * Answers HTTP requests on loopback from a table of routes, in plain text and over TLS, and can
 * misbehave on demand so that tests see how a client copes. AcceptLoop hands each accepted socket
 * to Serve, which runs a Connection: it reads a head, has the server record it, then responds or
 * refuses, until one side ends the connection. Routes, counters, recorded requests and busy places
 * are shared between the connection threads and the test's own thread under mutex_, and changed_
 * wakes the WaitFor methods. Stop ends the accept thread first, then the connections, and only
 * then closes the descriptors they poll.
 */
#include "TestHttpServer.h"

#include "TestServerIo.h"

#include <algorithm>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <ctime>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <openssl/ssl.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik::test {

namespace {

// Checked before each read, not after it, so the buffered bytes can pass this by up to one read of
// 16 KiB before the 431 goes out.
constexpr size_t kMaxRequestHead = 64 * 1024;
// Largest single write of a body that is neither chunked nor throttled. Holds and body counts work
// piece by piece, so this also sets how finely BodyBytesSent moves.
constexpr size_t kSendPiece = 256 * 1024;

// The sizes are compared first because std::equal takes its length from a alone and would read
// past a shorter b. The casts to unsigned char are needed since tolower is undefined for negative
// values other than EOF.
bool SameTextIgnoringCase(std::string_view a, std::string_view b) {
    return a.size() == b.size() && std::equal(a.begin(), a.end(), b.begin(), [](char x, char y) {
               return std::tolower(static_cast<unsigned char>(x)) ==
                      std::tolower(static_cast<unsigned char>(y));
           });
}

// Splits a comma-separated header value and compares each item without its surrounding blanks.
// "keep-alive, Close" contains "close", while "closed" does not, as whole items must match.
bool ContainsTokenIgnoringCase(std::string_view list, std::string_view token) {
    size_t pos = 0;
    // The end position itself is still allowed, so an empty last item is looked at too. After the
    // last item pos becomes size + 1, which ends the loop.
    while (pos <= list.size()) {
        size_t end = list.find(',', pos);
        if (end == std::string_view::npos)
            end = list.size();
        std::string_view item = list.substr(pos, end - pos);
        while (!item.empty() && (item.front() == ' ' || item.front() == '\t'))
            item.remove_prefix(1);
        while (!item.empty() && (item.back() == ' ' || item.back() == '\t'))
            item.remove_suffix(1);
        if (SameTextIgnoringCase(item, token))
            return true;
        pos = end + 1;
    }
    return false;
}

// A status not listed here gets the neutral word "Status", so a route can use any number. Respond
// asks for this text only when the route brings no reason of its own.
const char* ReasonFor(int status) {
    switch (status) {
    case 100:
        return "Continue";
    case 200:
        return "OK";
    case 204:
        return "No Content";
    case 206:
        return "Partial Content";
    case 301:
        return "Moved Permanently";
    case 302:
        return "Found";
    case 303:
        return "See Other";
    case 304:
        return "Not Modified";
    case 307:
        return "Temporary Redirect";
    case 308:
        return "Permanent Redirect";
    case 400:
        return "Bad Request";
    case 401:
        return "Unauthorized";
    case 403:
        return "Forbidden";
    case 404:
        return "Not Found";
    case 407:
        return "Proxy Authentication Required";
    case 410:
        return "Gone";
    case 416:
        return "Range Not Satisfiable";
    case 429:
        return "Too Many Requests";
    case 431:
        return "Request Header Fields Too Large";
    case 500:
        return "Internal Server Error";
    case 503:
        return "Service Unavailable";
    case 505:
        return "HTTP Version Not Supported";
    default:
        return "Status";
    }
}

// Builds the date form HTTP uses, always in GMT; 0 gives "Thu, 01 Jan 1970 00:00:00 GMT". The
// names come from the tables here instead of strftime so that the locale cannot change them, and
// gmtime_r is used because several connection threads may format dates at once.
std::string HttpDateText(int64_t unixSeconds) {
    static constexpr const char* kDays[7] = {"Sun", "Mon", "Tue", "Wed", "Thu", "Fri", "Sat"};
    static constexpr const char* kMonths[12] = {"Jan", "Feb", "Mar", "Apr", "May", "Jun",
                                                "Jul", "Aug", "Sep", "Oct", "Nov", "Dec"};
    const time_t seconds = static_cast<time_t>(unixSeconds);
    tm fields{};
    gmtime_r(&seconds, &fields);
    char text[64];
    std::snprintf(text, sizeof text, "%s, %02d %s %04d %02d:%02d:%02d GMT", kDays[fields.tm_wday],
                  fields.tm_mday, kMonths[fields.tm_mon], fields.tm_year + 1900, fields.tm_hour,
                  fields.tm_min, fields.tm_sec);
    return text;
}

// Strict parse: digits only, no sign and no blanks. The limit of 19 digits rules out overflow,
// since the largest such number, 9999999999999999999, still fits in 64 bits.
std::optional<uint64_t> Decimal(std::string_view text) {
    if (text.empty() || text.size() > 19)
        return std::nullopt;
    uint64_t value = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return std::nullopt;
        value = value * 10 + static_cast<uint64_t>(c - '0');
    }
    return value;
}

// A single range of "bytes=a-b", "bytes=a-" or "bytes=-n" within size; nullopt for anything
// else (several ranges, junk), which the server answers with the whole resource.
struct AskedRange {
    uint64_t First = 0;
    // Inclusive, as in the header: "bytes=0-99" gives First 0 and Last 99, which is 100 bytes.
    uint64_t Last = 0;
    // When set, First and Last keep their zeros and mean nothing; the answer is a 416.
    bool Unsatisfiable = false;
};

// For a size of 1000, "bytes=900-2000" gives 900 to 999, "bytes=-200" gives 800 to 999, and
// "bytes=1000-" is unsatisfiable. A nullopt is not an error to the caller: the request is then
// answered as if it had no Range header.
std::optional<AskedRange> ParseRange(const std::string& header, uint64_t size) {
    if (header.size() < 6 || !SameTextIgnoringCase(header.substr(0, 6), "bytes="))
        return std::nullopt;
    const std::string spec = header.substr(6);
    if (spec.find(',') != std::string::npos)
        return std::nullopt;
    const size_t dash = spec.find('-');
    if (dash == std::string::npos)
        return std::nullopt;
    const std::string firstText = spec.substr(0, dash);
    const std::string lastText = spec.substr(dash + 1);
    AskedRange range;
    // Suffix form, the last n bytes. A suffix longer than the resource means all of it:
    // "bytes=-5000" of 1000 bytes gives 0 to 999. The empty resource is handled before size - 1 is
    // formed, which would wrap around at zero.
    if (firstText.empty()) {
        const std::optional<uint64_t> suffix = Decimal(lastText);
        if (!suffix || *suffix == 0)
            return std::nullopt;
        if (size == 0) {
            range.Unsatisfiable = true;
            return range;
        }
        range.First = *suffix >= size ? 0 : size - *suffix;
        range.Last = size - 1;
        return range;
    }
    const std::optional<uint64_t> first = Decimal(firstText);
    if (!first)
        return std::nullopt;
    std::optional<uint64_t> last;
    if (!lastText.empty()) {
        last = Decimal(lastText);
        // Tested before the size, so a reversed range such as "bytes=2000-1500" counts as junk and
        // gets the whole resource, even where its start lies beyond the end.
        if (!last || *last < *first)
            return std::nullopt;
    }
    // Also catches every start in an empty resource, so size is at least 1 below and size - 1
    // cannot wrap.
    if (*first >= size) {
        range.Unsatisfiable = true;
        return range;
    }
    range.First = *first;
    range.Last = last ? std::min(*last, size - 1) : size - 1;
    return range;
}

} // namespace

// Turns the header into a half-open pair: "bytes=100-199" gives {100, 200}. An open end leaves
// last at -1, so "bytes=100-" gives {100, 0}, and an end of 0 therefore means no end was named.
// Text that does not start this way gives {-1, -1}. Unlike ParseRange it knows no size and does
// not clamp; Record uses the first value to recognise a range to refuse.
std::pair<int64_t, int64_t> RequestedRange(const std::string& rangeHeader) {
    long long first = -1;
    long long last = -1;
    if (std::sscanf(rangeHeader.c_str(), "bytes=%lld-%lld", &first, &last) < 1)
        return {-1, -1};
    return {first, last + 1};
}

// ---- routes and records ----

TestRoute TestRoute::Text(std::string body, std::string contentType) {
    TestRoute route;
    route.Body = std::move(body);
    route.ContentType = std::move(contentType);
    return route;
}

// Only the size is kept; the bytes are made by FillPattern as they are sent, so a huge resource
// takes no memory. A set PatternSize takes precedence over Body, even when it is 0.
TestRoute TestRoute::Pattern(uint64_t size) {
    TestRoute route;
    route.PatternSize = size;
    return route;
}

TestRoute TestRoute::Redirect(std::string location, int status) {
    TestRoute route;
    route.Status = status;
    route.Location = std::move(location);
    return route;
}

TestRoute TestRoute::WithStatus(int status, std::string body) {
    TestRoute route;
    route.Status = status;
    route.Body = std::move(body);
    route.ContentType = "text/plain";
    return route;
}

// Gives the first field of that name when it is repeated. An absent field and an empty one both
// give an empty string; HasHeader tells them apart.
std::string RecordedRequest::Header(std::string_view name) const {
    for (const auto& [field, value] : Headers)
        if (SameTextIgnoringCase(field, name))
            return value;
    return std::string();
}

bool RecordedRequest::HasHeader(std::string_view name) const {
    for (const auto& header : Headers)
        if (SameTextIgnoringCase(header.first, name))
            return true;
    return false;
}

// ---- one connection ----

class TestHttpServer::Connection {
  public:
    Connection(TestHttpServer& server, ServerStream& stream, bool secure, uint64_t id)
        : server_(server), stream_(stream), secure_(secure), id_(id) {}

    // Serves the requests of one connection strictly one after another. BeginResponse and
    // EndResponse must stay paired around Respond, since they keep the counts of open responses; a
    // refused request goes through neither and so never shows up in those counts.
    void Run() {
        while (!server_.stopping_) {
            RecordedRequest request;
            if (!ReadRequest(request))
                return;
            // A refusal always ends the connection, whatever keep-alive setting applies.
            if (request.Refused) {
                Refuse(request);
                return;
            }
            server_.BeginResponse(request.Path);
            const bool kept = Respond(request);
            server_.EndResponse(request.Path);
            // Releases the place Record gave this socket. SendBody has often done so already, but
            // answers without a body or with an early end come only through here; a second release
            // does nothing.
            server_.LeaveBusyPlace(request.Path, stream_.Fd());
            if (!kept)
                return;
        }
    }

  private:
    // Reads and records the next request head; false when the connection ends.
    bool ReadRequest(RecordedRequest& request) {
        // Looks for the blank line in what is already buffered before reading, because the read
        // for the previous request may have brought in this one as well. With a pipelining client,
        // reading first could wait for bytes that have already arrived.
        size_t headEnd = std::string::npos;
        for (;;) {
            headEnd = pending_.find("\r\n\r\n");
            if (headEnd != std::string::npos)
                break;
            if (pending_.size() > kMaxRequestHead) {
                stream_.WriteAll("HTTP/1.1 431 Request Header Fields Too Large\r\nConnection: "
                                 "close\r\nContent-Length: 0\r\n\r\n");
                return false;
            }
            char buffer[16 * 1024];
            const long got = stream_.Read(buffer, sizeof buffer);
            if (got <= 0)
                return false;
            pending_.append(buffer, static_cast<size_t>(got));
        }
        request.RawHead = pending_.substr(0, headEnd + 4);
        // Whatever follows the blank line stays in pending_: it is the start of this request's
        // body or of the next request.
        pending_.erase(0, headEnd + 4);
        request.ConnectionId = id_;
        request.Secure = secure_;

        const std::string& head = request.RawHead;
        const size_t lineEnd = head.find("\r\n");
        const std::string line = head.substr(0, lineEnd);
        const size_t firstSpace = line.find(' ');
        const size_t lastSpace = line.rfind(' ');
        // Asks for two spaces with something between them. "GET /" has one space, so both searches
        // find the same one, and "GET  HTTP/1.1" has an empty target; both get a 400. This also
        // guarantees a non-empty target for path.front() below. Neither this nor the 431 is
        // recorded as a request.
        if (firstSpace == std::string::npos || lastSpace <= firstSpace + 1) {
            stream_.WriteAll(
                "HTTP/1.1 400 Bad Request\r\nConnection: close\r\nContent-Length: 0\r\n\r\n");
            return false;
        }
        request.Method = line.substr(0, firstSpace);
        request.Target = line.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        request.Version = line.substr(lastSpace + 1);
        size_t pos = lineEnd + 2;
        while (pos < head.size()) {
            const size_t end = head.find("\r\n", pos);
            // A line end right at pos is the blank line that closes the head.
            if (end == pos || end == std::string::npos)
                break;
            const std::string field = head.substr(pos, end - pos);
            const size_t colon = field.find(':');
            // A line without a colon is left out of Headers but can still be seen in RawHead.
            if (colon != std::string::npos) {
                std::string value = field.substr(colon + 1);
                while (!value.empty() && (value.front() == ' ' || value.front() == '\t'))
                    value.erase(0, 1);
                while (!value.empty() && (value.back() == ' ' || value.back() == '\t'))
                    value.pop_back();
                request.Headers.emplace_back(field.substr(0, colon), value);
            }
            pos = end + 2;
        }
        std::string path = request.Target;
        const size_t scheme = path.find("://");
        if (path.front() != '/' && scheme != std::string::npos) {
            const size_t slash = path.find('/', scheme + 3);
            path = slash == std::string::npos ? "/" : path.substr(slash);
        }
        request.Path = path.substr(0, path.find('?'));
        // Recorded before the body is read, so a waiting test sees the request as soon as its head
        // is complete. This call also decides whether the request is refused, and the text it
        // returns is kept for Refuse.
        retryAfter_ = server_.Record(request, stream_.Fd());

        // A request body is read and dropped.
        if (const std::optional<uint64_t> length = Decimal(request.Header("Content-Length"))) {
            uint64_t left = *length;
            // Part of the body may have come in with the head. Those bytes are taken from pending_
            // first, and no more than the announced length, so that a following request stays in
            // the buffer.
            const uint64_t fromPending = std::min<uint64_t>(left, pending_.size());
            pending_.erase(0, static_cast<size_t>(fromPending));
            left -= fromPending;
            char buffer[16 * 1024];
            while (left > 0) {
                // Never asks for more than the rest of the body: this buffer is thrown away, and
                // bytes of the next request would be lost with it.
                const long got = stream_.Read(
                    buffer, static_cast<size_t>(std::min<uint64_t>(left, sizeof buffer)));
                if (got <= 0)
                    return false;
                left -= static_cast<uint64_t>(got);
            }
        }
        return true;
    }

    // The route's own setting wins over the server's. The request can only turn keep-alive off: by
    // "Connection: close", or by being HTTP/1.0 without "keep-alive".
    bool WantsKeepAlive(const RecordedRequest& request, const TestRoute* route) const {
        bool keep =
            route != nullptr && route->KeepAlive ? *route->KeepAlive : server_.keepAlive_.load();
        const std::string connection = request.Header("Connection");
        if (ContainsTokenIgnoringCase(connection, "close"))
            keep = false;
        if (request.Version == "HTTP/1.0" && !ContainsTokenIgnoringCase(connection, "keep-alive"))
            keep = false;
        return keep;
    }

    bool WriteHead(const std::string& head, const TestRoute* route) {
        if (route == nullptr || route->SlowHeadIntervalMs <= 0)
            return stream_.WriteAll(head);
        // One byte per write with a pause after each, so a head of 200 bytes at 50 ms takes about
        // 10 seconds. The pause also watches stopFd_, so stopping the server does not have to wait
        // for the whole head.
        for (char c : head) {
            if (!stream_.WriteAll(&c, 1) || !Pause(server_.stopFd_, route->SlowHeadIntervalMs))
                return false;
        }
        return true;
    }

    // The push-back of a route: a status with its Retry-After, or a reset connection.
    void Refuse(const RecordedRequest& request) {
        const std::shared_ptr<const TestRoute> route =
            server_.FindRoute(request.Target, request.Path);
        // Waits in steps of 5 ms so that Stop is noticed soon. RefusalSent of the recorded request
        // was computed from this same delay.
        for (int waited = 0;
             route != nullptr && waited < route->BusyAnswerDelayMs && !server_.stopping_;
             waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // The route is looked up anew here and may have been removed since Record refused the
        // request; that case ends in a reset as well.
        if (route == nullptr || route->BusyReset) {
            // Closed with no lingering, the socket sends a reset instead of an orderly end.
            const linger reset{1, 0};
            setsockopt(stream_.Fd(), SOL_SOCKET, SO_LINGER, &reset, sizeof reset);
            return;
        }
        std::vector<std::string> extra;
        if (!retryAfter_.empty())
            extra.push_back("Retry-After: " + retryAfter_);
        SendSimple(route->BusyStatus, "busy\n", false, extra);
    }

    // Waits (ignoring anything the client sends) until it goes away or the server stops.
    bool StaySilent() {
        char buffer[4096];
        while (stream_.Read(buffer, sizeof buffer) > 0) {
        }
        return false;
    }

    // The lines in extra come without their line ends, which are added here. Head and body go out
    // in one write, and the result tells Run whether to read another request.
    bool SendSimple(int status, const std::string& body, bool keep,
                    const std::vector<std::string>& extra = {}) {
        std::string head = "HTTP/1.1 " + std::to_string(status) + " " + ReasonFor(status) + "\r\n";
        for (const std::string& line : extra)
            head += line + "\r\n";
        head +=
            "Content-Type: text/plain\r\nContent-Length: " + std::to_string(body.size()) + "\r\n";
        head += keep ? "Connection: keep-alive\r\n\r\n" : "Connection: close\r\n\r\n";
        if (!stream_.WriteAll(head + body))
            return false;
        return Finish(keep);
    }

    // The orderly end of a response. CloseNotify is used only when the connection will not carry
    // another request; paths that play a broken transfer return false without coming through here.
    bool Finish(bool keep) {
        if (!keep)
            stream_.CloseNotify();
        return keep;
    }

    // Picks the behaviour for one request; true means the connection can carry another one. The
    // order of the checks decides which setting wins: silence before everything, then a missing
    // route, the delay, raw text, the oversized heads, and the login before any range is looked
    // at. The shared pointer keeps the route alive and unchanged for the whole response, even if
    // the test replaces it meanwhile.
    bool Respond(const RecordedRequest& request) {
        const std::shared_ptr<const TestRoute> found =
            server_.FindRoute(request.Target, request.Path);
        const TestRoute* route = found.get();
        if (server_.silent_ || (route != nullptr && route->Silent))
            return StaySilent();
        const bool keep0 = WantsKeepAlive(request, route);
        if (route == nullptr)
            return SendSimple(404, "not found\n", keep0);
        for (int waited = 0; waited < route->AnswerDelayMs && !server_.stopping_; waited += 5)
            std::this_thread::sleep_for(std::chrono::milliseconds(5));
        // Goes out exactly as given, and the close marks its end, since nothing here knows whether
        // the text states a length.
        if (route->Raw) {
            stream_.WriteAll(*route->Raw);
            stream_.CloseNotify();
            return false;
        }
        if (route->StatusLineBytes > 0)
            return SendHugeStatusLine(route->StatusLineBytes);
        if (route->EndlessHeaders)
            return SendEndlessHeaders();
        if (!route->AuthUser.empty()) {
            const std::string authorization = request.Header("Authorization");
            const std::string expected = BasicCredentials(route->AuthUser, route->AuthPassword);
            // The scheme word may be in any case, but the credentials after it must match exactly.
            // The size check comes first, so both substrings lie within the text.
            const bool good = authorization.size() > 6 &&
                              SameTextIgnoringCase(authorization.substr(0, 6), "Basic ") &&
                              authorization.substr(6) == expected;
            if (!good)
                return SendSimple(401, "login required\n", keep0,
                                  {"WWW-Authenticate: Basic realm=\"torvik-test\""});
        }

        const bool isHead = request.Method == "HEAD";
        const uint64_t size = route->PatternSize ? *route->PatternSize : route->Body.size();
        int status = route->Status;
        uint64_t from = 0;
        uint64_t length = size;
        std::string contentRange;
        const std::string rangeHeader = request.Header("Range");
        // A client that resumes sends the ETag it knows in If-Range. When it differs from the
        // route's, the Range is ignored and the whole resource goes out with 200, so that old and
        // new bytes are not mixed.
        const bool otherVersion = !route->ETag.empty() && request.HasHeader("If-Range") &&
                                  request.Header("If-Range") != route->ETag;
        // Ranges apply only to a route that would answer 200; a redirect or an error keeps its
        // status whatever the client asks for.
        if (status == 200 && !rangeHeader.empty() && route->Ranges != RangeMode::Ignore &&
            !otherVersion) {
            std::optional<AskedRange> range = ParseRange(rangeHeader, size);
            // With a size of 1000, "bytes=500-" and "bytes=500-999" are honoured, while
            // "bytes=0-99" gets all 1000 bytes with status 200.
            if (range && route->Ranges == RangeMode::OpenOnly && !range->Unsatisfiable &&
                range->Last + 1 < size)
                range.reset(); // a range that stops before the end: the whole resource
            if (range) {
                if (range->Unsatisfiable)
                    return SendSimple(416, "", keep0,
                                      {"Content-Range: bytes */" + std::to_string(size)});
                status = 206;
                from = range->First;
                length = range->Last - range->First + 1;
                uint64_t total = size;
                if (route->Ranges == RangeMode::WrongStart) {
                    // At most length - 1, so at least one byte is left to send. Asked for 100 to
                    // 199 with a shift of 50, the answer covers 150 to 199, and its Content-Range
                    // says so: the bytes match their label but not the request.
                    const uint64_t shift = std::min(route->WrongStartShift, length - 1);
                    from += shift;
                    length -= shift;
                } else if (route->Ranges == RangeMode::WrongTotal) {
                    // Only the announced total is false; the position and the bytes are those
                    // asked for.
                    total += 1000;
                }
                contentRange = "bytes " + std::to_string(from) + "-" +
                               std::to_string(from + length - 1) + "/" + std::to_string(total);
            }
        }
        // These statuses never carry a body in HTTP, so the head gets neither a length nor a
        // chunked coding, and the connection can still be kept.
        const bool noBody = status == 204 || status == 304 || (status >= 100 && status < 200);
        const bool chunked = (route->Chunked || route->EndlessChunked) && !noBody;
        bool keep = keep0;
        if (!chunked && !route->SendContentLength && !noBody)
            keep = false; // the body ends with the close

        std::string head = "HTTP/1.1 " + std::to_string(status) + " " +
                           (route->Reason.empty() ? ReasonFor(status) : route->Reason) + "\r\n";
        head += "Server: torvik-test\r\n";
        if (!noBody)
            head += "Content-Type: " + route->ContentType + "\r\n";
        if (route->Ranges == RangeMode::Honour)
            head += "Accept-Ranges: bytes\r\n";
        if (route->LastModified)
            head += "Last-Modified: " + HttpDateText(*route->LastModified) + "\r\n";
        if (!route->ETag.empty())
            head += "ETag: " + route->ETag + "\r\n";
        if (!route->Location.empty())
            head += "Location: " + route->Location + "\r\n";
        if (!contentRange.empty())
            head += "Content-Range: " + contentRange + "\r\n";
        if (chunked)
            head += "Transfer-Encoding: chunked\r\n";
        else if (route->SendContentLength && !noBody)
            head += "Content-Length: " + std::to_string(length) + "\r\n";
        // Added after the generated lines and not in place of them, so a name used above appears
        // twice.
        for (const auto& [name, value] : route->Headers)
            head += name + ": " + value + "\r\n";
        head += keep ? "Connection: keep-alive\r\n" : "Connection: close\r\n";
        head += "\r\n";
        if (!WriteHead(head, route))
            return false;
        // A HEAD answer has the same head as a GET, length included, but ends here. This comes
        // before the endless body, so a HEAD to such a route finishes too.
        if (isHead || noBody)
            return Finish(keep);
        if (route->EndlessChunked)
            return SendEndlessChunks(request.Path, *route);
        if (!SendBody(request.Path, *route, from, length, chunked))
            return false;
        // The head may have promised keep-alive; the client learns of the end only when the
        // connection closes.
        if (route->CloseAfterResponse) {
            stream_.CloseNotify();
            return false;
        }
        return Finish(keep);
    }

    // Fills the reason text with the given number of bytes, not counting the "HTTP/1.1 200 " in
    // front. It is sent in pieces, so a very long line needs only 64 KiB of memory. The connection
    // ends afterwards in any case.
    bool SendHugeStatusLine(size_t bytes) {
        std::string piece(64 * 1024, 'A');
        if (!stream_.WriteAll("HTTP/1.1 200 "))
            return false;
        for (size_t sent = 0; sent < bytes;) {
            const size_t n = std::min(piece.size(), bytes - sent);
            if (!stream_.WriteAll(piece.data(), n))
                return false;
            sent += n;
        }
        stream_.WriteAll("\r\n\r\n");
        return false;
    }

    // The blank line that would end the head is never sent, so the client has to give up by
    // itself. The loop ends when a write fails or the server stops. The number runs on across
    // batches, which keeps all the names different.
    bool SendEndlessHeaders() {
        if (!stream_.WriteAll("HTTP/1.1 200 OK\r\n"))
            return false;
        for (uint64_t i = 0; !server_.stopping_;) {
            std::string batch;
            for (int k = 0; k < 100; ++k, ++i)
                batch += "X-Filler-" + std::to_string(i) + ": 0123456789abcdef0123456789abcdef\r\n";
            if (!stream_.WriteAll(batch))
                return false;
        }
        return false;
    }

    bool SendEndlessChunks(const std::string& path, const TestRoute& route) {
        // At least 1, because a chunk of size zero would mean the end of the body.
        const size_t chunk = std::max<size_t>(1, route.ChunkSize);
        std::vector<char> data(chunk);
        char sizeLine[32];
        // All chunks have the same size, so their size line is made once. The pattern offset runs
        // on from chunk to chunk as in one long file.
        const int sizeLength = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", chunk);
        for (uint64_t offset = 0; !server_.stopping_; offset += chunk) {
            FillPattern(offset, data.data(), chunk);
            if (!stream_.WriteAll(sizeLine, static_cast<size_t>(sizeLength)) ||
                !stream_.WriteAll(data.data(), chunk) || !stream_.WriteAll("\r\n", 2))
                return false;
            server_.CountBody(path, chunk);
        }
        return false;
    }

    // Sends length bytes of the resource from offset from on, applying the cut, the hold and the
    // throttle. False means the connection has to end without an orderly close. Bytes are counted
    // after their write succeeded, so BodyBytesSent leaves out the piece that failed.
    bool SendBody(const std::string& path, const TestRoute& route, uint64_t from, uint64_t length,
                  bool chunked) {
        // Only a response that goes past the cut takes one of the route's drops: a short piece
        // of a section leaves it to the next longer answer.
        const bool reachesOffset = route.DropAtOffset > from && route.DropAtOffset < from + length;
        // TakeDrop stands last because it uses up one of the route's drops: it must run only when
        // this response is long enough to be cut.
        const bool cut = ((route.DropAfterBodyBytes > 0 && length > route.DropAfterBodyBytes) ||
                          reachesOffset) &&
                         server_.TakeDrop(path, route);
        uint64_t limit = length;
        if (cut)
            limit = reachesOffset ? route.DropAtOffset - from : route.DropAfterBodyBytes;
        const uint64_t rate = route.ThrottleBytesPerSecond;
        // A throttled body goes out in pieces of about 20 ms: at 100000 bytes per second a piece
        // is 2000 bytes. The lower bound of 1 keeps very low rates moving. Chunked bodies use the
        // chunk size even when throttled, so there the pauses follow the chunks.
        const size_t piece =
            chunked    ? std::max<size_t>(1, route.ChunkSize)
            : rate > 0 ? static_cast<size_t>(std::clamp<uint64_t>(rate / 50, 1, kSendPiece))
                       : kSendPiece;
        // Small answers need no full-size buffer; the inner max keeps it at one byte or more for
        // an empty body.
        std::vector<char> data(std::min<uint64_t>(piece, std::max<uint64_t>(length, 1)));
        // The throttle's clock: from the start, and again after each hold.
        auto paceStart = std::chrono::steady_clock::now();
        uint64_t pacedFrom = 0;
        // A snapshot and not a flag: CutThrottledResponses ends the responses that began before
        // it, and those that begin later see the raised count as their normal state.
        const uint64_t cutsAtStart = server_.throttleCuts_.load();
        std::string framed;
        uint64_t sent = 0;
        while (sent < limit) {
            size_t n = static_cast<size_t>(std::min<uint64_t>(data.size(), limit - sent));
            const uint64_t offset = from + sent;
            // The client may be done as soon as the last bytes arrive: from then on this
            // response is no longer one at work.
            if (sent + n >= limit)
                server_.LeaveBusyPlace(path, stream_.Fd());
            // The piece that would cross the hold is split. With HoldFrom 1000 and a piece from
            // 900 to 1100, 100 bytes go out now, and the next round starts exactly at 1000 and
            // waits there.
            if (route.HoldFrom && offset + n > *route.HoldFrom) {
                if (offset < *route.HoldFrom) {
                    n = static_cast<size_t>(*route.HoldFrom - offset); // up to the hold first
                } else if (!server_.WaitWhileHolding(stream_.Fd())) {
                    return false;
                } else {
                    // Time spent holding must not count for the throttle; otherwise the due times
                    // would lie in the past and the rest would go out in a burst.
                    paceStart = std::chrono::steady_clock::now();
                    pacedFrom = sent;
                }
            }
            if (route.PatternSize)
                FillPattern(offset, data.data(), n);
            else
                std::memcpy(data.data(), route.Body.data() + offset, n);
            if (chunked) {
                // One write per chunk: its size line, its data and its CRLF.
                char sizeLine[32];
                const int sizeLength = std::snprintf(sizeLine, sizeof sizeLine, "%zx\r\n", n);
                framed.assign(sizeLine, static_cast<size_t>(sizeLength));
                framed.append(data.data(), n);
                framed.append("\r\n");
                if (!stream_.WriteAll(framed))
                    return false;
            } else if (!stream_.WriteAll(data.data(), n)) {
                return false;
            }
            sent += n;
            server_.CountBody(path, n);
            if (rate > 0) {
                if (server_.throttleCuts_.load() != cutsAtStart)
                    return false;
                // Measured from the start of the pacing and not from the last piece, so small
                // delays do not add up. At 100000 bytes per second the first 2000 bytes are due
                // after 20 ms.
                const auto due =
                    paceStart + std::chrono::milliseconds((sent - pacedFrom) * 1000 / rate);
                const auto now = std::chrono::steady_clock::now();
                // The cast cuts off fractions of a millisecond; the added 1 makes the pause end
                // after the due time and not before it.
                if (due > now &&
                    !Pause(server_.stopFd_,
                           static_cast<int>(
                               std::chrono::duration_cast<std::chrono::milliseconds>(due - now)
                                   .count()) +
                               1))
                    return false;
            }
        }
        if (cut)
            return false; // dropped: no chunk end, no TLS close
        // The zero-size chunk that ends a chunked body, with no trailer fields. A cut response has
        // returned before this, which lets the client tell it from a complete one.
        if (chunked && !stream_.WriteAll("0\r\n\r\n"))
            return false;
        return true;
    }

    TestHttpServer& server_;
    ServerStream& stream_;
    bool secure_;
    uint64_t id_;
    // Bytes read from the client but not used yet. They must outlive a single request, so they
    // belong to the connection.
    std::string pending_;
    std::string retryAfter_; // of the refusal of the last request
};

// ---- the server ----

TestHttpServer::TestHttpServer(Options options) : options_(options) {
    keepAlive_ = options.KeepAlive;
    stopFd_ = NewStopDescriptor();
    releaseFd_ = NewStopDescriptor();
    if (options.Plain) {
        plainFd_ = ListenOnLoopback(plainPort_);
        if (plainFd_ < 0)
            ADD_FAILURE() << "TestHttpServer: cannot listen on 127.0.0.1: " << std::strerror(errno);
    }
    if (options.Tls) {
        tlsContext_ = TestCertificates::Get().NewServerContext(options.Certificate);
        if (tlsContext_ == nullptr)
            ADD_FAILURE() << "TestHttpServer: cannot make the TLS context";
        tlsFd_ = ListenOnLoopback(tlsPort_);
        if (tlsFd_ < 0)
            ADD_FAILURE() << "TestHttpServer: cannot listen on 127.0.0.1: " << std::strerror(errno);
    }
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestHttpServer::~TestHttpServer() {
    Stop();
}

std::string TestHttpServer::Url(std::string_view path, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(plainPort_) + std::string(path);
}

std::string TestHttpServer::TlsUrl(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(tlsPort_) + std::string(path);
}

// The position in the list tells the listeners apart: index 1 is the TLS one, so the order of the
// two must not change.
void TestHttpServer::AcceptLoop() {
    AcceptUntilStopped({plainFd_, tlsFd_}, stopFd_, [this](int fd, size_t listener) {
        uint64_t id = 0;
        {
            std::lock_guard<std::mutex> lock(mutex_);
            // Numbers start at 1 and are shared by both listeners, so a ConnectionId is unique
            // within the server. The lock is released before the connection is added.
            id = ++connectionCount_;
        }
        connections_.Add(fd,
                         [this, secure = listener == 1, id](ConnectionThreads::Sockets& sockets) {
                             Serve(sockets.Client(), secure, id);
                         });
        changed_.notify_all();
    });
}

// The TLS handshake takes place here and not in the accept callback. When it fails the connection
// ends with no request recorded, though it has already been counted.
void TestHttpServer::Serve(int fd, bool secure, uint64_t id) {
    ServerStream stream(fd, stopFd_);
    if (!secure || stream.AcceptTls(static_cast<SSL_CTX*>(tlsContext_))) {
        Connection connection(*this, stream, secure, id);
        connection.Run();
    }
}

void TestHttpServer::Stop() {
    // The first caller does the work and later calls return at once, so the destructor may follow
    // an explicit Stop without closing a descriptor twice.
    if (stopping_.exchange(true))
        return;
    SignalStop(stopFd_);
    // The accept thread must be gone before the connections are stopped, or it could still add a
    // new one after StopAll. The stop descriptors and the TLS context go last, because connection
    // threads use them until they end.
    if (acceptThread_.joinable())
        acceptThread_.join();
    connections_.StopAll();
    if (plainFd_ >= 0)
        close(plainFd_);
    if (tlsFd_ >= 0)
        close(tlsFd_);
    close(stopFd_);
    close(releaseFd_);
    if (tlsContext_ != nullptr)
        SSL_CTX_free(static_cast<SSL_CTX*>(tlsContext_));
    plainFd_ = tlsFd_ = -1;
    tlsContext_ = nullptr;
}

// The full target is tried first, so a test can give "/a?x=1" a route of its own while other
// queries on "/a" share the plain one. It takes mutex_ itself, so a caller must not hold it.
std::shared_ptr<const TestRoute> TestHttpServer::FindRoute(const std::string& target,
                                                           const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = routes_.find(target);
    if (found == routes_.end())
        found = routes_.find(path);
    return found == routes_.end() ? nullptr : found->second;
}

// A negative DropCount cuts every time, 0 never, and 2 cuts the first two responses that qualify.
// The count is kept by path and not in the route, which is constant once published.
bool TestHttpServer::TakeDrop(const std::string& path, const TestRoute& route) {
    std::lock_guard<std::mutex> lock(mutex_);
    if (route.DropCount < 0)
        return true;
    int& done = dropsDone_[path];
    if (done >= route.DropCount)
        return false;
    ++done;
    return true;
}

void TestHttpServer::CountBody(const std::string& path, uint64_t bytes) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        bytesPerPath_[path] += bytes;
        bodyBytes_ += bytes;
    }
    changed_.notify_all();
}

// Replaces the whole route and starts its drop count afresh. Responses at work keep the route they
// began with, because the map holds shared pointers to constant routes.
void TestHttpServer::SetRoute(const std::string& path, TestRoute route) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_[path] = std::make_shared<const TestRoute>(std::move(route));
    dropsDone_.erase(path);
}

// Changes a copy and publishes it, starting from a default route when there is none. Drops already
// used stay counted, unlike after SetRoute. The callback runs with mutex_ held, so it must not
// call a method of this server that locks it.
void TestHttpServer::ModifyRoute(const std::string& path,
                                 const std::function<void(TestRoute&)>& change) {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = routes_.find(path);
    TestRoute route = found != routes_.end() ? *found->second : TestRoute();
    change(route);
    routes_[path] = std::make_shared<const TestRoute>(std::move(route));
}

void TestHttpServer::RemoveRoute(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    routes_.erase(path);
}

void TestHttpServer::SetKeepAlive(bool keepAlive) {
    keepAlive_ = keepAlive;
}
void TestHttpServer::SetSilent(bool silent) {
    silent_ = silent;
}

// Reaches only bodies with a throttle, and each notices after its next written piece.
void TestHttpServer::CutThrottledResponses() {
    throttleCuts_.fetch_add(1);
}

// The descriptor wakes the waiting responses, and the flag decides whether they go on. On release
// the flag is cleared first, so a response that wakes finds it already down. On a new hold the old
// signal is read away, or poll would return at once again and again.
void TestHttpServer::SetHolding(bool holding) {
    holding_ = holding;
    if (holding) {
        uint64_t count = 0;
        [[maybe_unused]] const ssize_t got = read(releaseFd_, &count, sizeof count);
    } else {
        SignalStop(releaseFd_);
    }
}

bool TestHttpServer::WaitWhileHolding(int fd) {
    while (holding_) {
        // Wakes on three events: the server stops, the client closes its side, or the hold is
        // released. The first two end the response; the third only leads back to the flag, so the
        // wait goes on if holding was turned on again in between.
        pollfd fds[3] = {{stopFd_, POLLIN, 0}, {fd, POLLRDHUP, 0}, {releaseFd_, POLLIN, 0}};
        const int ready = poll(fds, 3, -1);
        if (ready < 0 && errno == EINTR)
            continue;
        if (ready < 0 || fds[0].revents != 0 || fds[1].revents != 0)
            return false;
    }
    return true;
}

size_t TestHttpServer::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Counts by path without the query, so "/a?x=1" and "/a?x=2" both add to "/a". Refused requests
// are counted too.
size_t TestHttpServer::RequestCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = requestsPerPath_.find(path);
    return found == requestsPerPath_.end() ? 0 : found->second;
}

uint64_t TestHttpServer::BodyBytesSent() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return bodyBytes_;
}

uint64_t TestHttpServer::BodyBytesSent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto found = bytesPerPath_.find(path);
    return found == bytesPerPath_.end() ? 0 : found->second;
}

uint64_t TestHttpServer::ConnectionCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return connectionCount_;
}

// Returns a copy, so the caller can go through it while new requests arrive.
std::vector<RecordedRequest> TestHttpServer::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

std::optional<RecordedRequest> TestHttpServer::LastRequest() const {
    std::lock_guard<std::mutex> lock(mutex_);
    if (requests_.empty())
        return std::nullopt;
    return requests_.back();
}

// Returns as soon as the condition holds, also when it already does on entry, and false once the
// time is up. The count covers all requests since the server started, not just those after this
// call.
bool TestHttpServer::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

// The peak is taken in the same locked step as the increase, so a short overlap of two responses
// cannot be missed. A response that stays silent is open as well.
void TestHttpServer::BeginResponse(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        ++responsesOpen_;
        mostResponsesOpen_ = std::max(mostResponsesOpen_, responsesOpen_);
        ++openPerPath_[path];
        mostPathsOpen_ = std::max(mostPathsOpen_, openPerPath_.size());
    }
    changed_.notify_all();
}

void TestHttpServer::EndResponse(const std::string& path) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        --responsesOpen_;
        auto found = openPerPath_.find(path);
        // A path with no open response must leave the map, because the size of the map is the
        // number of different paths being answered.
        if (found != openPerPath_.end() && --found->second == 0)
            openPerPath_.erase(found);
    }
    changed_.notify_all();
}

// Stores the request and decides whether its route's busy rules refuse it; returns the Retry-After
// value, or an empty string when none is to be sent. The decision and the count of the request
// share one lock, so of several requests arriving together exactly the surplus is refused.
std::string TestHttpServer::Record(RecordedRequest& request, int fd) {
    using namespace std::chrono;
    request.Time = steady_clock::now();
    std::string retryAfter;
    // Must come before the lock: FindRoute takes the same mutex, and locking it twice from one
    // thread would deadlock.
    const std::shared_ptr<const TestRoute> route = FindRoute(request.Target, request.Path);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        if (route != nullptr &&
            (route->BusyAbove > 0 || route->BusyRequest > 0 || route->BusyRangeFrom)) {
            // One entry for each request being served, named by its socket, and kept only for
            // paths whose route has a busy rule.
            std::vector<int>& places = busyPlaces_[request.Path];
            // A client that has closed its connection no longer holds its place, even before
            // the response's own thread notices.
            places.erase(std::remove_if(places.begin(), places.end(),
                                        [](int other) {
                                            pollfd probe{other, POLLRDHUP, 0};
                                            return poll(&probe, 1, 0) > 0 &&
                                                   (probe.revents &
                                                    (POLLRDHUP | POLLHUP | POLLERR)) != 0;
                                        }),
                         places.end());
            // With BusyAbove 4, four requests are served at once and the fifth is refused.
            const bool full = route->BusyAbove > 0 && places.size() >= route->BusyAbove;
            // Refuses the range starting at this offset once per path; the flag lets a repeated
            // request through.
            const bool rangeRefused = route->BusyRangeFrom && !busyRangeRefused_[request.Path] &&
                                      RequestedRange(request.Header("Range")).first ==
                                          static_cast<int64_t>(*route->BusyRangeFrom);
            // The counter is raised further down, so the request at hand is number count + 1: a
            // BusyRequest of 3 refuses the third request for the path.
            if (full || rangeRefused || requestsPerPath_[request.Path] + 1 == route->BusyRequest) {
                busyRangeRefused_[request.Path] = busyRangeRefused_[request.Path] || rangeRefused;
                request.Refused = true;
                request.RefusalSent =
                    request.Time + std::chrono::milliseconds(route->BusyAnswerDelayMs);
                const int seconds = route->BusyRetryAfterSeconds;
                if (!route->BusyReset && seconds >= 0 && !route->BusyRetryAfterAsDate) {
                    retryAfter = std::to_string(seconds);
                    // A number of seconds counts from the moment the refusal is sent, so the
                    // answer delay is part of the wait.
                    request.NotBefore = request.RefusalSent + std::chrono::seconds(seconds);
                } else if (!route->BusyReset && seconds >= 0) {
                    const auto wallNow = system_clock::now();
                    const int64_t date =
                        duration_cast<std::chrono::seconds>(wallNow.time_since_epoch()).count() +
                        seconds;
                    retryAfter = HttpDateText(date);
                    // A date names its moment whenever the refusal goes out.
                    request.NotBefore =
                        request.Time +
                        duration_cast<steady_clock::duration>(
                            system_clock::time_point(std::chrono::seconds(date)) - wallNow);
                }
            } else {
                // Only a request that will be served takes a place; a refused one would otherwise
                // keep the path full.
                places.push_back(fd);
                size_t& most = mostServed_[request.Path];
                most = std::max(most, places.size());
            }
        }
        requests_.push_back(request);
        ++requestsPerPath_[request.Path];
    }
    changed_.notify_all();
    return retryAfter;
}

// May be called for a socket that holds no place, or twice for the same response; it then changes
// nothing.
void TestHttpServer::LeaveBusyPlace(const std::string& path, int fd) {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = busyPlaces_.find(path);
    if (found == busyPlaces_.end())
        return;
    std::vector<int>& places = found->second;
    places.erase(std::remove(places.begin(), places.end(), fd), places.end());
}

// Filled only for routes with a busy rule, so 0 may also mean that the path had none.
size_t TestHttpServer::MostServedAtOnce(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    const auto found = mostServed_.find(path);
    return found == mostServed_.end() ? 0 : found->second;
}

size_t TestHttpServer::MostResponsesAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostResponsesOpen_;
}

size_t TestHttpServer::MostPathsAtOnce() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return mostPathsOpen_;
}

// Looks at the paths open right now and not at the peak, so a true result means that many were
// being answered together at that moment.
bool TestHttpServer::WaitForPathsAtOnce(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return openPerPath_.size() >= count; });
}

bool TestHttpServer::WaitForConnections(uint64_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return connectionCount_ >= count; });
}

// A path that has sent nothing has no entry, so even a count of 0 waits for its first piece.
bool TestHttpServer::WaitForBodyBytes(const std::string& path, uint64_t bytes,
                                      int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        const auto found = bytesPerPath_.find(path);
        return found != bytesPerPath_.end() && found->second >= bytes;
    });
}

} // namespace torvik::test
