#include "ThrottledNginx.h"

#include <arpa/inet.h>
#include <cerrno>
#include <csignal>
#include <cstdlib>
#include <cstring>
#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <spawn.h>
#include <sstream>
#include <sys/socket.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace torvik::test {
namespace {

constexpr const char* kProgram = "/usr/sbin/nginx";
constexpr int kStartAttempts = 4;
constexpr auto kStartTimeout = std::chrono::seconds(10);

uint16_t FreePort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), sizeof address) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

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

std::string Tail(const std::string& path) {
    std::ifstream file(path);
    std::stringstream text;
    text << file.rdbuf();
    const std::string all = text.str();
    return all.size() > 2000 ? all.substr(all.size() - 2000) : all;
}

std::chrono::system_clock::time_point FromSeconds(double seconds) {
    return std::chrono::system_clock::time_point(
        std::chrono::milliseconds(static_cast<int64_t>(seconds * 1000.0 + 0.5)));
}

} // namespace

uint64_t ThrottledNginx::Access::RangeStart() const {
    constexpr std::string_view kUnit = "bytes=";
    if (Range.compare(0, kUnit.size(), kUnit) != 0)
        return 0;
    return std::strtoull(Range.c_str() + kUnit.size(), nullptr, 10);
}

std::optional<uint64_t> ThrottledNginx::Access::RangeLast() const {
    const size_t dash = Range.find('-');
    if (Range.rfind("bytes=", 0) != 0 || dash == std::string::npos || dash + 1 >= Range.size())
        return std::nullopt;
    return std::strtoull(Range.c_str() + dash + 1, nullptr, 10);
}

ThrottledNginx::ThrottledNginx(const std::string& folder, uint64_t slowBytesPerSecond,
                               uint64_t fastBytesPerSecond) {
    if (access(kProgram, X_OK) != 0) {
        error_ = std::string(kProgram) + " is not installed";
        return;
    }
    char pattern[] = "/tmp/torvik-nginx-XXXXXX";
    if (mkdtemp(pattern) == nullptr) {
        error_ = "no temporary folder";
        return;
    }
    workFolder_ = pattern;
    for (int attempt = 0; attempt < kStartAttempts && !IsRunning(); ++attempt)
        (void)StartOnce(folder, slowBytesPerSecond, fastBytesPerSecond);
}

ThrottledNginx::~ThrottledNginx() {
    Kill();
    if (!workFolder_.empty()) {
        std::error_code ignored;
        std::filesystem::remove_all(workFolder_, ignored);
    }
}

std::string ThrottledNginx::Url(std::string_view path) const {
    return "http://127.0.0.1:" + std::to_string(port_) + std::string(path);
}

void ThrottledNginx::UseFastRate(bool fast) {
    if (fast) {
        std::ofstream(FastMarker()) << "fast\n";
        return;
    }
    std::error_code ignored;
    std::filesystem::remove(FastMarker(), ignored);
}

bool ThrottledNginx::StartOnce(const std::string& folder, uint64_t slowBytesPerSecond,
                               uint64_t fastBytesPerSecond) {
    port_ = FreePort();
    if (port_ == 0) {
        error_ = "no free port";
        return false;
    }
    const std::string& work = workFolder_;
    const std::string errorLog = work + "/error.log";
    std::filesystem::remove(errorLog);
    std::filesystem::remove(work + "/access.log");
    for (const char* sub : {"client", "proxy", "fastcgi", "uwsgi", "scgi"})
        std::filesystem::create_directories(work + "/temp/" + sub);
    std::ofstream config(work + "/nginx.conf");
    // The path goes last: it is the only field that may hold blanks.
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
              "  log_format requests '$msec $request_time $status $body_bytes_sent "
              "\"$http_range\" $uri';\n"
              "  access_log "
           << work
           << "/access.log requests;\n"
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
              "  keepalive_timeout 60;\n"
              "  server {\n"
              "    listen 127.0.0.1:"
           << port_
           << ";\n"
              "    server_name localhost;\n"
              "    root "
           << folder
           << ";\n"
              "    location / {\n"
              "      set $rate "
           << slowBytesPerSecond
           << ";\n"
              "      if (-f "
           << FastMarker() << ") { set $rate " << fastBytesPerSecond
           << "; }\n"
              "      limit_rate $rate;\n"
              "    }\n"
              "  }\n"
              "}\n";
    config.close();

    const std::string prefix = work + "/";
    const std::string configPath = work + "/nginx.conf";
    const char* argv[] = {kProgram,           "-p", prefix.c_str(),   "-c",
                          configPath.c_str(), "-e", errorLog.c_str(), nullptr};
    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    const std::string output = work + "/output.log";
    posix_spawn_file_actions_addopen(&actions, 1, output.c_str(), O_WRONLY | O_CREAT | O_APPEND,
                                     0600);
    posix_spawn_file_actions_adddup2(&actions, 1, 2);
    pid_t pid = -1;
    const int rc =
        posix_spawn(&pid, kProgram, &actions, nullptr, const_cast<char* const*>(argv), environ);
    posix_spawn_file_actions_destroy(&actions);
    if (rc != 0) {
        error_ = std::string("cannot start nginx: ") + std::strerror(rc);
        return false;
    }
    pid_ = pid;
    const auto deadline = std::chrono::steady_clock::now() + kStartTimeout;
    while (std::chrono::steady_clock::now() < deadline) {
        int status = 0;
        if (waitpid(pid_, &status, WNOHANG) == pid_) {
            pid_ = -1;
            error_ = "nginx ended at start: " + Tail(errorLog) + Tail(output);
            return false;
        }
        if (Accepts(port_)) {
            error_.clear();
            return true;
        }
        // nginx gives no signal when it listens; its port is polled every few milliseconds.
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    error_ = "nginx did not answer within 10 s: " + Tail(errorLog);
    Kill();
    return false;
}

std::vector<ThrottledNginx::Access> ThrottledNginx::Accesses() const {
    std::vector<Access> accesses;
    std::ifstream log(workFolder_ + "/access.log", std::ios::binary);
    const std::string text{std::istreambuf_iterator<char>(log), {}};
    // A line nginx is still writing has no line end yet; it is read the next time.
    size_t begin = 0;
    for (size_t end = text.find('\n'); end != std::string::npos;
         begin = end + 1, end = text.find('\n', begin)) {
        std::istringstream fields(text.substr(begin, end - begin));
        double finished = 0;
        double took = 0;
        Access access;
        std::string range;
        if (!(fields >> finished >> took >> access.Status >> access.BodyBytes >> range))
            continue;
        if (range.size() >= 2 && range.front() == '"' && range.back() == '"')
            range = range.substr(1, range.size() - 2);
        access.Range = range == "-" ? std::string() : range;
        std::getline(fields >> std::ws, access.Path);
        access.Arrived = FromSeconds(finished - took);
        accesses.push_back(std::move(access));
    }
    return accesses;
}

void ThrottledNginx::Kill() {
    if (pid_ <= 0)
        return;
    kill(pid_, SIGTERM);
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(5);
    int status = 0;
    while (waitpid(pid_, &status, WNOHANG) == 0) {
        if (std::chrono::steady_clock::now() > deadline) {
            kill(pid_, SIGKILL);
            waitpid(pid_, &status, 0);
            break;
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
    pid_ = -1;
}

} // namespace torvik::test
