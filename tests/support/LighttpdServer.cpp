/*
 * Runs lighttpd on a loopback port with directory listings switched on. Start tries up to five
 * ports; for each, StartOnce writes the configuration, launches the program and connects until the
 * port accepts, the child ends or 10 s pass. port_ is set only on success, so Url is of use after
 * Start has returned true.
 */
#include "LighttpdServer.h"

#include <arpa/inet.h>
#include <chrono>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {
namespace {

constexpr int kStartAttempts = 5;
constexpr int kStartTimeoutMs = 10000;

sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof(address);
    uint16_t port = 0;
    // Binding to port 0 makes the kernel choose a port, which getsockname reads back. The socket
    // is closed before lighttpd binds, so another process can take the port meanwhile; Start's
    // next attempt covers that.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    const sockaddr_in address = Loopback(port);
    const bool ok = connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof(address)) == 0;
    close(fd);
    return ok;
}

} // namespace

bool LighttpdServer::IsAvailable() { return access(kProgram, X_OK) == 0; }

LighttpdServer::~LighttpdServer() { Stop(); }

bool LighttpdServer::Start() {
    root_ = work_ / "root";
    std::filesystem::create_directories(root_);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const uint16_t port = FreePort();
        if (port != 0 && StartOnce(port))
            return true;
    }
    return false;
}

bool LighttpdServer::StartOnce(uint16_t port) {
    const std::string config = work_ / "lighttpd.conf";
    {
        // The block closes the stream, so the configuration is on file before lighttpd reads it.
        std::ofstream out(config, std::ios::trunc);
        out << "server.modules = (\"mod_dirlisting\")\n"
            << "server.document-root = \"" << root_ << "\"\n"
            << "server.bind = \"127.0.0.1\"\n"
            << "server.port = " << port << "\n"
            << "server.errorlog = \"" << (work_ / "error.log") << "\"\n"
            << "dir-listing.activate = \"enable\"\n"
            << "dir-listing.encoding = \"utf-8\"\n"
            << "mimetype.assign = (\".html\" => \"text/html\", \"\" => \"application/octet-stream\")\n";
    }
    ChildLaunch launch;
    launch.Program = kProgram;
    // -D keeps lighttpd in the foreground, so the process that process_ tracks is the server
    // itself.
    launch.Args = {"-D", "-f", config};
    // ErrorPath is empty, so standard error goes here too; each attempt replaces the file.
    launch.OutputPath = work_ / "stderr.log";
    if (!process_.Start(launch)) {
        error_ = process_.Error();
        return false;
    }
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A child that ended, for example because its port was taken, fails now and not after 10
        // s. Looking before the connect also avoids taking another listener for a server that is
        // already gone.
        if (process_.Wait(0))
            break;
        if (Accepts(port)) {
            port_ = port;
            return true;
        }
        // Still starting: look again in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(work_ / "stderr.log");
    std::stringstream text;
    text << in.rdbuf();
    error_ = "lighttpd did not start on port " + std::to_string(port) + ": " + text.str();
    Stop();
    return false;
}

void LighttpdServer::Stop() {
    // IsStarted stays true after the child has ended, so Wait(0) decides whether there is
    // something to kill.
    if (process_.IsStarted() && !process_.Wait(0)) {
        process_.Kill();
        static_cast<void>(process_.Wait(5000));
    }
}

std::string LighttpdServer::Url(const std::string& path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + path;
}

} // namespace torvik::test
