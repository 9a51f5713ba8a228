/*
 * Keeps one record per key under one lock and moves it between two forces. A refusal lowers the
 * allowed connections and pushes the waiting time out; a quiet stretch of transferring raises them
 * one at a time until the record is erased. The two queries only look a record up and never create
 * one. The time comes from the caller with each call.
 */
#include "engine/HostPushBack.h"

#include <algorithm>
#include <cctype>

namespace torvik {

std::string HostPushBack::Key(std::string_view host, uint32_t port) {
    std::string key;
    key.reserve(host.size() + 6);
    for (const char c : host)
        key.push_back(static_cast<char>(std::tolower(static_cast<unsigned char>(c))));
    key += ':';
    key += std::to_string(port);
    return key;
}

uint32_t HostPushBack::OnRefused(const std::string& key, uint32_t inUse, uint64_t waitMs,
                                 uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    Record& record = hosts_[key];
    if (inUse > 0) {
        // With 4 at work on a new record, Allowed becomes 4 and Refused 5; a later refusal at 2
        // gives Allowed 2 and leaves Refused at 5.
        record.Allowed = std::min(record.Allowed, inUse);
        record.Refused = std::max(record.Refused, inUse + 1);
    }
    // The clock counts whole milliseconds: one more keeps the wait from coming out shorter
    // than asked.
    record.NotBeforeMs = std::max(record.NotBeforeMs, nowMs + waitMs + 1);
    record.ChangedMs = nowMs;
    return record.Allowed;
}

bool HostPushBack::OnTransferring(const std::string& key, uint64_t nowMs) {
    std::lock_guard lock(mutex_);
    const auto found = hosts_.find(key);
    if (found == hosts_.end())
        return false;
    Record& record = found->second;
    if (nowMs < record.NotBeforeMs || nowMs - record.ChangedMs < raiseAfterMs_)
        return false;
    // From Allowed 4 and Refused 5, one quiet period raises to 5 and the next erases the record. A
    // record made with inUse 0 holds kNoLimit, so its first quiet period erases it.
    if (record.Allowed >= record.Refused) {
        // Even the number it once refused has worked for a while: the host is as any other.
        hosts_.erase(found);
        return true;
    }
    ++record.Allowed;
    record.ChangedMs = nowMs;
    return true;
}

uint32_t HostPushBack::AllowedConnections(const std::string& key) const {
    std::lock_guard lock(mutex_);
    const auto found = hosts_.find(key);
    return found == hosts_.end() ? kNoLimit : found->second.Allowed;
}

uint64_t HostPushBack::WaitMs(const std::string& key, uint64_t nowMs) const {
    std::lock_guard lock(mutex_);
    const auto found = hosts_.find(key);
    if (found == hosts_.end() || nowMs >= found->second.NotBeforeMs)
        return 0;
    return found->second.NotBeforeMs - nowMs;
}

void HostPushBack::Reset() {
    std::lock_guard lock(mutex_);
    hosts_.clear();
}

} // namespace torvik
