#pragma once
// PyFtpdServer: a second real FTP server for tests, Debian's python3-pyftpdlib, started by a
// test as a child process on 127.0.0.1 (port chosen by the system and read back) serving a
// folder the test fills. It offers MLSD (vsftpd offers only LIST), optional anonymous access
// and one user with a password, so refused and accepted logins can be tested.
//
// Tests skip themselves (GTEST_SKIP) when IsAvailable() is false.
// Thread contract: one test thread owns it; Stop (also the destructor) kills and reaps it.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdint>
#include <string>

namespace torvik::test {

class PyFtpdServer {
  public:
    static constexpr const char* kPython = "/usr/bin/python3";
    static bool IsAvailable();

    struct Options {
        bool Anonymous = true;
        std::string UserName; // "" for none
        std::string Password;
    };

    PyFtpdServer() = default;
    ~PyFtpdServer();
    PyFtpdServer(const PyFtpdServer&) = delete;
    PyFtpdServer& operator=(const PyFtpdServer&) = delete;

    [[nodiscard]] bool Start(const Options& options);
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string& RootFolder() const { return root_; }
    // "ftp://127.0.0.1:port" followed by path.
    std::string Url(const std::string& path) const;
    // Logins the server accepted and refused so far (read from its log).
    int LoginCount() const;
    const std::string& Error() const { return error_; }

  private:
    TempFolder work_{"torvik-pyftpd"};
    std::string root_;
    std::string error_;
    uint16_t port_ = 0;
    ChildProcess process_;
};

} // namespace torvik::test
