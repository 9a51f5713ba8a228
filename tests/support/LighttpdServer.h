#pragma once
// LighttpdServer: Debian's lighttpd started by a test as a child process in the foreground on a
// free port of 127.0.0.1, serving a folder with its own directory index pages (mod_dirlisting),
// so that a web server's index other than nginx's autoindex can be listed. Configuration, logs
// and the served folder live in a temporary folder of its own.
//
// Thread contract: one test thread owns it; the destructor stops and reaps it.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdint>
#include <string>

namespace torvik::test {

class LighttpdServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/lighttpd";
    static bool IsAvailable();

    LighttpdServer() = default;
    ~LighttpdServer();
    LighttpdServer(const LighttpdServer&) = delete;
    LighttpdServer& operator=(const LighttpdServer&) = delete;

    [[nodiscard]] bool Start();
    void Stop();

    uint16_t Port() const { return port_; }
    const std::string& RootFolder() const { return root_; }
    std::string Url(const std::string& path) const;
    const std::string& Error() const { return error_; }

  private:
    bool StartOnce(uint16_t port);

    TempFolder work_{"torvik-lighttpd"};
    std::string root_;
    std::string error_;
    uint16_t port_ = 0;
    ChildProcess process_;
};

} // namespace torvik::test
