/*
 * Runs the system's vsftpd as a child process for a test and takes it down again together with its
 * sessions. Start prepares the folders once and then tries one port after another; a try writes
 * the configuration, launches the program and waits for the FTP greeting, and a try without a
 * greeting ends in KillGroup. Session processes are outside the server's process group, so
 * KillGroup looks them up in /proc, which relies on Start having made this process a child
 * subreaper. The file writers work below root_, which Start sets, so they belong after it.
 */
#include "VsftpdServer.h"

#include "TestFtpServer.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <map>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/prctl.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <thread>
#include <unistd.h>
#include <vector>

namespace torvik::test {
namespace {

constexpr int kStartAttempts = 5;
// Limits the connect loop and, separately, the poll on an open connection, so one try can take
// nearly twice this long.
constexpr int kGreetingTimeoutMs = 10000;
constexpr int kStopTimeoutMs = 5000;

// The loopback address of the family with a port.
sockaddr_storage LoopbackAddress(bool ipv6, uint16_t port, socklen_t& length) {
    sockaddr_storage storage{};
    if (ipv6) {
        auto* address = reinterpret_cast<sockaddr_in6*>(&storage);
        address->sin6_family = AF_INET6;
        address->sin6_port = htons(port);
        address->sin6_addr = in6addr_loopback;
        length = sizeof(sockaddr_in6);
    } else {
        auto* address = reinterpret_cast<sockaddr_in*>(&storage);
        address->sin_family = AF_INET;
        address->sin_port = htons(port);
        address->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        length = sizeof(sockaddr_in);
    }
    return storage;
}

// A port that was free a moment ago (vsftpd binds it itself; a lost race is retried).
uint16_t FreePort(bool ipv6) {
    const int fd = socket(ipv6 ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    socklen_t length = 0;
    // Port 0 lets the kernel choose. getsockname then overwrites address with the chosen port, and
    // a failure on the way leaves port at 0, which Start counts as a lost attempt.
    sockaddr_storage address = LoopbackAddress(ipv6, 0, length);
    uint16_t port = 0;
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(ipv6 ? reinterpret_cast<sockaddr_in6*>(&address)->sin6_port
                          : reinterpret_cast<sockaddr_in*>(&address)->sin_port);
    close(fd);
    return port;
}

bool MakeFolders(const std::string& path) {
    std::error_code error;
    std::filesystem::create_directories(path, error);
    if (error)
        return false;
    // Sets the mode whatever the umask is, as the server's account must be able to enter the
    // folder. A folder that exists already is no error above, so repeated calls work.
    return chmod(path.c_str(), 0755) == 0;
}

// Every vsftpd process below root (from /proc): the server and its session processes, also
// those that were orphaned and came back to root, a child subreaper.
std::vector<pid_t> VsftpdProcessesBelow(pid_t root) {
    // /proc tells a process's parent but not its children, so one pass collects both maps and the
    // walk down from root follows. A process that ends during the pass yields an empty line and is
    // skipped.
    std::map<pid_t, std::vector<pid_t>> children;
    std::map<pid_t, bool> isVsftpd;
    std::error_code error;
    for (const auto& entry : std::filesystem::directory_iterator("/proc", error)) {
        const std::string name = entry.path().filename().string();
        if (name.empty() || name.find_first_not_of("0123456789") != std::string::npos)
            continue;
        std::ifstream in(entry.path() / "stat");
        std::string stat;
        std::getline(in, stat);
        // "pid (comm) state ppid ...": the command may hold blanks and parentheses.
        const size_t open = stat.find('(');
        // The last parenthesis ends the name even if the name holds one itself. In "812 (vsftpd) S
        // 640", open is 4 and close is 11, so the name is the 6 characters from 5 on, and 812 is
        // filed under parent 640.
        const size_t close = stat.rfind(')');
        if (open == std::string::npos || close == std::string::npos || close < open)
            continue;
        char state = 0;
        int parent = 0;
        if (std::sscanf(stat.c_str() + close + 1, " %c %d", &state, &parent) != 2)
            continue;
        const pid_t pid = static_cast<pid_t>(std::stol(name));
        children[parent].push_back(pid);
        isVsftpd[pid] = stat.substr(open + 1, close - open - 1) == "vsftpd";
    }
    std::vector<pid_t> found;
    std::vector<pid_t> pending = {root};
    // Goes down through vsftpd processes alone, so other children of the test process and whatever
    // runs below them are not in the result. root itself is not in it either.
    while (!pending.empty()) {
        const pid_t parent = pending.back();
        pending.pop_back();
        for (pid_t child : children[parent]) {
            if (!isVsftpd[child])
                continue;
            found.push_back(child);
            pending.push_back(child);
        }
    }
    return found;
}

} // namespace

bool VsftpdServer::IsAvailable() {
    return access(kProgram, X_OK) == 0;
}

VsftpdServer::~VsftpdServer() {
    Stop();
}

bool VsftpdServer::Start() {
    work_.emplace("torvik-vsftpd");
    if (work_->Path().empty()) {
        error_ = std::string("mkdtemp: ") + std::strerror(errno);
        return false;
    }
    folder_ = work_->Path();
    root_ = folder_ + "/root";
    // vsftpd chroots anonymous users into root and wants its own empty folder; neither may be
    // writable by the anonymous user.
    if (chmod(folder_.c_str(), 0755) != 0 || !MakeFolders(root_) ||
        !MakeFolders(folder_ + "/empty")) {
        error_ = "cannot create the server's folders";
        return false;
    }
    // The session processes of a killed server must come back to us to be reaped.
    prctl(PR_SET_CHILD_SUBREAPER, 1);
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const uint16_t port = FreePort(ipv6_);
        if (port != 0 && StartOnce(port))
            return true;
    }
    return false;
}

// One attempt on the given port; on failure error_ holds the reason. The passive range is spread
// by process and port to keep parallel servers apart: pid 1000 and port 40001 give 171001 % 10000
// = 1001, so ports 21001 to 21200. The highest possible end is 29999 + 199 = 30198.
bool VsftpdServer::StartOnce(uint16_t port) {
    // Passive ports below the system's ephemeral range, so that port-0 servers of other tests
    // never take them.
    const unsigned pasvMin = 20000 + static_cast<unsigned>(getpid() * 131u + port) % 10000u;
    const bool root = geteuid() == 0;
    const char* ftpUser = getpwnam("ftp") != nullptr ? "ftp" : "nobody";
    const std::string config = folder_ + "/vsftpd.conf";
    {
        // The enclosing block closes the stream, so the buffered text is in the file before vsftpd
        // reads it. Truncating drops the configuration of an earlier attempt, which named another
        // port.
        std::ofstream out(config, std::ios::trunc);
        if (ipv6_)
            out << "listen=NO\nlisten_ipv6=YES\nlisten_address6=::1\n";
        else
            out << "listen=YES\nlisten_ipv6=NO\nlisten_address=127.0.0.1\npasv_address=127.0.0.1\n";
        // background=NO keeps the launched process as the server itself; if it went to the
        // background, process_ would watch a parent that has already exited.
        out << "listen_port=" << port << "\n"
            << "background=NO\n"
            << "anonymous_enable=YES\nno_anon_password=YES\nanon_root=" << root_ << "\n"
            << "local_enable=NO\nwrite_enable=NO\n"
            << "pasv_enable=YES\n"
            << "pasv_min_port=" << pasvMin << "\npasv_max_port=" << pasvMin + 199 << "\n"
            << "port_enable=YES\nconnect_from_port_20=NO\n"
            << "seccomp_sandbox=NO\nisolate=NO\nisolate_network=NO\n"
            << "xferlog_enable=NO\nsyslog_enable=NO\ndual_log_enable=NO\n"
            << "vsftpd_log_file=" << folder_ << "/vsftpd.log\n"
            << "use_localtime=YES\ndirmessage_enable=NO\n"
            << "secure_chroot_dir=" << folder_ << "/empty\n"
            << "ftp_username=" << ftpUser << "\nnopriv_user=nobody\n"
            << "max_clients=64\nmax_per_ip=64\n";
        if (!root)
            out << "run_as_launching_user=YES\n";
        if (asciiDownloads_)
            out << "ascii_download_enable=YES\n";
        if (!out) {
            error_ = "cannot write " + config;
            return false;
        }
    }

    const std::string log = folder_ + "/stderr.log";
    ChildLaunch launch;
    launch.Program = kProgram;
    launch.Args = {config};
    launch.OutputPath = log;
    launch.AppendOutput = true;
    // A group of its own, so that Stop reaches the session processes too.
    launch.OwnProcessGroup = true;
    if (!process_.Start(launch)) {
        error_ = process_.Error();
        return false;
    }
    // Must be set before WaitForGreeting, which connects to port_.
    port_ = port;
    if (WaitForGreeting())
        return true;
    // Ends the silent server before its log is read and before the next attempt overwrites the
    // configuration.
    KillGroup();
    std::ifstream in(log);
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    error_ = "vsftpd did not greet on port " + std::to_string(port) + ": " + text;
    return false;
}

bool VsftpdServer::WaitForGreeting() {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kGreetingTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that has exited, for instance because its port was taken, cannot greet any
        // more; returning now lets Start try another port without waiting for the deadline.
        if (process_.Wait(0))
            return false;
        const int fd = socket(ipv6_ ? AF_INET6 : AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        socklen_t length = 0;
        const sockaddr_storage address = LoopbackAddress(ipv6_, port_, length);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), length) == 0) {
            // Once connected, the outcome is final; only a failed connect is tried again. 220 is
            // FTP's "service ready" reply, and MSG_WAITALL collects its three digits even if they
            // arrive in pieces.
            pollfd p{fd, POLLIN, 0};
            char reply[4] = {};
            const bool greeted = poll(&p, 1, kGreetingTimeoutMs) == 1 &&
                                 recv(fd, reply, 3, MSG_WAITALL) == 3 &&
                                 std::memcmp(reply, "220", 3) == 0;
            close(fd);
            return greeted;
        }
        close(fd);
        // The server is still starting: try again in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void VsftpdServer::KillGroup() {
    if (!process_.IsStarted() || process_.Wait(0))
        return;
    process_.Kill();
    // Each session runs in a session (and group) of its own, so the group kill misses it.
    // Orphaned sessions come back to this process (a child subreaper): kill and reap them
    // until none is left.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStopTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        const std::vector<pid_t> left = VsftpdProcessesBelow(getpid());
        if (left.empty())
            return;
        for (pid_t pid : left) {
            // waitpid can reap direct children only, and right after the kill a process may not
            // have ended yet. Either way it still shows up in /proc, so a later round meets it
            // again, until the list is empty or the deadline passes.
            kill(pid, SIGKILL);
            waitpid(pid, nullptr, WNOHANG);
        }
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
}

void VsftpdServer::Stop() {
    // The processes go first, because they still use the folder that work_.reset() removes.
    KillGroup();
    folder_.clear();
    work_.reset();
}

bool VsftpdServer::MakeFolder(const std::string& relativePath) {
    return MakeFolders(root_ + "/" + relativePath);
}

bool VsftpdServer::WriteFile(const std::string& relativePath, const std::string& content) {
    const std::filesystem::path path = root_ + "/" + relativePath;
    if (!MakeFolders(path.parent_path().string()))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closing before the check flushes the buffer, so a write that fails only then, such as on a
    // full disk, still makes good() false.
    out.close();
    return out.good() && chmod(path.c_str(), 0644) == 0;
}

bool VsftpdServer::WritePatternFile(const std::string& relativePath, uint64_t size) {
    const std::filesystem::path path = root_ + "/" + relativePath;
    if (!MakeFolders(path.parent_path().string()))
        return false;
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    std::vector<char> block(1 << 20);
    for (uint64_t at = 0; at < size && out;) {
        // Whole blocks of 1 MiB, then the rest: a size of 2500000 is written as 1048576, 1048576
        // and 402848 bytes. FillPattern gets the offset in the file, so the pattern runs on across
        // blocks. Size 0 leaves an empty file.
        const size_t n = static_cast<size_t>(std::min<uint64_t>(block.size(), size - at));
        FillPattern(at, block.data(), n);
        out.write(block.data(), static_cast<std::streamsize>(n));
        at += n;
    }
    out.close();
    return out.good() && chmod(path.c_str(), 0644) == 0;
}

} // namespace torvik::test
