#include "CliProcess.h"

#include "common/AtomicFile.h"
#include "common/ByteIO.h"
#include "engine/SectionTable.h"
#include "support/TestCertificates.h"
#include "support/TestPattern.h"

#include <atomic>
#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <fcntl.h>
#include <mutex>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/stat.h>
#include <termios.h>
#include <thread>
#include <unistd.h>

namespace torvik::test {

namespace {

constexpr size_t kBlock = 1 << 20;
constexpr int kStatePollMs = 5;

// A file that is missing or unreadable gives empty text, so a test may ask for output before the
// child has written some.
std::string ReadFileText(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    return read.Ok ? read.Data : std::string();
}

// The environment of a child: an isolated home, no proxies, the sanitizers' options.
std::vector<std::string> ChildEnvironment(const CliLaunch& launch, const std::string& home) {
    // The list starts from nothing instead of the test's own environment, so what is not named
    // here does not reach the child.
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
    // These entries are appended as they are; one that repeats a name above does not replace it in
    // the list.
    for (const std::string& entry : launch.Environment)
        env.push_back(entry);
    return env;
}

} // namespace

// The pseudo terminal's output, drained on a thread of its own so that the child never blocks
// on a full terminal.
struct CliProcess::TerminalReader {
    std::mutex Mutex;
    // Signalled both for new text and for the stop, so waiters have to check their own condition
    // after waking.
    std::condition_variable Changed;
    std::string Text; // guarded by Mutex
    std::thread Thread;
    std::atomic<bool> Stop{false};
};

std::string TorvikGetPath() {
    return std::string(TORVIK_BINARY_DIR) + "/src/cli/torvik-get";
}

// The home folder must exist already, because mkdir creates one level only. If the terminal cannot
// be set up, the constructor returns without starting the child.
CliProcess::CliProcess(const CliLaunch& launch, const std::string& home) {
    outPath_ = launch.OutputPath.empty() ? home + "/stdout.txt" : launch.OutputPath;
    errPath_ = home + "/stderr.txt";
    ::mkdir((home + "/config").c_str(), 0700);
    ::mkdir((home + "/data").c_str(), 0700);

    ChildLaunch child;
    child.Program = TorvikGetPath();
    child.Args = launch.Args;
    // A runner wraps the program: with runner {a, b} and arguments {x}, the child is a with the
    // arguments b, the path of torvik-get, x.
    if (!launch.Runner.empty()) {
        child.Program = launch.Runner[0];
        child.Args.assign(launch.Runner.begin() + 1, launch.Runner.end());
        child.Args.push_back(TorvikGetPath());
        child.Args.insert(child.Args.end(), launch.Args.begin(), launch.Args.end());
    }
    child.Environment = ChildEnvironment(launch, home);
    child.OutputPath = outPath_;
    child.ErrorPath = errPath_;
    if (!launch.InputPath.empty())
        child.InputPath = launch.InputPath;
    if (launch.Terminal) {
        // O_NOCTTY keeps this from becoming the test's own controlling terminal, and O_CLOEXEC
        // keeps the controlling side out of executed children. The other side can be opened only
        // after grantpt and unlockpt.
        terminal_ = ::posix_openpt(O_RDWR | O_NOCTTY | O_CLOEXEC);
        if (terminal_ < 0 || ::grantpt(terminal_) != 0 || ::unlockpt(terminal_) != 0)
            return;
        child.TerminalPath = ::ptsname(terminal_);
        // A new pseudo terminal has no useful size of its own; a fixed one makes the layout the
        // same on every machine.
        winsize size{};
        size.ws_row = 50;
        size.ws_col = 250;
        ::ioctl(terminal_, TIOCSWINSZ, &size);
        reader_ = std::make_unique<TerminalReader>();
        // The thread gets the reader's address and a copy of the descriptor. Both stay valid
        // because the destructor joins the thread before releasing either.
        TerminalReader* reader = reader_.get();
        const int fd = terminal_;
        reader->Thread = std::thread([reader, fd] {
            char buffer[4096];
            while (!reader->Stop.load()) {
                pollfd p{fd, POLLIN, 0};
                // The timeout bounds how long the thread can take to notice Stop while the child
                // is silent.
                if (::poll(&p, 1, 50) <= 0)
                    continue;
                const ssize_t n = ::read(fd, buffer, sizeof buffer);
                if (n < 0 && errno == EINTR)
                    continue;
                if (n <= 0) {
                    // EIO: no process holds the terminal's other side (yet, or any more); poll
                    // reports that at once, so wait for the stop instead of spinning.
                    std::unique_lock lock(reader->Mutex);
                    // Waiting releases the mutex, so Output is not held up, and the destructor's
                    // signal can end the wait early.
                    reader->Changed.wait_for(lock, std::chrono::milliseconds(50));
                    continue;
                }
                std::lock_guard lock(reader->Mutex);
                reader->Text.append(buffer, static_cast<size_t>(n));
                reader->Changed.notify_all();
            }
        });
    }
    (void)child_.Start(child);
}

// The order matters: the thread must be joined before its reader is destroyed, and the descriptor
// is closed last so that the thread cannot poll a closed or reused number.
CliProcess::~CliProcess() {
    child_.Kill();
    if (reader_) {
        reader_->Stop.store(true);
        reader_->Changed.notify_all();
        reader_->Thread.join();
    }
    if (terminal_ >= 0) {
        ::close(terminal_);
    }
}

// With a terminal this is a copy of all text collected since the start, and the output file is not
// read.
std::string CliProcess::Output() {
    if (!reader_)
        return ReadFileText(outPath_);
    std::lock_guard lock(reader_->Mutex);
    return reader_->Text;
}

std::string CliProcess::Errors() const {
    return ReadFileText(errPath_);
}

// Does nothing without a terminal. The text arrives as keyboard input, so a control character can
// act as a key, depending on the mode the terminal is in.
void CliProcess::Type(const std::string& text) {
    if (terminal_ >= 0)
        (void)!::write(terminal_, text.data(), text.size());
}

bool CliProcess::WaitForOutput(const std::string& text, int timeoutMs) {
    if (!reader_)
        return false;
    std::unique_lock lock(reader_->Mutex);
    return reader_->Changed.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                                     [&] { return reader_->Text.find(text) != std::string::npos; });
}

// OpenSSL reads these variables in place of its default certificate locations, so the child's
// trust comes from the test CA and not from the system's store.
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
    const std::pair<uint32_t, std::string*> texts[] = {{fileNameLength, &o.FileName},
                                                       {addExtLength, &o.AddExt},
                                                       {lengths.Agent, &p.Agent},
                                                       {lengths.UserPassword, &p.UserPassword},
                                                       {lengths.Path, &p.Path},
                                                       {lengths.ProxyName, &p.ProxyName},
                                                       {lengths.ProxyPassword, &p.ProxyPassword},
                                                       {lengths.ProxyUserName, &p.ProxyUserName},
                                                       {lengths.Referer, &p.Referer},
                                                       {lengths.HostName, &p.HostName},
                                                       {lengths.UserName, &p.UserName},
                                                       {lengths.ASCIIExts, &p.ASCIIExts}};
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

// The condition is tested before the deadline, so it runs at least once even with a timeout of 0,
// and once more after the final sleep.
bool WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    for (;;) {
        if (condition())
            return true;
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(kStatePollMs));
    }
}

bool WaitForState(const std::string& path,
                  const std::function<bool(const std::vector<SectionRecord>&)>& condition,
                  int timeoutMs) {
    return WaitUntil(
        [&] {
            // A file that cannot be read yet counts as the condition not being met, and the
            // condition never sees it.
            const std::optional<DownloadState> state = ReadState(path);
            return state && condition(StateSections(*state));
        },
        timeoutMs);
}

// Checks the half-open range from `from` up to but not including `to`. For 0 to 2500000 the blocks
// are at most 1048576, 1048576 and 402848 bytes; a short read just moves on by what it got. An
// empty range matches if the file opens.
bool FileMatchesPatternIn(const std::string& path, int64_t from, int64_t to) {
    const int fd = ::open(path.c_str(), O_RDONLY | O_CLOEXEC);
    if (fd < 0)
        return false;
    std::vector<char> buffer(kBlock);
    bool same = true;
    for (int64_t at = from; at < to && same;) {
        const size_t want = static_cast<size_t>(std::min<int64_t>(kBlock, to - at));
        const ssize_t n = ::pread(fd, buffer.data(), want, static_cast<off_t>(at));
        // Zero means the file ends before `to`, which counts as a mismatch just as a read error
        // does.
        if (n <= 0) {
            same = false;
            break;
        }
        // The pattern depends on the absolute offset, so each block is compared at its own
        // position in the file.
        same = MatchesPattern(static_cast<uint64_t>(at), buffer.data(), static_cast<size_t>(n));
        at += n;
    }
    ::close(fd);
    return same;
}

// Parsing stops at the first character that is not a digit, so "bytes=500-999" gives 500. An empty
// header or another unit gives 0, the start of the file.
int64_t RangeStart(const std::string& rangeHeader) {
    const std::string prefix = "bytes=";
    if (rangeHeader.rfind(prefix, 0) != 0)
        return 0;
    return std::strtoll(rangeHeader.c_str() + prefix.size(), nullptr, 10);
}

} // namespace torvik::test
