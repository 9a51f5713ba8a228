#pragma once
// VsftpdServer: the system's vsftpd (/usr/sbin/vsftpd) started by a test as a child process on
// 127.0.0.1 with a generated configuration in a temporary folder: anonymous read-only access
// to a folder the test fills, passive data on 127.0.0.1 and active data allowed. Start waits
// until the server greets; Stop (also run by the destructor) kills the server's whole process
// group, reaps it and removes the temporary folder.
//
// Tests skip themselves (GTEST_SKIP) when IsAvailable() is false.
//
// Thread contract: one test thread owns it.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdint>
#include <optional>
#include <string>

namespace torvik::test {

class VsftpdServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/vsftpd";
    static bool IsAvailable();

    VsftpdServer() = default;
    ~VsftpdServer();
    VsftpdServer(const VsftpdServer&) = delete;
    VsftpdServer& operator=(const VsftpdServer&) = delete;

    // Listen on ::1 instead of 127.0.0.1 (set before Start).
    void SetIPv6(bool ipv6) { ipv6_ = ipv6; }
    // Convert line ends in ASCII-mode downloads (LF to CR LF), as text-mode servers do (set
    // before Start).
    void SetAsciiDownloads(bool ascii) { asciiDownloads_ = ascii; }
    // Creates the folders and the configuration, starts vsftpd on a free port and waits for its
    // greeting. False with the reason in Error().
    [[nodiscard]] bool Start();
    void Stop();

    uint16_t Port() const { return port_; }
    // "127.0.0.1", or "::1" with SetIPv6.
    const char* Host() const { return ipv6_ ? "::1" : "127.0.0.1"; }
    // The folder anonymous users see as "/" (must stay unwritable for them; files 0644).
    const std::string& RootFolder() const { return root_; }
    // Writes a file below the root (relative path; folders are created).
    [[nodiscard]] bool WriteFile(const std::string& relativePath, const std::string& content);
    // Writes a file of size bytes of the test pattern (see TestFtpServer.h).
    [[nodiscard]] bool WritePatternFile(const std::string& relativePath, uint64_t size);
    [[nodiscard]] bool MakeFolder(const std::string& relativePath);
    const std::string& Error() const { return error_; }

  private:
    bool StartOnce(uint16_t port);
    bool WaitForGreeting();
    void KillGroup();

    std::optional<TempFolder> work_; // from Start to Stop
    std::string folder_;             // its path
    std::string root_;
    std::string error_;
    uint16_t port_ = 0;
    ChildProcess process_;
    bool ipv6_ = false;
    bool asciiDownloads_ = false;
};

} // namespace torvik::test
