/*
 * Plays an FTP server whose files, replies and faults are set by a test. An accept thread hands
 * each connection to a Session on its own thread, which reads a line, records it and lets Handle
 * choose the answer. PASV, EPSV, PORT or EPRT prepares a data channel, and the next transfer uses
 * it up. Sessions read the shared settings under mutex_, so a test can change them while clients
 * are connected. Large file bodies are computed from their offset by the pattern functions instead
 * of being stored.
 */
#include "TestFtpServer.h"

#include "TestServerIo.h"

#include <algorithm>
#include <arpa/inet.h>
#include <cerrno>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// The pattern repeats a table of a prime length, shifted by a step every period, so that no
// offset error that a client could plausibly make (a power of two, a lost high word) goes
// unseen.
constexpr uint64_t kPatternPeriod = 65521;
// The largest block produced and sent at once. buffer_ has this size, so a throttled block must
// not exceed it.
constexpr size_t kDataChunk = 256 * 1024;
constexpr int kDataConnectTimeoutMs = 10000;
constexpr int kSendTimeoutMs = 30000;
constexpr size_t kMaxCommandLine = 64 * 1024;

// Built once, on first use, also when several threads ask together. The fixed start value makes
// the bytes the same in every run, so expected data can be computed apart from the server.
const uint8_t* PatternTable() {
    static const std::vector<uint8_t> table = [] {
        std::vector<uint8_t> t(kPatternPeriod);
        uint32_t state = 0x12345678u;
        for (uint8_t& b : t) {
            state = state * 1664525u + 1013904223u;
            // Takes the top byte because the low bits of a generator that wraps at a power of two
            // repeat after short cycles.
            b = static_cast<uint8_t>(state >> 24);
        }
        return t;
    }();
    return table.data();
}

// out[i] = in[i] + add for every byte, eight bytes at a time (the server must fill its data
// faster than a loopback socket drains it).
void CopyAdding(char* out, const uint8_t* in, size_t size, uint8_t add) {
    // Example for one byte, 0xFF + 7: the low parts give 0x7F + 0x07 = 0x86, the top bits of 0xFF
    // ^ 0x07 give 0x80, and 0x86 ^ 0x80 = 0x06, which is 0x106 cut to a byte.
    constexpr uint64_t kLow7 = 0x7F7F7F7F7F7F7F7Full;
    constexpr uint64_t kHigh = 0x8080808080808080ull;
    // The product repeats add in all eight bytes: 3 becomes 0x0303030303030303.
    const uint64_t k = 0x0101010101010101ull * add;
    size_t i = 0;
    for (; i + 8 <= size; i += 8) {
        uint64_t x = 0;
        // Copied with memcpy because neither pointer has to be aligned for a 64-bit access.
        std::memcpy(&x, in + i, 8);
        // Add the low seven bits of each byte without carrying into the next one; the top bit
        // is the carry out of them combined with both top bits.
        x = ((x & kLow7) + (k & kLow7)) ^ ((x ^ k) & kHigh);
        std::memcpy(out + i, &x, 8);
    }
    // Handles the last bytes, fewer than eight, one at a time with the same wrap at 256.
    for (; i < size; ++i)
        out[i] = static_cast<char>(static_cast<uint8_t>(in[i] + add));
}

// Changes ASCII letters only and does not depend on the locale, so a verb compares the same on
// every machine.
std::string ToUpper(std::string_view text) {
    std::string upper(text);
    for (char& c : upper)
        if (c >= 'a' && c <= 'z')
            c = static_cast<char>(c - 'a' + 'A');
    return upper;
}

// Sends everything or returns false; how much had gone out by then is not reported. A size of 0
// succeeds at once.
bool SendAll(int fd, const char* data, size_t size, int stopFd) {
    while (size > 0) {
        // A peer that has closed gives an error here; without MSG_NOSIGNAL it would raise SIGPIPE,
        // which by default ends the whole test process.
        const ssize_t sent = send(fd, data, size, MSG_NOSIGNAL);
        if (sent > 0) {
            data += sent;
            size -= static_cast<size_t>(sent);
            continue;
        }
        if (sent < 0 && errno == EINTR)
            continue;
        if (sent < 0 && (errno == EAGAIN || errno == EWOULDBLOCK)) {
            // The socket's buffer is full. The time limit applies to each wait, not to the whole
            // send, and stopFd lets Stop cut the wait short.
            if (!WaitFor(fd, POLLOUT, stopFd, kSendTimeoutMs))
                return false;
            continue;
        }
        return false;
    }
    return true;
}

void SetNonBlocking(int fd) {
    // Reads the flags first so that the others stay as they are.
    fcntl(fd, F_SETFL, fcntl(fd, F_GETFL) | O_NONBLOCK);
}

// Accepts dotted numbers only and looks up no names. The port arrives in host byte order and is
// stored in network order.
bool ParseIPv4(const std::string& host, uint16_t port, sockaddr_in& address) {
    address = sockaddr_in{};
    address.sin_family = AF_INET;
    address.sin_port = htons(port);
    return inet_pton(AF_INET, host.c_str(), &address.sin_addr) == 1;
}

// Reads decimal digits only: no sign, no blanks. value is left untouched on failure, and 20 is the
// number of digits in UINT64_MAX.
bool ParseU64(std::string_view text, uint64_t& value) {
    if (text.empty() || text.size() > 20)
        return false;
    uint64_t v = 0;
    for (char c : text) {
        if (c < '0' || c > '9')
            return false;
        const unsigned digit = static_cast<unsigned>(c - '0');
        // Tests before multiplying, since the product could wrap. With v = 1844674407370955161 a 5
        // still fits and gives UINT64_MAX, while a 6 is refused.
        if (v > (UINT64_MAX - digit) / 10)
            return false;
        v = v * 10 + digit;
    }
    value = v;
    return true;
}

// Gives an absolute path without ".", ".." or doubled slashes, and without a final slash except
// for "/" itself; this is the form used to look up tree_. From "/pub/a", the argument "../b//./c"
// gives "/pub/b/c", and an empty argument gives the current folder.
std::string NormalisePath(const std::string& cwd, std::string_view argument) {
    std::string joined = !argument.empty() && argument[0] == '/'
                             ? std::string(argument)
                             : cwd + "/" + std::string(argument);
    std::vector<std::string> parts;
    size_t at = 0;
    while (at <= joined.size()) {
        size_t slash = joined.find('/', at);
        // The end of the text counts as a closing slash, so the last part takes the same way as
        // the others; at then passes the size and ends the loop.
        if (slash == std::string::npos)
            slash = joined.size();
        const std::string part = joined.substr(at, slash - at);
        if (part == "..") {
            // ".." at the root has nothing to remove and stays at the root.
            if (!parts.empty())
                parts.pop_back();
        } else if (!part.empty() && part != ".") {
            parts.push_back(part);
        }
        at = slash + 1;
    }
    std::string path;
    for (const std::string& part : parts)
        path += "/" + part;
    return path.empty() ? "/" : path;
}

std::string BaseName(const std::string& path) {
    // Without a slash, npos + 1 wraps to 0 and the whole path is returned.
    return path.substr(path.rfind('/') + 1);
}

// Expects a path that begins with '/': "/a/b" gives "/a" and "/a" gives "/".
std::string ParentOf(const std::string& path) {
    const size_t slash = path.rfind('/');
    return slash == 0 ? "/" : path.substr(0, slash);
}

} // namespace

// Defines the pattern for a single byte; FillPattern must agree with it. Offset 131047 is 2 *
// 65521 + 5, so its byte is table[5] + 14, cut to eight bits. The shift returns to 0 after 256
// periods, which is 16773376 bytes and not a power of two.
uint8_t PatternByte(uint64_t offset) {
    return static_cast<uint8_t>(PatternTable()[offset % kPatternPeriod] +
                                (offset / kPatternPeriod) * 7);
}

void FillPattern(uint64_t offset, char* out, size_t size) {
    const uint8_t* table = PatternTable();
    while (size > 0) {
        const uint64_t phase = offset % kPatternPeriod;
        // A run ends with its period because the added step changes there. Ten bytes from offset
        // 65520 become one byte with step 0 and nine from the table's start with step 7.
        const size_t run = static_cast<size_t>(std::min<uint64_t>(size, kPatternPeriod - phase));
        const uint8_t add = static_cast<uint8_t>((offset / kPatternPeriod) * 7);
        CopyAdding(out, table + phase, run, add);
        out += run;
        offset += run;
        size -= run;
    }
}

// Compares in pieces of at most 1 MiB, so checking a large body needs little memory. A size of 0
// matches.
bool MatchesPattern(uint64_t offset, const char* data, size_t size) {
    std::vector<char> expected(std::min<size_t>(size, 1 << 20));
    while (size > 0) {
        const size_t n = std::min(size, expected.size());
        FillPattern(offset, expected.data(), n);
        if (std::memcmp(expected.data(), data, n) != 0)
            return false;
        data += n;
        offset += n;
        size -= n;
    }
    return true;
}

// One control connection, served on its own thread.
class TestFtpServer::Session {
  public:
    Session(TestFtpServer& server, int fd) : server_(server), fd_(fd) {}
    // The control connection's socket belongs to the server's ConnectionThreads.
    ~Session() {
        ClosePassive();
        if (intruderFd_ >= 0)
            close(intruderFd_);
    }

    void Run();

  private:
    // Tells how the data phase ended, which decides the closing reply. ClientGone covers both a
    // failed send and a data channel that became readable during a stall; after Stopped no reply
    // is sent.
    enum class SendResult { Complete, Dropped, ClientGone, Stopped };
    using Producer = std::function<void(uint64_t offset, char* out, size_t size)>;

    // Adds nothing to the text, so every reply, including those set by a test, has to bring its
    // own "\r\n".
    bool Reply(const std::string& text) { return SendAll(fd_, text.data(), text.size(), StopFd()); }
    int StopFd() const { return server_.stopFd_; }
    bool ReadLine(std::string& line);
    void Handle(const std::string& line);
    void ClosePassive() {
        if (pasvFd_ >= 0)
            close(pasvFd_);
        // Marks the listener as gone, so a second call cannot close a descriptor number that has
        // been given out again meanwhile.
        pasvFd_ = -1;
    }
    void OpenPassive(bool extended);
    // Notes whether the client closed the intruder's connection, and closes it.
    void CheckIntruder() {
        if (intruderFd_ < 0)
            return;
        if (WaitFor(intruderFd_, POLLIN, StopFd(), kDataConnectTimeoutMs)) {
            char byte = 0;
            // A result of 0 means that the client closed the connection, a negative one that it
            // was reset. Bytes from the client, or silence until the time limit, leave the flag as
            // it was.
            if (recv(intruderFd_, &byte, 1, 0) <= 0)
                server_.intruderRefused_.store(true);
        }
        close(intruderFd_);
        intruderFd_ = -1;
    }
    void SetActive(std::string_view argument, bool extended);
    int OpenData(const TestFtpFaults& faults);
    int ConnectFrom(const std::string& localHost);
    SendResult SendData(int dataFd, uint64_t total, const Producer& produce,
                        const TestFtpFaults& faults, uint64_t& sent);
    void Transfer(const std::string& verb, const std::string& argument);
    // The reply on the control connection once a transfer has ended.
    void ReplyAfterTransfer(SendResult result, const TestFtpFaults& faults, const char* complete);
    void Retrieve(const std::string& argument);
    void List(const std::string& verb, const std::string& argument);
    std::string MakeListing(const std::string& verb, const std::string& folder);

    TestFtpServer& server_;
    int fd_;
    // Received bytes not yet returned as a line; it may hold several commands that arrived
    // together.
    std::string input_;
    std::string cwd_ = "/";
    std::string user_;
    bool loggedIn_ = false;
    // Start offset from the last accepted REST. It applies to the next transfer only and is
    // cleared by Transfer.
    uint64_t rest_ = 0;
    // A listener here and active_ exclude each other: preparing one kind of data channel drops the
    // other.
    int pasvFd_ = -1;
    int intruderFd_ = -1;
    bool active_ = false;
    sockaddr_in activeTarget_{};
    // Allocated by the first SendData, so a session that transfers nothing does without it.
    std::vector<char> buffer_;
};

bool TestFtpServer::Session::ReadLine(std::string& line) {
    for (;;) {
        const size_t newline = input_.find('\n');
        if (newline != std::string::npos) {
            // The line keeps its '\n', so Record stores just what the client sent, line ending
            // included.
            line = input_.substr(0, newline + 1);
            input_.erase(0, newline + 1);
            return true;
        }
        // Reached only when no complete line is buffered, so this ends a session whose client
        // sends text without a newline.
        if (input_.size() > kMaxCommandLine)
            return false;
        // An idle client may stay connected without a time limit; Stop ends the wait through the
        // stop descriptor.
        if (!WaitFor(fd_, POLLIN, StopFd(), -1))
            return false;
        char chunk[4096];
        const ssize_t got = recv(fd_, chunk, sizeof chunk, 0);
        if (got < 0 && (errno == EAGAIN || errno == EINTR))
            continue;
        if (got <= 0)
            return false;
        input_.append(chunk, static_cast<size_t>(got));
    }
}

void TestFtpServer::Session::Run() {
    std::string greeting;
    bool silent = false;
    {
        // The settings are copied and the lock is released before sending, so a slow client does
        // not hold up the test or other sessions.
        std::lock_guard<std::mutex> lock(server_.mutex_);
        greeting = server_.greeting_;
        silent = server_.faults_.Silent;
    }
    if (!silent && !Reply(greeting))
        return;
    std::string line;
    while (!server_.stopping_.load() && ReadLine(line)) {
        // Recorded before it is answered: once a test has seen the reply, the command is already
        // in Commands().
        server_.Record(line);
        bool quiet = false;
        {
            // Read again for every line, so a test can silence a session that is already running.
            // Its commands are still recorded.
            std::lock_guard<std::mutex> lock(server_.mutex_);
            quiet = server_.faults_.Silent;
        }
        if (quiet)
            continue;
        Handle(line);
    }
}

void TestFtpServer::Session::Handle(const std::string& raw) {
    std::string line = raw;
    while (!line.empty() && (line.back() == '\n' || line.back() == '\r'))
        line.pop_back();
    const size_t blank = line.find(' ');
    // Only the first blank separates, so names may contain blanks: "retr /a b.txt" gives "RETR"
    // and "/a b.txt". Without a blank the whole line is the verb.
    const std::string verb = ToUpper(line.substr(0, blank));
    const std::string argument = blank == std::string::npos ? "" : line.substr(blank + 1);

    std::string override;
    TestFtpFaults faults;
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        auto it = server_.replies_.find(verb);
        if (it != server_.replies_.end())
            override = it->second;
        faults = server_.faults_;
    }
    // A reply set by a test replaces the command's effect too: an overridden PASV opens no
    // listener and an overridden PASS leaves the login state alone. It also applies before login.
    if (!override.empty()) {
        Reply(override);
        return;
    }

    if (verb == "USER") {
        user_ = argument;
        // A new USER drops an earlier login until PASS has been answered.
        loggedIn_ = false;
        Reply("331 Please specify the password.\r\n");
        return;
    }
    if (verb == "PASS") {
        std::string refusal;
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            // Unless a login is required, any name and password will do, but PASS must still be
            // sent before files can be reached.
            loggedIn_ =
                !server_.requireLogin_ || (user_ == server_.user_ && argument == server_.password_);
            refusal = server_.loginRefusal_;
        }
        Reply(loggedIn_ ? "230 Login successful.\r\n" : refusal);
        return;
    }
    if (verb == "QUIT") {
        Reply("221 Goodbye.\r\n");
        // Shut down, not closed, because the socket belongs to ConnectionThreads. The next recv
        // returns 0, and so Run ends.
        shutdown(fd_, SHUT_RDWR);
        return;
    }
    if (verb == "FEAT") {
        std::string features;
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            features = server_.features_;
        }
        // Empty features make this a server that does not know FEAT.
        Reply(features.empty() ? "500 Unknown command.\r\n" : features);
        return;
    }
    if (verb == "SYST") {
        Reply("215 UNIX Type: L8\r\n");
        return;
    }
    if (verb == "NOOP") {
        Reply("200 NOOP ok.\r\n");
        return;
    }
    // The verbs handled above work without a login; all those below need one.
    if (!loggedIn_) {
        Reply("530 Please login with USER and PASS.\r\n");
        return;
    }

    // The type is acknowledged but not stored, so data goes out byte for byte in either mode.
    if (verb == "TYPE") {
        const std::string type = ToUpper(argument);
        if (type == "I" || type == "L 8")
            Reply("200 Switching to Binary mode.\r\n");
        else if (type == "A" || type == "A N")
            Reply("200 Switching to ASCII mode.\r\n");
        else
            Reply("504 Bad MODE command.\r\n");
        return;
    }
    if (verb == "PWD" || verb == "XPWD") {
        std::string quoted;
        // A quote inside the path is doubled so that the client can find the closing one: the
        // folder /a"b is sent as "/a""b".
        for (char c : cwd_) {
            quoted += c;
            if (c == '"')
                quoted += '"';
        }
        Reply("257 \"" + quoted + "\" is the current directory\r\n");
        return;
    }
    if (verb == "CWD" || verb == "CDUP") {
        // CDUP is handled as CWD with "..", so at the root it succeeds and stays there.
        const std::string target = NormalisePath(cwd_, verb == "CDUP" ? ".." : argument);
        bool isFolder = target == "/";
        {
            std::lock_guard<std::mutex> lock(server_.mutex_);
            auto it = server_.tree_.find(target);
            isFolder = isFolder || (it != server_.tree_.end() && it->second.IsFolder);
        }
        if (!isFolder) {
            Reply("550 Failed to change directory.\r\n");
            return;
        }
        cwd_ = target;
        Reply("250 Directory successfully changed.\r\n");
        return;
    }
    if (verb == "SIZE" || verb == "MDTM") {
        const std::string path = NormalisePath(cwd_, argument);
        std::lock_guard<std::mutex> lock(server_.mutex_);
        auto it = server_.tree_.find(path);
        const bool isFile = it != server_.tree_.end() && !it->second.IsFolder;
        if (!isFile || (verb == "SIZE" && faults.RefuseSize)) {
            Reply(verb == "SIZE" ? "550 Could not get file size.\r\n"
                                 : "550 Could not get file modification time.\r\n");
            return;
        }
        if (verb == "MDTM") {
            // Every file has this one time. Listings state the same date, so the two agree.
            Reply("213 20260102030405\r\n");
            return;
        }
        // Pattern files have a size but no content, so the length comes from a different field.
        const uint64_t size = it->second.IsPattern ? it->second.Size : it->second.Content.size();
        Reply("213 " + std::to_string(size) + "\r\n");
        return;
    }
    if (verb == "REST") {
        uint64_t position = 0;
        if (faults.RefuseRest) {
            Reply("502 REST not implemented.\r\n");
            return;
        }
        // RefuseRestZero turns down "REST 0" while other offsets still work. A refused REST leaves
        // the earlier offset in place.
        if (!ParseU64(argument, position) || (position == 0 && faults.RefuseRestZero)) {
            Reply("501 Bad restart position.\r\n");
            return;
        }
        rest_ = position;
        Reply("350 Restart position accepted (" + std::to_string(position) + ").\r\n");
        return;
    }
    if (verb == "PASV" || verb == "EPSV") {
        if (verb == "EPSV" && faults.RefuseEpsv) {
            Reply("500 EPSV not understood.\r\n");
            return;
        }
        OpenPassive(verb == "EPSV");
        return;
    }
    if (verb == "PORT" || verb == "EPRT") {
        SetActive(argument, verb == "EPRT");
        return;
    }
    if (verb == "RETR" || verb == "LIST" || verb == "NLST" || verb == "MLSD") {
        Transfer(verb, argument);
        return;
    }
    Reply("502 Command not implemented.\r\n");
}

void TestFtpServer::Session::OpenPassive(bool extended) {
    // The latest command wins: an older listener or active target is dropped before the new one is
    // made.
    ClosePassive();
    active_ = false;
    uint16_t listening = 0;
    const int fd = ListenOnLoopback(listening, 4);
    if (fd < 0) {
        Reply("425 Cannot open a passive listener.\r\n");
        return;
    }
    pasvFd_ = fd;
    const unsigned port = listening;
    if (extended) {
        // Carries only the port, because an EPSV client connects to the host of its control
        // connection.
        Reply("229 Entering Extended Passive Mode (|||" + std::to_string(port) + "|)\r\n");
        return;
    }
    std::string host;
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        // The announced host is only text in the reply and may differ from the loopback address
        // that is really listening.
        host = server_.faults_.PasvAnnouncedHost;
    }
    std::replace(host.begin(), host.end(), '.', ',');
    // The port is split into two bytes: 50000 is sent as 195,80, since 195 * 256 + 80 = 50000.
    Reply("227 Entering Passive Mode (" + host + "," + std::to_string(port / 256) + "," +
          std::to_string(port % 256) + ").\r\n");
}

void TestFtpServer::Session::SetActive(std::string_view argument, bool extended) {
    ClosePassive();
    // Cleared before parsing, so a refused command leaves no older target for the next transfer.
    active_ = false;
    std::string host;
    uint64_t port = 0;
    if (extended) {
        // "|1|127.0.0.1|port|"
        if (argument.size() < 7) {
            Reply("500 Bad EPRT command.\r\n");
            return;
        }
        const char d = argument[0];
        const size_t second = argument.find(d, 1);
        const size_t third = argument.find(d, second + 1);
        const size_t fourth = argument.find(d, third + 1);
        // All three positions must be tested: after a miss npos + 1 wraps to 0, and the next
        // search can succeed from the start of the text.
        if (second == std::string_view::npos || third == std::string_view::npos ||
            fourth == std::string_view::npos || argument.substr(1, second - 1) != "1" ||
            !ParseU64(argument.substr(third + 1, fourth - third - 1), port)) {
            Reply("522 Only IPv4 is supported here.\r\n");
            return;
        }
        host = std::string(argument.substr(second + 1, third - second - 1));
    } else {
        uint64_t n[6] = {};
        size_t at = 0;
        for (int i = 0; i < 6; ++i) {
            const size_t comma = i < 5 ? argument.find(',', at) : argument.size();
            if (comma == std::string_view::npos ||
                !ParseU64(argument.substr(at, comma - at), n[i]) || n[i] > 255) {
                Reply("500 Illegal PORT command.\r\n");
                return;
            }
            at = comma + 1;
        }
        host = std::to_string(n[0]) + "." + std::to_string(n[1]) + "." + std::to_string(n[2]) +
               "." + std::to_string(n[3]);
        port = n[4] * 256 + n[5];
    }
    // The range is tested before the cast, which would otherwise cut a port such as 65537 from
    // EPRT down to 1.
    if (port == 0 || port > 65535 || !ParseIPv4(host, static_cast<uint16_t>(port), activeTarget_)) {
        Reply("500 Illegal PORT command.\r\n");
        return;
    }
    active_ = true;
    Reply(extended ? "200 EPRT command successful.\r\n" : "200 PORT command successful.\r\n");
}

// Connects to the address from PORT or EPRT and gives -1 on failure. localHost chooses the address
// the client sees as the sender; when empty, the system chooses.
int TestFtpServer::Session::ConnectFrom(const std::string& localHost) {
    const int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
    if (fd < 0)
        return -1;
    if (!localHost.empty()) {
        sockaddr_in local{};
        // Port 0 lets the system pick a free local port.
        if (!ParseIPv4(localHost, 0, local) ||
            bind(fd, reinterpret_cast<sockaddr*>(&local), sizeof local) != 0) {
            close(fd);
            return -1;
        }
    }
    if (connect(fd, reinterpret_cast<sockaddr*>(&activeTarget_), sizeof activeTarget_) != 0) {
        close(fd);
        return -1;
    }
    // Set only after connecting, so connect itself can simply block. From here on SendAll can wait
    // with a time limit and notice a stop.
    SetNonBlocking(fd);
    return fd;
}

// Uses up whichever channel was prepared and returns its non-blocking socket, which the caller
// closes, or -1 when none was prepared or it could not be opened.
int TestFtpServer::Session::OpenData(const TestFtpFaults& faults) {
    if (pasvFd_ >= 0) {
        int fd = -1;
        if (WaitFor(pasvFd_, POLLIN, StopFd(), kDataConnectTimeoutMs))
            fd = accept4(pasvFd_, nullptr, nullptr, SOCK_CLOEXEC | SOCK_NONBLOCK);
        // The listener serves one transfer, so it goes whether or not a client came.
        ClosePassive();
        return fd;
    }
    if (!active_)
        return -1;
    active_ = false;
    if (!faults.ActiveIntruderFrom.empty()) {
        // Queued before the real connection, so the client meets it first.
        intruderFd_ = ConnectFrom(faults.ActiveIntruderFrom);
        if (intruderFd_ >= 0) {
            // The text would turn up in the downloaded bytes if the client took this connection
            // for the real one. The size leaves out the final zero.
            const char junk[] = "INTRUDER DATA INTRUDER DATA";
            (void)send(intruderFd_, junk, sizeof junk - 1, MSG_NOSIGNAL);
        }
    }
    return ConnectFrom(faults.ActiveConnectFrom);
}

TestFtpServer::Session::SendResult TestFtpServer::Session::SendData(int dataFd, uint64_t total,
                                                                    const Producer& produce,
                                                                    const TestFtpFaults& faults,
                                                                    uint64_t& sent) {
    if (buffer_.empty())
        buffer_.resize(kDataChunk);
    const uint64_t rate = faults.ThrottleBytesPerSecond;
    // A throttled block holds about 50 ms of data: 1000000 bytes per second gives blocks of 50000.
    // The lower limit of 1 keeps rates below 20 moving.
    const size_t chunk =
        rate > 0 ? static_cast<size_t>(std::clamp<uint64_t>(rate / 20, 1, kDataChunk)) : kDataChunk;
    const auto start = std::chrono::steady_clock::now();
    // Counts whole blocks handed to the socket, and stays valid for the caller when the transfer
    // ends early.
    sent = 0;
    while (sent < total) {
        // Tested before the stall, so the drop wins when both limits are equal. A limit equal to
        // total has no effect, because the loop has ended by then.
        if (sent >= faults.DropDataAfter)
            return SendResult::Dropped;
        if (sent >= faults.StallDataAfter) {
            // Quiet until the client gives up on the channel (or the server stops).
            return WaitFor(dataFd, POLLIN, StopFd(), -1) ? SendResult::ClientGone
                                                         : SendResult::Stopped;
        }
        uint64_t n = std::min<uint64_t>(chunk, total - sent);
        // Cuts the block so that the fault falls on its exact byte: with a limit of 300000 the
        // second block has 37856 bytes, not 262144. The tests above make sure that neither
        // subtraction can wrap.
        n = std::min(n, faults.DropDataAfter - sent);
        n = std::min(n, faults.StallDataAfter - sent);
        produce(sent, buffer_.data(), static_cast<size_t>(n));
        // Stop sets stopping_ before it signals the descriptor, so a send cut short by Stop is not
        // taken for a lost client.
        if (!SendAll(dataFd, buffer_.data(), static_cast<size_t>(n), StopFd()))
            return server_.stopping_.load() ? SendResult::Stopped : SendResult::ClientGone;
        sent += n;
        if (rate > 0) {
            // The due time is measured from the start of the transfer, so small delays do not add
            // up. At 100000 bytes per second, 5000 bytes are due after 50 ms.
            const auto due = start + std::chrono::milliseconds(sent * 1000 / rate);
            const auto now = std::chrono::steady_clock::now();
            // The conversion to milliseconds rounds down, so one is added to avoid waking before
            // the due time.
            if (due > now &&
                !Pause(
                    StopFd(),
                    static_cast<int>(
                        std::chrono::duration_cast<std::chrono::milliseconds>(due - now).count()) +
                        1))
                return SendResult::Stopped;
        }
    }
    return SendResult::Complete;
}

void TestFtpServer::Session::Transfer(const std::string& verb, const std::string& argument) {
    if (verb == "RETR")
        Retrieve(argument);
    else
        List(verb, argument);
    // Cleared after a failed transfer and after a listing as well, so an old offset cannot shorten
    // a later download.
    rest_ = 0;
}

void TestFtpServer::Session::ReplyAfterTransfer(SendResult result, const TestFtpFaults& faults,
                                                const char* complete) {
    // TransferFinalReply replaces the reply after a drop too, so a test can have the server report
    // success for a file that was cut off.
    switch (result) {
    case SendResult::Complete:
        Reply(faults.TransferFinalReply.empty() ? complete : faults.TransferFinalReply);
        return;
    case SendResult::Dropped:
        Reply(faults.TransferFinalReply.empty() ? "426 Connection closed; transfer aborted.\r\n"
                                                : faults.TransferFinalReply);
        return;
    case SendResult::ClientGone:
        Reply("426 Failure writing network stream.\r\n");
        return;
    case SendResult::Stopped:
        return;
    }
}

void TestFtpServer::Session::Retrieve(const std::string& argument) {
    const std::string path = NormalisePath(cwd_, argument);
    Node node;
    TestFtpFaults faults;
    bool found = false;
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        auto it = server_.tree_.find(path);
        found = it != server_.tree_.end() && !it->second.IsFolder;
        if (found) {
            // The copy lets the transfer run without the lock and keeps its content unchanged if a
            // test replaces the file meanwhile.
            node = it->second;
            ++server_.retrCounts_[path];
        }
        faults = server_.faults_;
    }
    if (!found) {
        // A refused transfer also uses up the prepared channel, so the client has to send PASV or
        // PORT again.
        ClosePassive();
        active_ = false;
        Reply("550 Failed to open file.\r\n");
        return;
    }
    if (!faults.TransferReplyBeforeData.empty()) {
        ClosePassive();
        active_ = false;
        Reply(faults.TransferReplyBeforeData);
        return;
    }
    // Opened before the 150 reply, so a failure can still be answered with 425. A passive client
    // therefore has to connect without waiting for the 150.
    const int dataFd = OpenData(faults);
    if (dataFd < 0) {
        Reply("425 Failed to establish connection.\r\n");
        return;
    }
    const uint64_t size = node.IsPattern ? node.Size : node.Content.size();
    // An offset beyond the end is cut to the size: REST 150 on a file of 100 bytes sends nothing
    // and still completes.
    const uint64_t start = std::min(rest_, size);
    Reply("150 Opening BINARY mode data connection for " + BaseName(path) + " (" +
          std::to_string(size) + " bytes).\r\n");
    // SendData counts from 0 for each transfer, so start is added here: after REST 1000 the first
    // byte produced is number 1000 of the file.
    Producer produce = [&](uint64_t offset, char* out, size_t n) {
        if (node.IsPattern)
            FillPattern(start + offset, out, n);
        else
            std::memcpy(out, node.Content.data() + start + offset, n);
    };
    uint64_t sent = 0;
    const SendResult result = SendData(dataFd, size - start, produce, faults, sent);
    // Closing marks the end of the data for the client, so it comes before the final reply.
    close(dataFd);
    CheckIntruder();
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        // Added before the final reply, so a test that has seen the reply reads a count that
        // includes this transfer.
        server_.bytesSent_[path] += sent;
    }
    ReplyAfterTransfer(result, faults, "226 Transfer complete.\r\n");
}

std::string TestFtpServer::Session::MakeListing(const std::string& verb,
                                                const std::string& folder) {
    std::lock_guard<std::mutex> lock(server_.mutex_);
    // LIST and NLST share one set of fixed texts, MLSD has its own. A fixed text is sent as it
    // stands, even for a folder that is not in the tree.
    const auto& overrides = verb == "MLSD" ? server_.mlsdListings_ : server_.listings_;
    auto found = overrides.find(folder);
    if (found != overrides.end())
        return found->second;
    std::string text;
    // The closing slash keeps "/public" out of the listing of "/pub".
    const std::string prefix = folder == "/" ? "/" : folder + "/";
    // Keys are sorted, so everything below the folder forms one block that starts at the prefix.
    // An unknown folder gives an empty text.
    for (auto it = server_.tree_.lower_bound(prefix);
         it != server_.tree_.end() && it->first.compare(0, prefix.size(), prefix) == 0; ++it) {
        const std::string name = it->first.substr(prefix.size());
        // Leaves out the root's own entry, whose name is empty here, and deeper levels: for "/pub"
        // the key "/pub/a/b" gives "a/b" and is skipped.
        if (name.empty() || name.find('/') != std::string::npos)
            continue;
        const Node& node = it->second;
        const uint64_t size = node.IsPattern ? node.Size : node.Content.size();
        if (verb == "NLST") {
            text += name + "\r\n";
        } else if (verb == "MLSD") {
            text += node.IsFolder ? "type=dir;modify=20260102030405; " + name + "\r\n"
                                  : "type=file;size=" + std::to_string(size) +
                                        ";modify=20260102030405; " + name + "\r\n";
        } else {
            char line[128];
            std::snprintf(line, sizeof line, "%s    1 ftp      ftp      %12llu Jan 02  2026 ",
                          node.IsFolder ? "drwxr-xr-x" : "-rw-r--r--",
                          static_cast<unsigned long long>(node.IsFolder ? 4096 : size));
            // The name is added outside the fixed buffer, so a long one is not cut.
            text += line + name + "\r\n";
        }
    }
    return text;
}

void TestFtpServer::Session::List(const std::string& verb, const std::string& argument) {
    // Flags such as "-a" are not paths.
    const std::string pathArgument = !argument.empty() && argument[0] == '-' ? "" : argument;
    const std::string folder = NormalisePath(cwd_, pathArgument);
    TestFtpFaults faults;
    bool endless = false;
    {
        std::lock_guard<std::mutex> lock(server_.mutex_);
        faults = server_.faults_;
        // NLST always gets the ordinary listing.
        endless = server_.endlessListing_ && verb != "NLST";
    }
    if (!faults.TransferReplyBeforeData.empty()) {
        ClosePassive();
        active_ = false;
        Reply(faults.TransferReplyBeforeData);
        return;
    }
    const int dataFd = OpenData(faults);
    if (dataFd < 0) {
        Reply("425 Failed to establish connection.\r\n");
        return;
    }
    Reply("150 Here comes the directory listing.\r\n");
    std::string text;
    if (endless) {
        const std::string line =
            verb == "MLSD" ? "type=file;size=1;modify=20260102030405; again\r\n"
                           : "-rw-r--r--    1 ftp      ftp             1 Jan 02  2026 again\r\n";
        // Only whole lines are added, so starting the text again from its beginning continues at a
        // line boundary.
        while (text.size() < 64 * 1024)
            text += line;
    } else {
        text = MakeListing(verb, folder);
    }
    Producer produce = [&](uint64_t offset, char* out, size_t n) {
        for (size_t done = 0; done < n;) {
            // For an endless listing the offset runs on and wraps around the text. An ordinary one
            // is never asked for bytes past its end, so it is sent once.
            const size_t at = static_cast<size_t>((offset + done) % text.size());
            const size_t piece = std::min(n - done, text.size() - at);
            std::memcpy(out + done, text.data() + at, piece);
            done += piece;
        }
    };
    uint64_t sent = 0;
    // An endless listing goes on until the client leaves, a fault cuts it off or the server stops.
    // An empty one still opens and closes the data connection.
    const SendResult result =
        text.empty() ? SendResult::Complete
                     : SendData(dataFd, endless ? UINT64_MAX : text.size(), produce, faults, sent);
    close(dataFd);
    CheckIntruder();
    ReplyAfterTransfer(result, faults, "226 Directory send OK.\r\n");
}

TestFtpServer::TestFtpServer() {
    tree_["/"].IsFolder = true;
    // A complete multi-line reply: "211-" opens it, "211 " ends it, and each feature between them
    // is indented by one blank.
    features_ = "211-Features:\r\n EPSV\r\n MDTM\r\n MLST type*;size*;modify*;\r\n PASV\r\n"
                " REST STREAM\r\n SIZE\r\n UTF8\r\n211 End\r\n";
}

TestFtpServer::~TestFtpServer() {
    Stop();
}

bool TestFtpServer::Start() {
    stopFd_ = NewStopDescriptor();
    listenFd_ = ListenOnLoopback(port_, 16);
    if (stopFd_ < 0 || listenFd_ < 0) {
        std::fprintf(stderr, "TestFtpServer: cannot listen: %s\n", std::strerror(errno));
        // A descriptor that was opened before the failure is closed later by Stop.
        return false;
    }
    // Started last, because the loop uses both descriptors at once.
    acceptThread_ = std::thread([this] { AcceptLoop(); });
    return true;
}

void TestFtpServer::AcceptLoop() {
    AcceptUntilStopped({listenFd_}, stopFd_, [this](int fd, size_t) {
        ++sessions_;
        connections_.Add(fd, [this](ConnectionThreads::Sockets& sockets) {
            // The session lives on its connection's thread and only borrows the socket; its
            // destructor closes the descriptors it opened itself.
            Session session(*this, sockets.Client());
            session.Run();
        });
    });
}

void TestFtpServer::Stop() {
    // Lets one caller through, so the destructor does nothing after an explicit Stop.
    if (stopping_.exchange(true))
        return;
    if (stopFd_ >= 0)
        SignalStop(stopFd_);
    if (acceptThread_.joinable())
        acceptThread_.join();
    // No new session can appear now that the accept loop has ended.
    connections_.StopAll();
    if (listenFd_ >= 0)
        close(listenFd_);
    // Closed only after all the threads have ended, since sessions wait on this descriptor.
    if (stopFd_ >= 0)
        close(stopFd_);
    listenFd_ = -1;
    stopFd_ = -1;
}

// The caller holds mutex_. "/a/b/c.txt" adds "/a/b" and "/a". The path must begin with '/',
// because the walk ends only when it reaches the root.
void TestFtpServer::AddParents(const std::string& path) {
    for (std::string parent = ParentOf(path); parent != "/"; parent = ParentOf(parent))
        tree_[parent].IsFolder = true;
}

void TestFtpServer::AddFile(const std::string& path, std::string content) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddParents(path);
    Node& node = tree_[path];
    // Starts afresh, so a path that was a folder or a pattern file before keeps none of its old
    // flags.
    node = Node{};
    node.Content = std::move(content);
}

void TestFtpServer::AddPatternFile(const std::string& path, uint64_t size) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddParents(path);
    Node& node = tree_[path];
    node = Node{};
    node.IsPattern = true;
    // Only the size is kept; the bytes are computed while they are sent.
    node.Size = size;
}

void TestFtpServer::AddFolder(const std::string& path) {
    std::lock_guard<std::mutex> lock(mutex_);
    AddParents(path);
    // Replaces an earlier file of this name. Entries below the folder have keys of their own and
    // stay.
    tree_[path] = Node{};
    tree_[path].IsFolder = true;
}

void TestFtpServer::SetListing(const std::string& folder, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    listings_[folder] = std::move(text);
}

void TestFtpServer::SetMlsdListing(const std::string& folder, std::string text) {
    std::lock_guard<std::mutex> lock(mutex_);
    mlsdListings_[folder] = std::move(text);
}

void TestFtpServer::SetEndlessListing(bool endless) {
    std::lock_guard<std::mutex> lock(mutex_);
    endlessListing_ = endless;
}

// Checked at the next PASS, so sessions that are already logged in stay so.
void TestFtpServer::RequireLogin(const std::string& user, const std::string& password) {
    std::lock_guard<std::mutex> lock(mutex_);
    requireLogin_ = true;
    user_ = user;
    password_ = password;
}

void TestFtpServer::SetLoginRefusal(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    loginRefusal_ = std::move(reply);
}

void TestFtpServer::SetGreeting(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    greeting_ = std::move(reply);
}

void TestFtpServer::SetFeatures(std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    features_ = std::move(reply);
}

void TestFtpServer::SetReply(const std::string& verb, std::string reply) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Keys are stored in upper case, the form in which Handle looks them up. An empty reply brings
    // back the normal behaviour.
    if (reply.empty())
        replies_.erase(ToUpper(verb));
    else
        replies_[ToUpper(verb)] = std::move(reply);
}

void TestFtpServer::SetFaults(const TestFtpFaults& faults) {
    std::lock_guard<std::mutex> lock(mutex_);
    // Replaces the whole set, so faults not named in the new one return to their defaults. A
    // transfer that is already running keeps the copy it took.
    faults_ = faults;
}

void TestFtpServer::Record(const std::string& line) {
    std::lock_guard<std::mutex> lock(mutex_);
    commands_.push_back(line);
}

std::vector<std::string> TestFtpServer::Commands() const {
    std::lock_guard<std::mutex> lock(mutex_);
    // Returns a copy, so the test can go through it while sessions add more lines.
    return commands_;
}

size_t TestFtpServer::CommandCount(std::string_view verb) const {
    const std::string wanted = ToUpper(verb);
    std::lock_guard<std::mutex> lock(mutex_);
    size_t count = 0;
    for (const std::string& line : commands_) {
        // Compares the whole first word without regard to case: "retr" counts "RETR /a" but not
        // "RETRX".
        const size_t end = line.find_first_of(" \r\n");
        if (ToUpper(line.substr(0, end)) == wanted)
            ++count;
    }
    return count;
}

uint64_t TestFtpServer::BytesSent(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = bytesSent_.find(path);
    // The sum over all transfers of this path, which has to be given in normalised form; 0 when
    // nothing was sent.
    return it == bytesSent_.end() ? 0 : it->second;
}

int TestFtpServer::RetrCount(const std::string& path) const {
    std::lock_guard<std::mutex> lock(mutex_);
    auto it = retrCounts_.find(path);
    return it == retrCounts_.end() ? 0 : it->second;
}

bool TestFtpServer::WaitUntil(const std::function<bool()>& condition, int timeoutMs) {
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeoutMs);
    // Tested before the clock, so a condition that already holds succeeds even with a limit of 0.
    // mutex_ is not held, so the condition may call CommandCount and the other readers.
    while (!condition()) {
        if (std::chrono::steady_clock::now() >= deadline)
            return false;
        std::this_thread::sleep_for(std::chrono::milliseconds(2));
    }
    return true;
}

} // namespace torvik::test
