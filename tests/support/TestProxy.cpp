/*
 * Runs a one-request-per-connection proxy. The accept thread hands each client socket to a
 * connection thread, which reads a whole request head, checks the login, finds a loopback upstream
 * and then either relays raw bytes (CONNECT) or rewrites the head and copies the answer back.
 * Login, host mappings and the request log are shared between these threads and the test under
 * mutex_, which is held only for short copies and never during network work. Waits on sockets also
 * watch the stop descriptor, so that descriptor must outlive the connection threads.
 */
#include "TestProxy.h"

#include "TestServerIo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstring>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik::test {

namespace {

// ReadHead compares this with what it already holds before each further read, so a head can exceed
// it by up to one 16 KB buffer and still be accepted.
constexpr size_t kMaxHead = 64 * 1024;

// The cast to unsigned char is needed because std::tolower is undefined for negative char values.
std::string Lower(std::string text) {
    for (char& c : text)
        c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return text;
}

std::string Trimmed(std::string text) {
    while (!text.empty() && (text.front() == ' ' || text.front() == '\t'))
        text.erase(0, 1);
    while (!text.empty() && (text.back() == ' ' || text.back() == '\t' || text.back() == '\r'))
        text.pop_back();
    return text;
}

// Fields keep their order, spelling and duplicates, so a head rebuilt from them differs from the
// received one only where Serve means it to.
struct Head {
    std::string FirstLine;
    std::vector<std::pair<std::string, std::string>> Fields;
};

// Needs at least one CRLF in raw, which ReadHead guarantees by returning heads that end in an
// empty line. That empty line ends the loop, and lines without a colon are dropped.
Head ParseHead(const std::string& raw) {
    Head head;
    size_t pos = raw.find("\r\n");
    head.FirstLine = raw.substr(0, pos);
    pos += 2;
    while (pos < raw.size()) {
        const size_t end = raw.find("\r\n", pos);
        if (end == std::string::npos || end == pos)
            break;
        const std::string line = raw.substr(pos, end - pos);
        // The first colon separates name and value, so "Host: a:81" becomes "Host" and "a:81".
        const size_t colon = line.find(':');
        if (colon != std::string::npos)
            head.Fields.emplace_back(line.substr(0, colon), Trimmed(line.substr(colon + 1)));
        pos = end + 2;
    }
    return head;
}

// With duplicate fields the first one wins. An absent field and an empty one both give "".
std::string FieldOf(const Head& head, const std::string& name) {
    for (const auto& [field, value] : head.Fields)
        if (Lower(field) == Lower(name))
            return value;
    return std::string();
}

// Reads until the end of a head; the head goes to head, any bytes after it to rest.
bool ReadHead(ServerStream& stream, std::string& head, std::string& rest) {
    std::string data;
    for (;;) {
        // The search covers everything read so far, so a terminator split between two reads is
        // still found.
        const size_t end = data.find("\r\n\r\n");
        if (end != std::string::npos) {
            head = data.substr(0, end + 4);
            // One read may take in bytes that follow the head, such as the start of a body. They
            // are gone from the socket, so the caller has to pass them on itself.
            rest = data.substr(end + 4);
            return true;
        }
        if (data.size() > kMaxHead)
            return false;
        char buffer[16 * 1024];
        const long got = stream.Read(buffer, sizeof buffer);
        if (got <= 0)
            return false;
        data.append(buffer, static_cast<size_t>(got));
    }
}

// "host:port" or "[::1]:port" into its parts.
bool SplitHostPort(const std::string& text, uint16_t defaultPort, std::string& host,
                   uint16_t& port) {
    // Set first, so that a text without a port, or with nothing after its colon, yields the
    // default.
    port = defaultPort;
    std::string portText;
    if (!text.empty() && text.front() == '[') {
        const size_t close = text.find(']');
        if (close == std::string::npos)
            return false;
        // For "[::1]:8080" the bracket closes at index 4, so the host is the 3 characters "::1"
        // and the port text starts at index 6.
        host = text.substr(1, close - 1);
        if (close + 1 < text.size() && text[close + 1] == ':')
            portText = text.substr(close + 2);
    } else {
        const size_t colon = text.rfind(':');
        host = text.substr(0, colon);
        if (colon != std::string::npos)
            portText = text.substr(colon + 1);
    }
    if (!portText.empty()) {
        // At most five digits keeps the number within 99999, so atoi cannot overflow before the
        // range check below.
        if (portText.size() > 5 || portText.find_first_not_of("0123456789") != std::string::npos)
            return false;
        const int value = std::atoi(portText.c_str());
        if (value <= 0 || value > 65535)
            return false;
        port = static_cast<uint16_t>(value);
    }
    return !host.empty();
}

} // namespace

// port_ is 0 here, so the system picks a free port and ListenOnLoopback writes it back. If
// listening fails the test is marked failed but the thread still starts: poll ignores the negative
// descriptor, and Stop works as usual.
TestProxy::TestProxy() {
    stopFd_ = NewStopDescriptor();
    listenFd_ = ListenOnLoopback(port_);
    if (listenFd_ < 0)
        ADD_FAILURE() << "TestProxy: cannot listen on 127.0.0.1: " << std::strerror(errno);
    acceptThread_ = std::thread([this] { AcceptLoop(); });
}

TestProxy::~TestProxy() {
    Stop();
}

void TestProxy::RequireLogin(std::string user, std::string password) {
    const std::string encoded = BasicCredentials(user, password);
    std::lock_guard<std::mutex> lock(mutex_);
    expectedAuthorization_ = "Basic " + encoded;
}

// Stored in lower case because ConnectUpstream looks names up in lower case. Mapping the same host
// again replaces its port.
void TestProxy::MapHost(const std::string& host, uint16_t targetPort) {
    std::lock_guard<std::mutex> lock(mutex_);
    mappedHosts_[Lower(host)] = targetPort;
}

std::vector<ProxiedRequest> TestProxy::Requests() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_;
}

size_t TestProxy::RequestCount() const {
    std::lock_guard<std::mutex> lock(mutex_);
    return requests_.size();
}

// Returns at once when enough requests are already recorded. Otherwise each Record wakes it to
// count again, and at the time-out the result is whatever the count then says.
bool TestProxy::WaitForRequests(size_t count, int timeoutMs) const {
    std::unique_lock<std::mutex> lock(mutex_);
    return changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                             [&] { return requests_.size() >= count; });
}

void TestProxy::Record(ProxiedRequest request) {
    {
        std::lock_guard<std::mutex> lock(mutex_);
        requests_.push_back(std::move(request));
    }
    changed_.notify_all();
}

void TestProxy::AcceptLoop() {
    AcceptUntilStopped({listenFd_}, stopFd_, [this](int fd, size_t) {
        connections_.Add(fd, [this](ConnectionThreads::Sockets& sockets) { Serve(sockets); });
    });
}

// A mapping replaces both the host and the port the client asked for. The lock ends before
// connecting, which can take seconds and must not hold up other connections or the test.
int TestProxy::ConnectUpstream(ConnectionThreads::Sockets& sockets, const std::string& host,
                               uint16_t port) {
    std::string target = Lower(host);
    {
        std::lock_guard<std::mutex> lock(mutex_);
        auto mapped = mappedHosts_.find(target);
        if (mapped != mappedHosts_.end()) {
            target = "127.0.0.1";
            port = mapped->second;
        }
    }
    const int fd = ConnectToLoopback(target, port, stopFd_);
    if (fd >= 0)
        sockets.Adopt(fd);
    return fd;
}

// Handles a single request and returns, which ends the connection. A client whose head never
// completes is dropped without an answer or a record.
void TestProxy::Serve(ConnectionThreads::Sockets& sockets) {
    ServerStream client(sockets.Client(), stopFd_);
    std::string rawHead;
    std::string rest;
    if (ReadHead(client, rawHead, rest)) {
        const Head head = ParseHead(rawHead);
        ProxiedRequest seen;
        seen.RawHead = rawHead;
        const size_t firstSpace = head.FirstLine.find(' ');
        const size_t lastSpace = head.FirstLine.rfind(' ');
        seen.Method = head.FirstLine.substr(0, firstSpace);
        if (firstSpace != std::string::npos && lastSpace > firstSpace)
            seen.Target = head.FirstLine.substr(firstSpace + 1, lastSpace - firstSpace - 1);
        const std::string version =
            lastSpace != std::string::npos ? head.FirstLine.substr(lastSpace + 1) : "HTTP/1.1";
        seen.ProxyAuthorization = FieldOf(head, "Proxy-Authorization");
        seen.Tunnel = seen.Method == "CONNECT";
        std::string expected;
        {
            // Copied once per request, so a RequireLogin call made meanwhile takes effect from the
            // next request.
            std::lock_guard<std::mutex> lock(mutex_);
            expected = expectedAuthorization_;
        }
        // Recorded before the answer goes out, so a client that got it finds the record.
        auto answer = [&](int status, const char* text, const std::string& extra) {
            seen.Status = status;
            Record(seen);
            client.WriteAll("HTTP/1.1 " + std::to_string(status) + " " + text + "\r\n" + extra +
                            "Content-Length: 0\r\nConnection: close\r\n\r\n");
        };
        // Checked before any connection is made, so a refused request never reaches a server. The
        // comparison is exact, including the case of "Basic".
        if (!expected.empty() && seen.ProxyAuthorization != expected) {
            answer(407, "Proxy Authentication Required",
                   "Proxy-Authenticate: Basic realm=\"torvik-proxy\"\r\n");
        } else if (seen.Tunnel) {
            std::string host;
            uint16_t port = 0;
            // The upstream is connected before the 200 goes out, so a client that sees the 200 has
            // a working tunnel behind it.
            const int upstream = SplitHostPort(seen.Target, 443, host, port)
                                     ? ConnectUpstream(sockets, host, port)
                                     : -1;
            if (upstream < 0) {
                answer(502, "Bad Gateway", "");
            } else {
                seen.Status = 200;
                Record(seen);
                if (client.WriteAll("HTTP/1.1 200 Connection established\r\n\r\n")) {
                    ServerStream server(upstream, stopFd_);
                    // A client may send its first tunnel bytes right behind the CONNECT head. They
                    // must reach the server before the relay starts, or the stream would lose its
                    // beginning.
                    if (rest.empty() || server.WriteAll(rest))
                        RelayBothWays(sockets.Client(), upstream, stopFd_);
                }
            }
        } else {
            // Absolute form: http://host[:port]/path
            const std::string& target = seen.Target;
            std::string host;
            uint16_t port = 0;
            std::string path = "/";
            bool good = target.size() > 7 && Lower(target.substr(0, 7)) == "http://";
            if (good) {
                const size_t slash = target.find('/', 7);
                const std::string authority =
                    target.substr(7, slash == std::string::npos ? std::string::npos : slash - 7);
                if (slash != std::string::npos)
                    path = target.substr(slash);
                good = SplitHostPort(authority, 80, host, port);
            }
            const int upstream = good ? ConnectUpstream(sockets, host, port) : -1;
            // Tested before upstream, which is -1 in this case too, so a malformed target gets 400
            // and not 502.
            if (!good) {
                answer(400, "Bad Request", "");
            } else if (upstream < 0) {
                answer(502, "Bad Gateway", "");
            } else {
                std::string forward = seen.Method + " " + path + " " + version + "\r\n";
                for (const auto& [name, value] : head.Fields) {
                    const std::string lower = Lower(name);
                    // These fields concern only the hop between client and proxy, and the login
                    // must not leak to the server.
                    if (lower == "proxy-authorization" || lower == "proxy-connection" ||
                        lower == "connection")
                        continue;
                    forward += name + ": " + value + "\r\n";
                }
                // Asks the server to close after its answer, because the copy loop below
                // recognises the end by that close alone.
                forward += "Connection: close\r\n\r\n";
                // Status stays 0 for a relayed request. Recording before forwarding means the
                // entry exists by the time the server sees the request.
                Record(seen);
                ServerStream server(upstream, stopFd_);
                std::string answerHead;
                std::string body;
                if (server.WriteAll(forward + rest) && ReadHead(server, answerHead, body)) {
                    // The answer goes back as it is, except that this connection ends with it.
                    const Head parsed = ParseHead(answerHead);
                    std::string back = parsed.FirstLine + "\r\n";
                    for (const auto& [name, value] : parsed.Fields)
                        if (Lower(name) != "connection")
                            back += name + ": " + value + "\r\n";
                    back += "Connection: close\r\n\r\n";
                    if (client.WriteAll(back + body)) {
                        char buffer[64 * 1024];
                        for (;;) {
                            // Copies until the server closes, without looking at lengths or
                            // chunks, so any body framing passes through unchanged.
                            const long got = server.Read(buffer, sizeof buffer);
                            if (got <= 0 || !client.WriteAll(buffer, static_cast<size_t>(got)))
                                break;
                        }
                    }
                }
            }
        }
    }
}

// The exchange lets only the first call do the work, so the destructor may follow an explicit
// Stop.
void TestProxy::Stop() {
    if (stopping_.exchange(true))
        return;
    SignalStop(stopFd_);
    // Joined before StopAll, so no new connection can be added while the existing ones are being
    // ended.
    if (acceptThread_.joinable())
        acceptThread_.join();
    connections_.StopAll();
    if (listenFd_ >= 0)
        close(listenFd_);
    // Closed last, since the accept thread and the connection threads poll it until they are
    // joined.
    close(stopFd_);
    listenFd_ = -1;
}

} // namespace torvik::test
