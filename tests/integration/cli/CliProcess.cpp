#include "CliProcess.h"

#include "common/AtomicFile.h"
#include "common/ByteIO.h"
#include "engine/SectionTable.h"
#include "support/TestCertificates.h"
#include "support/TestPattern.h"

#include <openssl/evp.h>

#include <atomic>
#include <condition_variable>
#include <cerrno>
#include <chrono>
#include <csignal>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <spawn.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <sys/wait.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

extern char** environ;

namespace torvik::test {

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr int kStatePollMs = 5;

std::string Hex(const unsigned char* digest, unsigned length) {
    static const char* digits = "0123456789abcdef";
    std::string out;
    for (unsigned i = 0; i < length; ++i) {
        out += digits[digest[i] >> 4];
        out += digits[digest[i] & 15];
    }
    return out;
}

std::string ReadFileText(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    return read.Ok ? read.Data : std::string();
}

// The environment of a child: an isolated home, no proxies, the sanitizers' options.
std::vector<std::string> ChildEnvironment(const CliLaunch& launch, const std::string& home) {
    std::vector<std::string> env = {
        "PATH=/usr/local/bin:/usr/bin:/bin",
        "LANG=C.UTF-8",
        "HOME=" + home,
        "XDG_CONFIG_HOME=" + home + "/config",
        "XDG_DATA_HOME=" + home + "/data",
    };
    for (const char* name : {"ASAN_OPTIONS", "LSAN_OPTIONS", "UBSAN_OPTIONS", "TSAN_OPTIONS"})
        if (const char* value = std::getenv(name))
            env.push_back(std::string(name) + "=" + value);
    if (launch.Terminal)
        env.push_back("TERM=xterm");
    for (const std::string& entry : launch.Environment)
        env.push_back(entry);
    return env;
}

} // namespace

// The pseudo terminal's output, drained on a thread of its own so that the child never blocks
// on a full terminal.
struct CliProcess::TerminalReader {
    std::mutex Mutex;
    std::condition_variable Changed;
    std::string Text; // guarded by Mutex
    std::thread Thread;
    std::atomic<bool> Stop{false};
};

std::string TorvikGetPath() { return std::string(TORVIK_BINARY_DIR) + "/src/cli/torvik-get"; }

CliProcess::CliProcess(const CliLaunch& launch, const std::string& home) {
    outPath_ = home + "/stdout.txt";
    errPath_ = home + "/stderr.txt";
    ::mkdir((home + "/config").c_str(), 0700);
    ::mkdir((home + "/data").c_str(), 0700);

    posix_spawn_file_actions_t actions;
    posix_spawn_file_actions_init(&actions);
    std::string slaveName;
    if (launch.Terminal) {
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            return;
        slaveName = ::ptsname(terminal_);
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250;
        ::ioctl(terminal_, TIOCSWINSZ, &size);
        posix_spawn_file_actions_addopen(&actions, 0, slaveName.c_str(), O_RDWR | O_NOCTTY, 0);
        posix_spawn_file_actions_adddup2(&actions, 0, 1);
        posix_spawn_file_actions_adddup2(&actions, 0, 2);
        reader_ = std::make_unique<TerminalReader>();
        TerminalReader* reader = reader_.get();
        const int fd = terminal_;
        reader->Thread = std::thread([reader, fd] {
            char buffer[4096];
            while (!reader->Stop.load()) {
                pollfd p{fd, POLLIN, 0};
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // EIO: no process holds the terminal's other side (yet, or any more); poll
                    // reports that at once, so wait for the stop instead of spinning.
                    std::unique_lock lock(reader->Mutex);
                    reader->Changed.wait_for(lock, std::chrono::milliseconds(50));
                    continue;
                }
                std::lock_guard lock(reader->Mutex);
                reader->Text.append(buffer, static_cast<size_t>(n));
                reader->Changed.notify_all();
            }
        });
    } else {
        posix_spawn_file_actions_addopen(&actions, 0, "/dev/null", O_RDONLY, 0);
        posix_spawn_file_actions_addopen(&actions, 1, outPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
        posix_spawn_file_actions_addopen(&actions, 2, errPath_.c_str(),
                                         O_WRONLY | O_CREAT | O_TRUNC, 0600);
    }

    std::vector<std::string> args = {TorvikGetPath()};
    args.insert(args.end(), launch.Args.begin(), launch.Args.end());
    std::vector<char*> argv;
    for (std::string& arg : args)
        argv.push_back(arg.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = ChildEnvironment(launch, home);
    std::vector<char*> envp;
    for (std::string& entry : env)
        envp.push_back(entry.data());
    envp.push_back(nullptr);

    // The child starts with no signal blocked, whatever the test's threads block.
    posix_spawnattr_t attributes;
    posix_spawnattr_init(&attributes);
    sigset_t none;
    sigemptyset(&none);
    posix_spawnattr_setsigmask(&attributes, &none);
    sigset_t defaults;
    sigemptyset(&defaults);
    sigaddset(&defaults, SIGINT);
    sigaddset(&defaults, SIGTERM);
    sigaddset(&defaults, SIGPIPE);
    posix_spawnattr_setsigdefault(&attributes, &defaults);
    posix_spawnattr_setflags(&attributes, POSIX_SPAWN_SETSIGMASK | POSIX_SPAWN_SETSIGDEF);
    pid_t pid = -1;
    const int spawned =
        ::posix_spawn(&pid, argv[0], &actions, &attributes, argv.data(), envp.data());
    posix_spawn_file_actions_destroy(&actions);
    posix_spawnattr_destroy(&attributes);
    if (spawned != 0)
        return;
    pid_ = pid;
    pidFd_ = static_cast<int>(::syscall(SYS_pidfd_open, pid_, 0));
}

CliProcess::~CliProcess() {
    if (pid_ > 0 && !status_) {
        ::kill(pid_, SIGKILL);
        (void)Wait(30000);
    }
    if (pidFd_ >= 0)
        ::close(pidFd_);
    if (reader_) {
        reader_->Stop.store(true);
        reader_->Changed.notify_all();
        reader_->Thread.join();
    }
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
}

std::optional<int> CliProcess::Wait(int timeoutMs) {
    if (status_)
        return status_;
    if (pid_ <= 0)
        return std::nullopt;
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        int status = 0;
        const pid_t done = ::waitpid(pid_, &status, WNOHANG);
        if (done == pid_) {
            status_ = WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
            return status_;
        }
        const auto left = std::chrono::duration_cast<std::chrono::milliseconds>(
                              deadline - std::chrono::steady_clock::now())
                              .count();
        if (left <= 0)
            return std::nullopt;
        // The pid descriptor turns readable when the child ends.
        pollfd p{pidFd_, POLLIN, 0};
        ::poll(&p, 1, static_cast<int>(left));
    }
}

void CliProcess::Signal(int signal) {
    if (pid_ > 0 && !status_)
        ::kill(pid_, signal);
}

std::string CliProcess::Output() {
    if (!reader_)
        return ReadFileText(outPath_);
    std::lock_guard lock(reader_->Mutex);
    return reader_->Text;
}

std::string CliProcess::Errors() const { return ReadFileText(errPath_); }

void CliProcess::Type(const std::string& text) {
    if (terminal_ >= 0)
        (void)!::write(terminal_, text.data(), text.size());
}

bool CliProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    if (!reader_)
        return false;
    std::unique_lock lock(reader_->Mutex);
    return reader_->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs), [&] {
        return reader_->Text.find(text) != std::string::npos;
    });
}

std::vector<std::string> TrustTestCaEnvironment() {
    const TestCertificates& certificates = TestCertificates::Get();
    return {"SSL_CERT_FILE=" + certificates.CaFile(),
            "SSL_CERT_DIR=" + certificates.Folder() + "/empty-store"};
}

std::optional<DownloadState> ReadState(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    if (!read.Ok)
        return std::nullopt;
    ByteReader in(read.Data);
    DownloadState state;
    uint32_t tableLength = 0;
    uint32_t fileNameLength = 0;
    uint32_t addExtLength = 0;
    ConnectionParams::TextLengths lengths;
    if (!in.U32(tableLength) || !in.Bytes(tableLength, state.SectionTable) ||
        !state.Options.ReadWords(in, fileNameLength, addExtLength) ||
        !state.Params.ReadWords(in, lengths) || !in.U32(state.Flags))
        return std::nullopt;
    DownloadOptions& o = state.Options;
    ConnectionParams& p = state.Params;
    const std::pair<uint32_t, std::string*> texts[] = {
        {fileNameLength, &o.FileName},       {addExtLength, &o.AddExt},
        {lengths.Agent, &p.Agent},           {lengths.UserPassword, &p.UserPassword},
        {lengths.Path, &p.Path},             {lengths.ProxyName, &p.ProxyName},
        {lengths.ProxyPassword, &p.ProxyPassword}, {lengths.ProxyUserName, &p.ProxyUserName},
        {lengths.Referer, &p.Referer},       {lengths.HostName, &p.HostName},
        {lengths.UserName, &p.UserName},     {lengths.ASCIIExts, &p.ASCIIExts}};
    for (const auto& [length, text] : texts)
        if (!in.Bytes(length, *text))
            return std::nullopt;
    uint32_t urlLength = 0;
    if (!in.U32(urlLength) || !in.Bytes(urlLength, state.SourceUrl) || !in.AtEnd())
        return std::nullopt;
    return state;
}

std::vector<SectionRecord> StateSections(const DownloadState& state) {
    return DecodeSectionTable(state.SectionTable).Records;
}

bool WaitForState(const std::string& path,
                  const std::function<bool(const std::vector<SectionRecord>&)>& condition,
                  int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    while (std::chrono::steady_clock::now() < deadline) {
        if (const std::optional<DownloadState> state = ReadState(path))
            if (condition(StateSections(*state)))
                return true;
        // The program rewrites the file as it goes; nothing announces a new version.
        std::this_thread::sleep_for(std::chrono::milliseconds(kStatePollMs));
    }
    return false;
}

std::string Sha256OfFile(const std::string& path) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return {};
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(kBlock);
    for (;;) {
        const ssize_t n = ::read(fd, buffer.data(), buffer.size());
        if (n <= 0)
            break;
        EVP_DigestUpdate(context, buffer.data(), static_cast<size_t>(n));
    }
    ::close(fd);
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return Hex(digest, length);
}

std::string Sha256OfPattern(uint64_t size) {
    EVP_MD_CTX* context = EVP_MD_CTX_new();
    EVP_DigestInit_ex(context, EVP_sha256(), nullptr);
    std::vector<char> buffer(kBlock);
    for (uint64_t offset = 0; offset < size;) {
        const size_t n = static_cast<size_t>(std::min<uint64_t>(buffer.size(), size - offset));
        FillPattern(offset, buffer.data(), n);
        EVP_DigestUpdate(context, buffer.data(), n);
        offset += n;
    }
    unsigned char digest[EVP_MAX_MD_SIZE];
    unsigned length = 0;
    EVP_DigestFinal_ex(context, digest, &length);
    EVP_MD_CTX_free(context);
    return Hex(digest, length);
}

bool FileMatchesPatternIn(const std::string& path, int64_t from, int64_t to) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(kBlock);
    bool same = true;
    for (int64_t at = from; at < to && same;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, to - at));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        if (n <= 0) {
            same = false;
            break;
        }
        same = MatchesPattern(static_cast<uint64_t>(at), buffer.data(), static_cast<size_t>(n));
        at += n;
    }
    ::close(fd);
    return same;
}

int64_t RangeStart(const std::string& rangeHeader) {
    const std::string prefix = "bytes=";
    if (rangeHeader.rfind(prefix, 0) != 0)
        return 0;
    return std::strtoll(rangeHeader.c_str() + prefix.size(), nullptr, 10);
}

} // namespace torvik::test
