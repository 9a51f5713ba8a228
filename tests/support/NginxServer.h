#pragma once
// NginxServer: the system's nginx (/usr/sbin/nginx) started by a test as the current user,
// serving a folder over HTTP and HTTPS on free ports of 127.0.0.1, with byte ranges.
//
// Everything nginx writes (configuration, pid, logs, temporary files) lives in a temporary
// folder of its own that goes away with the object. nginx runs in the foreground as a child
// process ("daemon off", one process); the constructor waits until both ports accept
// connections, and the destructor stops it, reaps it and removes the folder. The HTTPS side
// uses the Good certificate of TestCertificates (localhost, 127.0.0.1, ::1), so clients
// verify it after TestCertificates::TrustTestCa().
//
//   TORVIK_SKIP_WITHOUT_NGINX();
//   NginxServer nginx(folder);
//   ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
//   ... fetch nginx.Url("/big.bin") or nginx.TlsUrl("/big.bin") ...
//
// Thread contract: construct and destroy on one thread; the accessors from any thread.

#include "ChildProcess.h"
#include "TempFolder.h"

#include <cstdint>
#include <gtest/gtest.h>
#include <string>
#include <string_view>

// Skips the current test when nginx is not installed (scripts/install-deps.sh test
// installs it).
#define TORVIK_SKIP_WITHOUT_NGINX()                                                                \
    do {                                                                                           \
        if (!::torvik::test::NginxServer::IsAvailable())                                           \
            GTEST_SKIP() << "nginx is not installed at /usr/sbin/nginx "                           \
                            "(scripts/install-deps.sh test installs nginx-light)";                 \
    } while (false)

namespace torvik::test {

class NginxServer {
  public:
    static constexpr const char* kProgram = "/usr/sbin/nginx";
    static bool IsAvailable();

    // Serves the files below folder (an absolute path); serverConfig: more directives for the
    // server block (locations of a test's own).
    explicit NginxServer(const std::string& folder, std::string serverConfig = {});
    ~NginxServer();
    NginxServer(const NginxServer&) = delete;
    NginxServer& operator=(const NginxServer&) = delete;

    bool IsRunning() const { return running_; }
    // Why it is not running ("" when it is), with the end of nginx's error log.
    const std::string& Error() const { return error_; }
    uint16_t Port() const { return port_; }
    uint16_t TlsPort() const { return tlsPort_; }
    // "http://127.0.0.1:port/path" and "https://localhost:port/path".
    std::string Url(std::string_view path, std::string_view host = "127.0.0.1") const;
    std::string TlsUrl(std::string_view path, std::string_view host = "localhost") const;

  private:
    bool StartOnce(const std::string& folder);
    void Kill();

    TempFolder workFolder_{"torvik-nginx"};
    std::string serverConfig_;
    ChildProcess process_;
    bool running_ = false;
    std::string error_;
    uint16_t port_ = 0;
    uint16_t tlsPort_ = 0;
};

} // namespace torvik::test
