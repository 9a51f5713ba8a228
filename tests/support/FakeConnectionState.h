#pragma once
// A ConnectionState that answers what the test set, for code that picks presets or waits for
// the machine to be online.

#include "platform/ConnectionState.h"

#include <atomic>

namespace torvik {

class FakeConnectionState final : public ConnectionState {
  public:
    explicit FakeConnectionState(uint32_t flags = kConnectionLan, bool online = true)
        : flags_(flags), online_(online) {}

    void Set(uint32_t flags, bool online) {
        flags_ = flags;
        online_ = online;
    }
    int QueryCount() const { return queries_; }

    [[nodiscard]] ConnectionStatus Query() override {
        ++queries_;
        return {flags_.load(), online_.load()};
    }

  private:
    std::atomic<uint32_t> flags_;
    std::atomic<bool> online_;
    std::atomic<int> queries_{0};
};

} // namespace torvik
