// The session-bus notifier against a real org.freedesktop.Notifications service (dbusmock's
// notification_daemon template on a private bus): a notice arrives as one Notify call with our
// texts, and every way of not reaching a service reports "not delivered" instead of hanging.

#include "platform/DesktopNotifier.h"

#include "support/NotificationsMockBus.h"

#include <chrono>
#include <condition_variable>
#include <cstdlib>
#include <gtest/gtest.h>
#include <mutex>
#include <optional>

namespace torvik {
namespace {

using test::NotificationsMockBus;

// What the notifier answered, waited for with a deadline.
class Answer {
  public:
    // The returned function keeps a pointer to this object, so the Answer has to live until the
    // notifier has called it.
    DesktopNotifier::Done Callback() {
        return [this](bool delivered) {
            std::lock_guard lock(mutex_);
            delivered_ = delivered;
            changed_.notify_all();
        };
    }
    std::optional<bool> Wait(int timeoutMs) {
        std::unique_lock lock(mutex_);
        // The predicate covers an answer that came before the wait began as well as a spurious
        // wakeup. After a timeout the result is still empty, which equals neither true nor false,
        // so a notifier that hangs fails the test.
        changed_.wait_for(lock, std::chrono::milliseconds(timeoutMs),
                          [this] { return delivered_.has_value(); });
        return delivered_;
    }

  private:
    std::mutex mutex_;
    std::condition_variable changed_;
    std::optional<bool> delivered_;
};

// An upper bound only: Wait returns as soon as the answer is there.
constexpr int kAnswerTimeoutMs = 20000;

TEST(SessionBusNotifier, ANoticeBecomesOneNotifyCallWithItsTexts) {
    TORVIK_SKIP_WITHOUT_DBUSMOCK();
    NotificationsMockBus bus;
    ASSERT_TRUE(bus.IsRunning()) << bus.Error();
    ::setenv("DBUS_SESSION_BUS_ADDRESS", bus.Address().c_str(), 1);

    // Declared outside the block so that it outlives the notifier that calls back into it.
    Answer answer;
    {
        SessionBusNotifier notifier("Torvik");
        notifier.Notify({"Download complete", "movie.avi", "torvik"}, answer.Callback());
        EXPECT_EQ(answer.Wait(kAnswerTimeoutMs), std::optional<bool>(true));
    }
    const std::vector<std::string> calls = bus.NotifyCalls();
    ASSERT_EQ(calls.size(), 1u);
    // The texts are searched with their quotes, so a longer string that merely contains one does
    // not match.
    EXPECT_NE(calls[0].find("\"Torvik\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("\"Download complete\""), std::string::npos) << calls[0];
    EXPECT_NE(calls[0].find("\"movie.avi\""), std::string::npos) << calls[0];
}

TEST(SessionBusNotifier, ReportsNotDeliveredWhereNoServiceAnswers) {
    TORVIK_SKIP_WITHOUT_DBUSMOCK();
    NotificationsMockBus emptyBus(false);
    ASSERT_TRUE(emptyBus.IsRunning()) << emptyBus.Error();
    // The two cases fail at different stages: on the first bus the connection works but the call
    // finds no receiver, on the second there is nothing to connect to.
    const struct {
        const char* what;
        std::string address;
    } cases[] = {
        {"a bus where nobody owns the name", emptyBus.Address()},
        {"a bus that is not there", "unix:path=/nonexistent/torvik-no-bus"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.what);
        ::setenv("DBUS_SESSION_BUS_ADDRESS", c.address.c_str(), 1);
        // Built after the address is set, so it cannot have picked up the one of the previous
        // round.
        SessionBusNotifier notifier("Torvik");
        Answer answer;
        notifier.Notify({"Download failed", "a.bin", ""}, answer.Callback());
        EXPECT_EQ(answer.Wait(kAnswerTimeoutMs), std::optional<bool>(false));
    }
}

} // namespace
} // namespace torvik
