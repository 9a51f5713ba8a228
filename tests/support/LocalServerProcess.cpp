/*
 * Runs real servers for tests through one shared loop: get a port from the kernel, let a callback
 * turn it into files and arguments, spawn the child, then connect until it answers. The lighttpd,
 * pyftpdlib, pure-ftpd and squid wrappers supply that callback and say whether to expect an FTP
 * greeting. Settings such as the speed limit or the proxy login are read when a wrapper's Start
 * runs, so they must be set before it. Files and logs of one server share the folder that Folder()
 * creates, and the log readers look there by the same names the configurations use.
 */
#include "LocalServerProcess.h"

#include <arpa/inet.h>
#include <chrono>
#include <csignal>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <netinet/in.h>
#include <poll.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {
namespace {

// An attempt is used up when no port could be found as well as when the server did not become
// ready on its port.
constexpr int kStartAttempts = 5;
// Bounds the connect loop of one attempt. The poll for an FTP greeting gets the same span again,
// counted from the successful connect, so an attempt may outlast this value.
constexpr int kReadyTimeoutMs = 20000;

// Port and address are stored in network byte order. Port 0 is valid here: bind then lets the
// kernel choose.
sockaddr_in Loopback(uint16_t port) {
    sockaddr_in address{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    address.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    return address;
}

bool Executable(const char* path) {
    return access(path, X_OK) == 0;
}

} // namespace

// Returns 0 when no port could be had. The probe socket is closed before the return, so another
// process can take the port before the server binds it; LocalServerProcess::Start covers that by
// trying again with a new port.
uint16_t FreeLoopbackPort() {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return 0;
    sockaddr_in address = Loopback(0);
    socklen_t length = sizeof address;
    uint16_t port = 0;
    // Binding to port 0 makes the kernel pick a free port, and getsockname reads back which one it
    // was.
    if (bind(fd, reinterpret_cast<sockaddr*>(&address), length) == 0 &&
        getsockname(fd, reinterpret_cast<sockaddr*>(&address), &length) == 0)
        port = ntohs(address.sin_port);
    close(fd);
    return port;
}

bool WriteTestFile(const std::string& path, const std::string& content) {
    std::error_code error;
    // The error is not looked at here: if the folder is missing, opening the file fails and the
    // check at the end reports it.
    std::filesystem::create_directories(std::filesystem::path(path).parent_path(), error);
    std::ofstream out(path, std::ios::binary | std::ios::trunc);
    out.write(content.data(), static_cast<std::streamsize>(content.size()));
    // Closed before the check, because buffered bytes may reach the disk only now and a full file
    // system would show up at this point. The chmod then sets the mode whatever the umask is.
    out.close();
    return out.good() && chmod(path.c_str(), 0644) == 0;
}

LocalServerProcess::~LocalServerProcess() {
    Stop();
}

// The first call creates the folder and later calls return the same path. Start treats an empty
// path as a failure to create it.
const std::string& LocalServerProcess::Folder() {
    if (!work_) {
        work_.emplace("torvik-server");
        folder_ = work_->Path();
        // Servers that drop root privileges still read their configuration and files here.
        chmod(folder_.c_str(), 0755);
    }
    return folder_;
}

std::string LocalServerProcess::Output() const {
    std::ifstream in(folder_ + "/output.log");
    std::string text((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
    // Keeps the first 4000 bytes, so with several attempts the oldest output comes first. A
    // missing file gives an empty string.
    return text.substr(0, 4000);
}

// Only a server that does not become ready is tried again. A failed configuration or spawn ends
// the start at once, since neither depends on which port was picked. The callback runs once per
// attempt and must therefore be able to overwrite what it wrote before.
bool LocalServerProcess::Start(const std::string& program, const Configure& configure,
                               bool waitForFtpGreeting) {
    if (Folder().empty()) {
        error_ = "cannot create the server's folder";
        return false;
    }
    for (int attempt = 0; attempt < kStartAttempts; ++attempt) {
        const uint16_t port = FreeLoopbackPort();
        if (port == 0)
            continue;
        const std::optional<std::vector<std::string>> args = configure(folder_, port);
        if (!args) {
            error_ = "cannot write the server's configuration";
            return false;
        }
        ChildLaunch launch;
        launch.Program = program;
        launch.Args = *args;
        launch.OutputPath = folder_ + "/output.log";
        // Keeps the output of earlier attempts, and for pure-ftpd that of the pure-pw run, which
        // writes to the same file.
        launch.AppendOutput = true;
        // Lets Kill and Signal also reach helper processes the server starts, such as squid's
        // login helper.
        launch.OwnProcessGroup = true;
        if (!process_.Start(launch)) {
            error_ = process_.Error();
            return false;
        }
        // Must be set before the wait, which connects to port_.
        port_ = port;
        if (WaitUntilReady(waitForFtpGreeting))
            return true;
        // The old child has to be gone before the next attempt rewrites the files in the same
        // folder.
        process_.Kill();
        error_ = program + " did not answer on port " + std::to_string(port);
    }
    return false;
}

bool LocalServerProcess::WaitUntilReady(bool ftpGreeting) {
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kReadyTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        // A server that lost the race for its port usually exits, and this ends the attempt
        // without waiting out the deadline. Wait returns an optional, so an exit status of 0
        // counts as ended too.
        if (process_.Wait(0))
            return false;
        // Each try takes a new socket, because one whose connect failed cannot be relied on for
        // another connect.
        const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
        if (fd < 0)
            return false;
        const sockaddr_in address = Loopback(port_);
        if (connect(fd, reinterpret_cast<const sockaddr*>(&address), sizeof address) == 0) {
            bool ready = true;
            if (ftpGreeting) {
                pollfd p{fd, POLLIN, 0};
                char reply[4] = {};
                // The poll waits for the first byte, and MSG_WAITALL gathers three even if they
                // arrive split. Comparing just the code accepts both "220 " and a multi-line
                // "220-". Another code, such as 421, fails the attempt at once instead of
                // connecting again.
                ready = poll(&p, 1, kReadyTimeoutMs) == 1 && recv(fd, reply, 3, MSG_WAITALL) == 3 &&
                        std::memcmp(reply, "220", 3) == 0;
            }
            close(fd);
            return ready;
        }
        close(fd);
        // Still starting: look again in a moment (the deadline bounds the wait).
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    return false;
}

void LocalServerProcess::StopGracefully(int timeoutMs) {
    if (!process_.IsStarted() || process_.Wait(0))
        return;
    process_.Signal(SIGTERM);
    // An empty result means the child still runs after timeoutMs; any exit status, 0 included,
    // skips the kill.
    if (!process_.Wait(timeoutMs))
        process_.Kill();
}

void LocalServerProcess::Stop() {
    if (process_.IsStarted() && !process_.Wait(0))
        process_.Kill();
}

bool LighttpdServer::IsAvailable() {
    return Executable(kProgram);
}

// The server is gone afterwards, so this belongs at the end of a test. With the format set in
// Start, a line reads like "200 GET /a.bin HTTP/1.1".
std::string LighttpdServer::StopAndReadAccessLog() {
    process_.StopGracefully(20000);
    std::ifstream in(process_.Folder() + "/access.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

bool LighttpdServer::Start() {
    const int kib = kibPerSecond_;
    const bool listing = listing_;
    return process_.Start(
        kProgram,
        [kib, listing](const std::string& folder,
                       uint16_t port) -> std::optional<std::vector<std::string>> {
            std::error_code error;
            // A root that the test has already filled through RootFolder() is left as it is.
            std::filesystem::create_directories(folder + "/root", error);
            chmod((folder + "/root").c_str(), 0755);
            const std::string config = folder + "/lighttpd.conf";
            std::ofstream out(config, std::ios::trunc);
            out << "server.document-root = \"" << folder << "/root\"\n"
                << "server.bind = \"127.0.0.1\"\n"
                << "server.port = " << port << "\n"
                << "server.errorlog = \"" << folder << "/error.log\"\n"
                << "server.modules = (\"mod_accesslog\"" << (listing ? ", \"mod_dirlisting\"" : "")
                << ")\n"
                << "accesslog.filename = \"" << folder << "/access.log\"\n"
                << "accesslog.format = \"%s %r\"\n"
                << "mimetype.assign = (\".html\" => \"text/html\", \"\" => "
                   "\"application/octet-stream\")\n";
            if (listing)
                out << "dir-listing.activate = \"enable\"\n"
                    << "dir-listing.encoding = \"utf-8\"\n";
            if (kib > 0)
                out << "connection.kbytes-per-second = " << kib << "\n";
            out.close();
            // Checked after close, so a failure in any of the writes above or in the final flush
            // is caught.
            if (!out)
                return std::nullopt;
            // -D keeps lighttpd in the foreground. Without it the started process would fork and
            // exit, and WaitUntilReady would take that for a server that ended.
            return std::vector<std::string>{"-D", "-f", config};
        },
        false);
}

// The interpreter alone is not enough: the module must be in the system's package folder, since
// Start runs Python with -I, which leaves out the user's own packages and PYTHONPATH.
bool PyftpdlibServer::IsAvailable() {
    return Executable(kPython) &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib/servers.py");
}

bool PyftpdlibServer::Start() {
    return process_.Start(
        kPython,
        [](const std::string& folder, uint16_t port) -> std::optional<std::vector<std::string>> {
            std::error_code error;
            std::filesystem::create_directories(folder + "/root", error);
            chmod((folder + "/root").c_str(), 0755);
            const std::string script = folder + "/server.py";
            std::ofstream out(script, std::ios::trunc);
            // The script is the same for every attempt; folder, port and password come in as
            // arguments. The permissions 'elr' let the user change folders, list and download, but
            // not write.
            out << "import logging, sys\n"
                   "from pyftpdlib.authorizers import DummyAuthorizer\n"
                   "from pyftpdlib.handlers import FTPHandler\n"
                   "from pyftpdlib.servers import FTPServer\n"
                   "logging.basicConfig(level=logging.WARNING)\n"
                   "root, port, password = sys.argv[1], int(sys.argv[2]), sys.argv[3]\n"
                   "authorizer = DummyAuthorizer()\n"
                   "authorizer.add_anonymous(root)\n"
                   "authorizer.add_user('tu', password, root, perm='elr')\n"
                   "FTPHandler.authorizer = authorizer\n"
                   // A refused login is answered at once, not after the usual 3 s.
                   "FTPHandler.auth_failed_timeout = 0\n"
                   "FTPServer(('127.0.0.1', port), FTPHandler).serve_forever()\n";
            out.close();
            if (!out)
                return std::nullopt;
            // The order after the script matches sys.argv[1] to sys.argv[3].
            return std::vector<std::string>{"-I", script, folder + "/root", std::to_string(port),
                                            Password()};
        },
        true);
}

bool PureFtpdServer::IsAvailable() {
    return Executable((std::string(kUnpackedRoot) + "/usr/sbin/pure-ftpd").c_str()) &&
           Executable((std::string(kUnpackedRoot) + "/usr/bin/pure-pw").c_str());
}

// The user database does not depend on the port, so it is made once, before the attempts; the
// callback builds nothing but arguments. If pure-pw fails, its messages are in Output().
bool PureFtpdServer::Start() {
    const std::string folder = process_.Folder();
    const std::string root = folder + "/root";
    std::error_code error;
    std::filesystem::create_directories(root, error);
    chmod(root.c_str(), 0755);
    // The virtual user's database, made with the package's own tool (it asks for the password
    // twice on its input).
    const passwd* nobody = getpwnam("nobody");
    const std::string uid = std::to_string(nobody != nullptr ? nobody->pw_uid : 65534);
    const std::string gid = std::to_string(nobody != nullptr ? nobody->pw_gid : 65534);
    if (!WriteTestFile(folder + "/password-twice",
                       std::string(Password()) + "\n" + Password() + "\n"))
        return false;
    {
        ChildLaunch launch;
        launch.Program = std::string(kUnpackedRoot) + "/usr/bin/pure-pw";
        // -m builds the .pdb file along with the text file. The server is given the .pdb, so
        // without -m it would not find the user.
        launch.Args = {"useradd", "tu",
                       "-u",      uid,
                       "-g",      gid,
                       "-d",      root,
                       "-f",      folder + "/pureftpd.passwd",
                       "-F",      folder + "/pureftpd.pdb",
                       "-m"};
        launch.InputPath = folder + "/password-twice";
        launch.OutputPath = folder + "/output.log";
        launch.AppendOutput = true;
        ChildProcess tool;
        // An optional without a value also differs from 0, so a timeout counts as failure just
        // like a non-zero status; the tool's destructor then kills it.
        if (!tool.Start(launch) || tool.Wait(20000) != 0)
            return false;
    }
    return process_.Start(
        std::string(kUnpackedRoot) + "/usr/sbin/pure-ftpd",
        [](const std::string& folder, uint16_t port) -> std::optional<std::vector<std::string>> {
            // Below the ephemeral range, apart from the vsftpd tests' 20000-29999.
            const unsigned pasvMin = 10000 + static_cast<unsigned>(port) % 9000u;
            // Deriving the range from the port keeps servers that run side by side mostly apart:
            // port 40000 gives 40000 % 9000 = 4000, so 14000:14099. The highest possible range is
            // 18999:19098. No option asks for a daemon, so the process stays the test's child.
            return std::vector<std::string>{"-S",
                                            "127.0.0.1," + std::to_string(port),
                                            "-l",
                                            "puredb:" + folder + "/pureftpd.pdb",
                                            "-E",
                                            "-H",
                                            "-4",
                                            "-p",
                                            std::to_string(pasvMin) + ":" +
                                                std::to_string(pasvMin + 99)};
        },
        true);
}

// Reads the whole file on each call. Before squid has created it, the result is empty, which lets
// WaitForAccessLog poll from the start.
std::string SquidServer::AccessLog() {
    std::ifstream in(process_.Folder() + "/logs/access.log");
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// The log is searched before the clock is checked, so a timeout of 0 still looks once.
bool SquidServer::WaitForAccessLog(const std::string& text, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (AccessLog().find(text) == std::string::npos) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        // The line is written when squid ends the request, just after the client's last byte.
        std::this_thread::sleep_for(std::chrono::milliseconds(20));
    }
    return true;
}

bool SquidServer::IsAvailable() {
    return Executable(kProgram);
}

bool SquidServer::Start() {
    const std::string login = loginUser_;
    const std::string hash = loginHash_;
    return process_.Start(
        kProgram,
        [login, hash](const std::string& folder,
                      uint16_t port) -> std::optional<std::vector<std::string>> {
            // Run as root, squid drops to cache_effective_user, which must write the logs.
            const bool root = geteuid() == 0;
            // The name goes into the configuration only when the test runs as root; otherwise
            // squid keeps the test's own user.
            const char* user = getpwnam("proxy") != nullptr ? "proxy" : "nobody";
            const std::string logs = folder + "/logs";
            std::error_code error;
            std::filesystem::create_directories(logs, error);
            // Open to everyone, because the folder belongs to the test's user while squid may
            // write as another one.
            chmod(logs.c_str(), 0777);
            const std::string config = folder + "/squid.conf";
            std::ofstream out(config, std::ios::trunc);
            out << "http_port 127.0.0.1:" << port << "\n";
            if (!login.empty()) {
                const std::string users = folder + "/users";
                if (!WriteTestFile(users, login + ":" + hash + "\n"))
                    return std::nullopt;
                // Squid applies the first http_access rule that matches, so this denial must stand
                // before "allow localhost"; the other way round, loopback clients would get in
                // without a login. A client with a valid login passes this rule and still has to
                // match the localhost one.
                out << "auth_param basic program /usr/lib/squid/basic_ncsa_auth " << users << "\n"
                    << "auth_param basic realm torvik-test\n"
                    << "acl known proxy_auth REQUIRED\n"
                    << "http_access deny !known\n";
            }
            // Logs, pid file and core dumps go to this object's folder, so squids of different
            // tests do not share files. With a shutdown lifetime of 0, squid does not wait for
            // open client connections when told to stop.
            out << "http_access allow localhost\n"
                << "http_access deny all\n"
                << "cache deny all\n"
                << "cache_mem 0 MB\n"
                << "access_log stdio:" << logs << "/access.log\n"
                << "cache_log " << logs << "/cache.log\n"
                << "cache_store_log none\n"
                << "pid_filename " << logs << "/squid.pid\n"
                << "coredump_dir " << logs << "\n"
                << "visible_hostname torvik-test\n"
                << "shutdown_lifetime 0 seconds\n"
                << "dns_nameservers 127.0.0.1\n"
                << "pinger_enable off\n";
            if (root)
                out << "cache_effective_user " << user << "\n";
            out.close();
            if (!out)
                return std::nullopt;
            // -N keeps squid in the foreground as a single process, so the child that is waited
            // for and killed is the proxy itself.
            return std::vector<std::string>{"-N", "-f", config};
        },
        false);
}

} // namespace torvik::test
