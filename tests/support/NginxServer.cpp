/*
 * Writes an nginx configuration into a temporary folder, runs nginx on it as a child process and
 * builds URLs for its two ports. The constructor repeats StartOnce until a try leaves the server
 * running or the tries are used up. Each try takes new ports, rewrites the configuration, starts
 * the child and polls it. running_ and error_ carry the outcome to the caller, and running_ also
 * tells Kill whether there is a child to stop.
 */
#include "NginxServer.h"

#include "TestCertificates.h"

#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <netinet/in.h>
#include <sstream>
#include <sys/socket.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {

namespace {

// At worst a start takes about 60 s: 4 tries, each with 10 s to answer and 5 s to stop.
constexpr int kStartAttempts = 4;
constexpr int kStartTimeoutMs = 10000;
// SIGTERM first; a server that has not ended after this long is killed.
constexpr int kStopTimeoutMs = 5000;

// A port that was free a moment ago: bound with port 0, read back, released. nginx may lose a
// race for it; the start is then retried with new ports.
uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // The kernel writes the chosen port into address in network byte order: 8080 is stored as
    // bytes 1F 90, which a little-endian machine would read as 36895 without ntohs. If either call
    // fails, port stays 0, which callers take as failure.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

// Tests only that a TCP connection opens; no HTTP or TLS is spoken. On loopback a port without a
// listener refuses at once, so polling stays quick.
bool Accepts(uint16_t port) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return false;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    address.sin_port = htons(port);
    const bool ok = connect(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0;
    close(fd);
    return ok;
}

// The last 2000 bytes at most: a 5000-byte log is cut to start at byte 3000. A missing file gives
// an empty string.
std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

} // namespace

bool NginxServer::IsAvailable() {
    return access(kProgram, X_OK) == 0;
}

NginxServer::NginxServer(const std::string& folder, std::string serverConfig)
    : serverConfig_(std::move(serverConfig)) {
    if (!IsAvailable()) {
        error_ = std::string(kProgram) + " is not installed";
        return;
    }
    if (workFolder_.Path().empty()) {
        error_ = "no temporary folder";
        return;
    }
    for (int attempt = 0; attempt < kStartAttempts && !IsRunning(); ++attempt)
        StartOnce(folder);
}

NginxServer::~NginxServer() {
    Kill();
}

std::string NginxServer::Url(std::string_view path, std::string_view host) const {
    return "http://" + std::string(host) + ":" + std::to_string(port_) + std::string(path);
}

std::string NginxServer::TlsUrl(std::string_view path, std::string_view host) const {
    return "https://" + std::string(host) + ":" + std::to_string(tlsPort_) + std::string(path);
}

// One try. True leaves running_ set and error_ empty; false leaves running_ clear and the reason
// in error_, where the next try may replace it.
bool NginxServer::StartOnce(const std::string& folder) {
    port_ = FreePort();
    tlsPort_ = FreePort();
    while (tlsPort_ == port_)
        tlsPort_ = FreePort();
    if (port_ == 0 || tlsPort_ == 0) {
        error_ = "no free port";
        return false;
    }
    const TestCertificates& certificates = TestCertificates::Get();
    const std::string& work = workFolder_.Path();
    const std::string errorLog = work + "/error.log";
    // Removed so that an error quotes only this try's log.
    std::filesystem::remove(errorLog);
    // nginx does not create the missing parent "temp" itself. The names must match the temp_path
    // directives below, which keep nginx off its built-in folders, often closed to ordinary users.
    for (const char* sub : {"client", "proxy", "fastcgi", "uwsgi", "scgi"})
        std::filesystem::create_directories(work + "/temp/" + sub);
    std::ofstream config(work + "/nginx.conf");
    // In the foreground without a master, process_ is the server itself; a daemonized nginx would
    // look ended at once and escape Kill. serverConfig_ lands inside the server block after
    // "location /", so a second "location /" in it makes nginx refuse the configuration.
    config << "daemon off;\n"
              "master_process off;\n"
              "worker_processes 1;\n"
              "pid "
           << work
           << "/nginx.pid;\n"
              "error_log "
           << errorLog
           << " warn;\n"
              "events { worker_connections 512; }\n"
              "http {\n"
              "  access_log off;\n"
              "  client_body_temp_path "
           << work
           << "/temp/client;\n"
              "  proxy_temp_path "
           << work
           << "/temp/proxy;\n"
              "  fastcgi_temp_path "
           << work
           << "/temp/fastcgi;\n"
              "  uwsgi_temp_path "
           << work
           << "/temp/uwsgi;\n"
              "  scgi_temp_path "
           << work
           << "/temp/scgi;\n"
              "  default_type application/octet-stream;\n"
              "  sendfile on;\n"
              "  tcp_nopush on;\n"
              "  keepalive_timeout 60;\n"
              "  keepalive_requests 100000;\n"
              "  server {\n"
              "    listen 127.0.0.1:"
           << port_
           << ";\n"
              "    listen 127.0.0.1:"
           << tlsPort_
           << " ssl;\n"
              "    server_name localhost;\n"
              "    ssl_certificate "
           << certificates.CertFile(TestCertKind::Good)
           << ";\n"
              "    ssl_certificate_key "
           << certificates.KeyFile(TestCertKind::Good)
           << ";\n"
              "    ssl_protocols TLSv1.2 TLSv1.3;\n"
              "    root "
           << folder
           << ";\n"
              "    location / { autoindex on; }\n"
           << serverConfig_
           << "  }\n"
              "}\n";
    // Flushes the text to disk before nginx reads it.
    config.close();

    ChildLaunch launch;
    launch.Program = kProgram;
    // -e covers messages logged before the configuration is read.
    launch.Args = {"-p", work + "/", "-c", work + "/nginx.conf", "-e", errorLog};
    const std::string output = work + "/output.log";
    launch.OutputPath = output;
    launch.AppendOutput = true;
    if (!process_.Start(launch)) {
        error_ = "cannot start nginx: " + process_.Error();
        return false;
    }
    // Set before the ports answer, because Kill does nothing without it and the timeout path below
    // needs Kill.
    running_ = true;
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (process_.Wait(0)) {
            running_ = false;
            error_ = "nginx ended at start: " + Tail(errorLog) + Tail(output);
            return false;
        }
        if (Accepts(port_) && Accepts(tlsPort_)) {
            error_.clear();
            return true;
        }
        // nginx gives no signal when it listens; poll its ports every few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    // The text spells out kStartTimeoutMs; change both together.
    error_ = "nginx did not answer within 10 s: " + Tail(errorLog);
    Kill();
    return false;
}

void NginxServer::Kill() {
    if (!running_)
        return;
    running_ = false;
    process_.Signal(SIGTERM);
    if (!process_.Wait(kStopTimeoutMs))
        process_.Kill();
}

} // namespace torvik::test
