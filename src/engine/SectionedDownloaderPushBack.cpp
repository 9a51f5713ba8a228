// The SectionedDownloader's part in servers that push back: which failed opens were the server
// asking for fewer connections, and the gate every new connection of the download passes.
// The memory itself, per host and for the program's run, is the HostPushBack.

#include "common/TickTimer.h"
#include "engine/HostPushBack.h"
#include "engine/SectionedDownloader.h"
#include "net/RetryAfter.h"

#include <chrono>

namespace torvik {

namespace {

constexpr int kTooManyRequests = 429;
constexpr int kServiceUnavailable = 503;

int64_t WallNowMs() {
    using namespace std::chrono;
    return duration_cast<milliseconds>(system_clock::now().time_since_epoch()).count();
}

} // namespace

std::string SectionedDownloader::PushBackKey() const {
    const ConnectionParams params = GetConnectionParams();
    return HostPushBack::Key(params.HostName, params.Port);
}

bool SectionedDownloader::NotePushBack(InternetResult result, const OpenDetail& detail) {
    HostPushBack* pushBack = pushBack_.load();
    if (!pushBack || result == InternetResult::Ok || stop_.load())
        return false;
    const auto inUse = static_cast<uint32_t>(DownloadingCount());
    const bool asked =
        detail.HttpStatus == kTooManyRequests || detail.HttpStatus == kServiceUnavailable;
    // A refused or reset connection says "too many" only while others of the download work
    // there; the download's first connection failing so is an ordinary failure.
    const bool refused =
        result == InternetResult::CannotConnect || result == InternetResult::ConnectionReset;
    if (!asked && !(refused && inUse > 0))
        return false;
    uint64_t waitMs = pause_.load();
    if (asked) {
        if (const std::optional<uint64_t> retryAfter =
                ParseRetryAfterMs(detail.RetryAfter, WallNowMs()))
            waitMs = *retryAfter;
    }
    const uint32_t allowed = pushBack->OnRefused(PushBackKey(), inUse, waitMs, TickTimer::NowMs());
    heldBack_.store(true);
    uint32_t announced = announcedConnections_.load();
    while (allowed < announced &&
           !announcedConnections_.compare_exchange_weak(announced, allowed)) {
    }
    if (allowed < announced)
        Raise(DownloaderEvent::FewerConnections, allowed);
    return true;
}

bool SectionedDownloader::HoldsBackForServer() {
    if (ServerAllowsAnotherConnection())
        return false;
    heldBack_.store(true);
    return true;
}

void SectionedDownloader::NoteTransferring() {
    if (HostPushBack* pushBack = pushBack_.load())
        pushBack->OnTransferring(PushBackKey(), TickTimer::NowMs()); // the owner looks again
}

uint32_t SectionedDownloader::ServerConnectionLimit() const {
    HostPushBack* pushBack = pushBack_.load();
    return pushBack ? pushBack->AllowedConnections(PushBackKey()) : HostPushBack::kNoLimit;
}

uint64_t SectionedDownloader::ServerWaitMs() const {
    HostPushBack* pushBack = pushBack_.load();
    return pushBack ? pushBack->WaitMs(PushBackKey(), TickTimer::NowMs()) : 0;
}

bool SectionedDownloader::ServerAllowsAnotherConnection() const {
    if (!pushBack_.load())
        return true;
    return ServerWaitMs() == 0 &&
           static_cast<uint32_t>(std::max(0, running_.load())) < ServerConnectionLimit();
}

} // namespace torvik
