#pragma once
// ThrottledNginx: the system's nginx (/usr/sbin/nginx) started by a test, serving a folder over
// plain HTTP on a free port of 127.0.0.1 with byte ranges, sending every response no faster
// than a set rate per connection (so a download of a few megabytes runs for seconds), and
// logging one line per request: its path, its Range header, the status, the body bytes sent
// and when the request arrived. A test reads the lines back to see what was asked and sent.
// There are two rates: a slow one, so that a test has all the time it needs to act in the
// middle of a download, and a fast one for the requests that come after UseFastRate(true).
//
// nginx runs in the foreground as a child process ("daemon off", one process); everything it
// writes lives in a temporary folder of its own that goes away with the object. nginx cannot
// report a port it picked itself, so a port that was free a moment ago is taken and the start
// is retried with another one when nginx loses it.
//
// A request is logged when nginx has finished it: at the end of its response, or when nginx
// notices that the client went away.
//
// Thread contract: construct and destroy on one thread; the accessors from any thread.

#include <chrono>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik::test {

class ThrottledNginx {
  public:
    struct Access {
        std::string Path;
        std::string Range; // the Range header as sent, "" without one
        int Status = 0;
        uint64_t BodyBytes = 0; // what nginx handed to the connection
        // When the request arrived (wall clock, millisecond precision).
        std::chrono::system_clock::time_point Arrived;

        // The first byte the Range asks for; 0 without a Range.
        [[nodiscard]] uint64_t RangeStart() const;
        // The last byte it asks for; nothing without a Range or for an open end ("bytes=n-").
        [[nodiscard]] std::optional<uint64_t> RangeLast() const;
    };

    // Serves the files below folder (an absolute path), at first at slowBytesPerSecond per
    // connection.
    ThrottledNginx(const std::string& folder, uint64_t slowBytesPerSecond,
                   uint64_t fastBytesPerSecond);
    ~ThrottledNginx();
    ThrottledNginx(const ThrottledNginx&) = delete;
    ThrottledNginx& operator=(const ThrottledNginx&) = delete;

    [[nodiscard]] bool IsRunning() const { return pid_ > 0; }
    // Why it is not running ("" when it is), with the end of nginx's error log.
    [[nodiscard]] const std::string& Error() const { return error_; }
    [[nodiscard]] uint16_t Port() const { return port_; }
    // "http://127.0.0.1:port/path".
    [[nodiscard]] std::string Url(std::string_view path) const;

    // Requests that arrive from now on are sent at the fast rate (true) or the slow one; those
    // under way keep theirs.
    void UseFastRate(bool fast);

    // The requests logged so far, in the order nginx finished them.
    [[nodiscard]] std::vector<Access> Accesses() const;

  private:
    bool StartOnce(const std::string& folder, uint64_t slowBytesPerSecond,
                   uint64_t fastBytesPerSecond);
    [[nodiscard]] std::string FastMarker() const { return workFolder_ + "/fast"; }
    void Kill();

    std::string workFolder_;
    std::string error_;
    int pid_ = -1;
    uint16_t port_ = 0;
};

} // namespace torvik::test
