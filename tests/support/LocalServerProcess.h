#pragma once
// LocalServerProcess: a real server program (lighttpd, squid, pyftpdlib, pure-ftpd) that a test
// starts as a child on 127.0.0.1 with its own configuration in a temporary folder. Start picks
// a free port, lets the caller write the configuration for it, starts the program and waits
// (with a deadline) until the port accepts connections, and for an FTP server until it greets
// with 220; a lost race for the port is tried again on another one. Stop (also the
// destructor) kills the program's process group and reaps it; the folder goes with the object.
//
// The wrappers below give each server its configuration; tests skip themselves when a
// server's program is missing (IsAvailable false).
//
// Thread contract: one test thread owns it.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdint>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace torvik::test {

class LocalServerProcess {
  public:
    // Writes the configuration for port into folder and returns the program's arguments;
    // nothing when it cannot.
    using Configure = std::function<std::optional<std::vector<std::string>>(
        const std::string& folder, uint16_t port)>;

    LocalServerProcess() = default;
    ~LocalServerProcess();
    LocalServerProcess(const LocalServerProcess&) = delete;
    LocalServerProcess& operator=(const LocalServerProcess&) = delete;

    // The temporary folder, made on first use (before Start, to fill a document root).
    const std::string& Folder();
    [[nodiscard]] bool Start(const std::string& program, const Configure& configure,
                             bool waitForFtpGreeting);
    void Stop();
    // SIGTERM and a wait (up to timeoutMs) until the program has ended, so that it has
    // written out what it buffers (logs); SIGKILL after the deadline.
    void StopGracefully(int timeoutMs);

    uint16_t Port() const { return port_; }
    const std::string& Error() const { return error_; }
    // The program's output so far (for failure messages).
    std::string Output() const;

  private:
    bool WaitUntilReady(bool ftpGreeting);

    std::optional<TempFolder> work_;
    std::string folder_;
    std::string error_;
    uint16_t port_ = 0;
    ChildProcess process_;
};

// A free port on 127.0.0.1 a moment ago (the server binds it itself).
uint16_t FreeLoopbackPort();
// Writes content to path (folders created, mode 0644).
[[nodiscard]] bool WriteTestFile(const std::string& path, const std::string& content);

// lighttpd serving RootFolder() on 127.0.0.1.
class LighttpdServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/lighttpd";
    static bool IsAvailable();
    // Each connection sends at most this many KiB a second (0: no limit); set before Start.
    void SetConnectionKibPerSecond(int kib) { kibPerSecond_ = kib; }
    // Folders without an index page answer with lighttpd's own listing page; set before Start.
    void SetDirectoryListing(bool on) { listing_ = on; }
    [[nodiscard]] bool Start();
    // Stops the server (it writes its log lazily) and returns its access log: one
    // "status request-line" per request.
    std::string StopAndReadAccessLog();
    std::string RootFolder() { return process_.Folder() + "/root"; }
    uint16_t Port() const { return process_.Port(); }
    std::string Url(const std::string& path) const {
        return "http://127.0.0.1:" + std::to_string(Port()) + path;
    }
    std::string Error() const { return process_.Error() + " " + process_.Output(); }

  private:
    LocalServerProcess process_;
    int kibPerSecond_ = 0;
    bool listing_ = false;
};

// pyftpdlib (Debian's python3-pyftpdlib) with anonymous read access to RootFolder(), and a
// user "tu" with the password Password() on the same folder.
class PyftpdlibServer {
  public:
    static constexpr const char* kPython = "/usr/bin/python3";
    static bool IsAvailable();
    [[nodiscard]] bool Start();
    std::string RootFolder() { return process_.Folder() + "/root"; }
    static const char* Password() { return "s3cret-pw"; }
    uint16_t Port() const { return process_.Port(); }
    std::string Error() const { return process_.Error() + " " + process_.Output(); }

  private:
    LocalServerProcess process_;
};

// pure-ftpd, unpacked from Debian's package (never installed: Debian's FTP servers conflict
// with each other) below kUnpackedRoot by scripts/install-deps.sh, with a virtual user "tu"
// (password Password()) whose home is RootFolder(). It converts line ends in ASCII mode and
// still announces the stored size with SIZE.
class PureFtpdServer {
  public:
    static constexpr const char* kUnpackedRoot = "/var/cache/torvik-test/pure-ftpd";
    static bool IsAvailable();
    [[nodiscard]] bool Start();
    std::string RootFolder() { return process_.Folder() + "/root"; }
    static const char* Password() { return "pw-for-tu"; }
    uint16_t Port() const { return process_.Port(); }
    std::string Error() const { return process_.Error() + " " + process_.Output(); }

  private:
    LocalServerProcess process_;
};

// squid as a plain HTTP proxy on 127.0.0.1 for loopback clients: no disk cache, nothing kept
// in memory, logs and pid file in its folder. It fetches ftp:// URLs for its clients.
class SquidServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/squid";
    static bool IsAvailable();
    // Basic proxy authentication for every request, with one user and the MD5-crypt hash of
    // its password ("openssl passwd -1"); set before Start.
    void RequireLogin(std::string user, std::string md5CryptHash) {
        loginUser_ = std::move(user);
        loginHash_ = std::move(md5CryptHash);
    }
    [[nodiscard]] bool Start();
    // The access log so far; waits (up to timeoutMs) until it contains text.
    std::string AccessLog();
    bool WaitForAccessLog(const std::string& text, int timeoutMs);
    uint16_t Port() const { return process_.Port(); }
    std::string Error() const { return process_.Error() + " " + process_.Output(); }

  private:
    LocalServerProcess process_;
    std::string loginUser_;
    std::string loginHash_;
};

} // namespace torvik::test
