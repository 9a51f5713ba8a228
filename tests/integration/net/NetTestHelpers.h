#pragma once
// Helpers of the internet layer's integration tests: reading a protocol file to its end,
// timing how fast a blocked Open or Read ends after ProtocolFile::Abort from another thread,
// and setting the name lookup and the environment for the length of a test.

#include "common/TickTimer.h"
#include "net/InternetResult.h"
#include "net/ProtocolFile.h"
#include "net/Socket.h"
#include "net/Url.h"

#include <algorithm>
#include <atomic>
#include <cstdint>
#include <cstdlib>
#include <functional>
#include <list>
#include <map>
#include <optional>
#include <ostream>
#include <string>
#include <thread>
#include <vector>

namespace torvik {

// Test output names results instead of printing their bytes.
inline void PrintTo(InternetResult result, std::ostream* out) {
    *out << InternetResultName(result) << " (" << ResultCode(result) << ")";
}

// A blocked call must end this soon after Abort (100 ms plus slack for a loaded test machine).
constexpr uint64_t kAbortBoundMs = 150;
// How long the aborting thread lets the call block before it aborts: long enough that the
// call is surely waiting inside the library, not on its way there.
constexpr int kLetItBlockMs = 300;

struct ReadOutcome {
    InternetResult Result = InternetResult::Ok; // Ok at the clean end (or at the limit)
    std::string Data;
};

// Reads until the clean end, a failure, or limit bytes.
inline ReadOutcome ReadToEnd(ProtocolFile& file, size_t limit = SIZE_MAX) {
    ReadOutcome outcome;
    std::vector<char> buffer(256 * 1024);
    while (outcome.Data.size() < limit) {
        size_t got = 0;
        const size_t want = std::min(buffer.size(), limit - outcome.Data.size());
        outcome.Result = file.Read(buffer.data(), want, got);
        if (outcome.Result != InternetResult::Ok || got == 0)
            break;
        outcome.Data.append(buffer.data(), got);
    }
    return outcome;
}

struct AbortTiming {
    InternetResult Result = InternetResult::Ok;
    uint64_t MsAfterAbort = 0; // from the Abort call to the return of the blocked call
    uint64_t MsBlocked = 0;    // from the start of the call to its return
};

// Runs call (which must block) while another thread aborts file after kLetItBlockMs.
inline AbortTiming RunUntilAborted(ProtocolFile& file,
                                   const std::function<InternetResult()>& call) {
    std::atomic<uint64_t> abortedAt{0};
    // Stamped before the aborter starts its wait: a call that blocks until the abort has then
    // blocked at least kLetItBlockMs, however late this thread runs on.
    const uint64_t start = TickTimer::NowMs();
    std::thread aborter([&] {
        std::this_thread::sleep_for(std::chrono::milliseconds(kLetItBlockMs));
        abortedAt = TickTimer::NowMs();
        file.Abort();
    });
    AbortTiming timing;
    timing.Result = call();
    const uint64_t end = TickTimer::NowMs();
    aborter.join();
    timing.MsBlocked = end - start;
    timing.MsAfterAbort = end > abortedAt.load() ? end - abortedAt.load() : 0;
    return timing;
}

// Reads (dropping any data) until a read fails, while another thread aborts.
inline AbortTiming ReadUntilAborted(ProtocolFile& file) {
    return RunUntilAborted(file, [&file] {
        std::vector<char> buffer(64 * 1024);
        for (;;) {
            size_t got = 0;
            const InternetResult result = file.Read(buffer.data(), buffer.size(), got);
            if (result != InternetResult::Ok || got == 0)
                return result;
        }
    });
}

// A loopback listener whose accept queue is full and which never accepts: a connect to it is
// never answered (the kernel drops its SYNs), as with a server behind a black hole.
class UnansweredListener {
  public:
    UnansweredListener();
    ~UnansweredListener();
    UnansweredListener(const UnansweredListener&) = delete;
    UnansweredListener& operator=(const UnansweredListener&) = delete;

    bool IsReady() const { return ready_; }
    uint16_t Port() const { return port_; }

  private:
    int listenFd_ = -1;
    std::vector<int> clients_;
    uint16_t port_ = 0;
    bool ready_ = false;
};

// A loopback port nobody listens on (a connect to it is refused).
uint16_t UnusedLoopbackPort();

inline AbortTiming OpenUntilAborted(ProtocolFile& file,
                                    const std::function<InternetResult()>& open) {
    return RunUntilAborted(file, open);
}

// Opens the URL text on file (its login, port and path from the URL).
inline InternetResult OpenUrl(ProtocolFile& file, const std::string& text, int64_t position = 0) {
    Url url;
    const InternetResult parsed = url.Parse(text);
    if (parsed != InternetResult::Ok)
        return parsed;
    return file.Open(url.Scheme(), url.HostName(), url.UserName(), url.Password(), url.Port(),
                     url.Path(), position);
}

// Resolves every name to 127.0.0.1 while alive.
class LoopbackResolver {
  public:
    LoopbackResolver()
        : previous_(SetNameResolver(
              [](const std::string&, uint16_t port) -> NetResult<std::vector<SocketAddress>> {
                  return std::vector<SocketAddress>{SocketAddress::Parse("127.0.0.1", port)};
              })) {}
    ~LoopbackResolver() { static_cast<void>(SetNameResolver(previous_)); }

  private:
    NameResolver previous_;
};

// Sets (or unsets) an environment variable while alive.
class ScopedEnvironment {
  public:
    ScopedEnvironment(const char* name, const char* value) : name_(name) {
        if (const char* old = std::getenv(name))
            old_ = old;
        if (value != nullptr)
            setenv(name, value, 1);
        else
            unsetenv(name);
    }
    ~ScopedEnvironment() {
        if (old_)
            setenv(name_, old_->c_str(), 1);
        else
            unsetenv(name_);
    }

  private:
    const char* name_;
    std::optional<std::string> old_;
};

// Exactly the given proxy variables, none of the others, while alive.
class ProxyEnvironment {
  public:
    explicit ProxyEnvironment(const std::map<std::string, std::string>& values) {
        for (const char* name :
             {"http_proxy", "HTTP_PROXY", "https_proxy", "HTTPS_PROXY", "ftp_proxy", "FTP_PROXY",
              "all_proxy", "ALL_PROXY", "no_proxy", "NO_PROXY"}) {
            auto found = values.find(name);
            scoped_.emplace_back(name, found == values.end() ? nullptr : found->second.c_str());
        }
    }

  private:
    std::list<ScopedEnvironment> scoped_;
};

} // namespace torvik
