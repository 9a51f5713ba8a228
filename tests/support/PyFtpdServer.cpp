/*
 * Runs a Python FTP server as a child process and exchanges facts with it through files below
 * work_. Start writes the embedded script there, launches it and polls for a port file; the script
 * binds port 0 and publishes the number the system gave it. LoginCount reads another file, to
 * which the script adds a line at each login.
 */
#include "PyFtpdServer.h"

#include <chrono>
#include <filesystem>
#include <fstream>
#include <sstream>
#include <thread>
#include <unistd.h>

namespace torvik::test {
namespace {

constexpr int kStartTimeoutMs = 15000;

// Takes six arguments in the order Start lists them after the script's path. The port goes to a
// ".tmp" name first and is then renamed, so a reader finds either no port file or a complete
// number.
constexpr const char* kScript = R"(import logging, sys
from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer
root, anonymous, user, password, portfile, logfile = sys.argv[1:7]
logging.basicConfig(filename=logfile, level=logging.INFO)
authorizer = DummyAuthorizer()
if anonymous == "1":
    authorizer.add_anonymous(root)
if user:
    authorizer.add_user(user, password, root, perm="elr")
class Handler(FTPHandler):
    def on_login(self, username):
        with open(logfile + ".logins", "a") as out:
            out.write(username + "\n")
Handler.authorizer = authorizer
Handler.use_sendfile = False
Handler.auth_failed_timeout = 0
server = FTPServer(("127.0.0.1", 0), Handler)
with open(portfile + ".tmp", "w") as out:
    out.write(str(server.socket.getsockname()[1]))
import os
os.rename(portfile + ".tmp", portfile)
server.serve_forever()
)";

} // namespace

bool PyFtpdServer::IsAvailable() {
    return access(kPython, X_OK) == 0 &&
           std::filesystem::exists("/usr/lib/python3/dist-packages/pyftpdlib");
}

PyFtpdServer::~PyFtpdServer() {
    Stop();
}

bool PyFtpdServer::Start(const Options& options) {
    root_ = work_ / "root";
    std::filesystem::create_directories(root_);
    const std::string script = work_ / "server.py";
    {
        std::ofstream out(script);
        out << kScript;
    }
    const std::string portFile = work_ / "port";
    ChildLaunch launch;
    launch.Program = kPython;
    launch.Args = {script,           root_,    options.Anonymous ? "1" : "0", options.UserName,
                   options.Password, portFile, work_ / "server.log"};
    launch.OutputPath = work_ / "stderr.log";
    if (!process_.Start(launch)) {
        error_ = process_.Error();
        return false;
    }
    // A steady clock keeps the limit right when the system's time is changed.
    const auto deadline =
        std::chrono::steady_clock::now() + std::chrono::milliseconds(kStartTimeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        std::ifstream in(portFile);
        int port = 0;
        // Fails as long as the file does not exist. The script writes it after binding, so a
        // client can connect once Start has returned true.
        if (in >> port && port > 0) {
            port_ = static_cast<uint16_t>(port);
            return true;
        }
        // A child that has already ended will write no port, so the error text is collected
        // without waiting out the 15 seconds.
        if (process_.Wait(0))
            break;
        // The interpreter is still starting: look again in a moment.
        std::this_thread::sleep_for(std::chrono::milliseconds(10));
    }
    std::ifstream in(work_ / "stderr.log");
    std::stringstream text;
    text << in.rdbuf();
    error_ = "pyftpdlib did not start: " + text.str();
    Stop();
    return false;
}

void PyFtpdServer::Stop() {
    if (process_.IsStarted() && !process_.Wait(0)) {
        process_.Kill();
        static_cast<void>(process_.Wait(5000));
    }
}

std::string PyFtpdServer::Url(const std::string& path) const {
    return "ftp://127.0.0.1:" + std::to_string(port_) + path;
}

int PyFtpdServer::LoginCount() const {
    // With no login yet there is no file, the loop reads nothing and the count is 0.
    std::ifstream in(work_ / "server.log.logins");
    int count = 0;
    std::string line;
    while (std::getline(in, line))
        ++count;
    return count;
}

} // namespace torvik::test
