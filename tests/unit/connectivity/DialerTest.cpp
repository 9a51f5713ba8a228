// The dialling engine on a scripted dial-up service: each dial plays the next step of a script
// on a thread of its own, as the platform's progress arrives.

#include "EnglishLanguage.h"
#include "app/LanguageFormats.h"
#include "connectivity/DialUp.h"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <deque>
#include <gtest/gtest.h>
#include <map>
#include <mutex>
#include <thread>

namespace torvik {
namespace {

const LanguageTable& En() {
    return test::EnglishLanguage();
}
std::string T(int number) {
    return En().TextWithoutAmpersands(number);
}

struct Step {
    uint32_t Error = 0; // a failed dial
    uint32_t Speed = 0; // a connection of this speed (Error 0)
    bool Hold = false;  // no answer until hung up
};

class ScriptedService final : public DialUpService {
  public:
    explicit ScriptedService(std::deque<Step> script) : script_(std::move(script)) {}
    ~ScriptedService() override {
        for (std::thread& thread : threads_)
            thread.join();
    }
    bool ListEntries(std::vector<std::string>& entries) override {
        entries = {"Modem"};
        return true;
    }
    bool ListConnections(std::vector<DialConnection>&) override { return true; }
    DialHandle Dial(const std::string&, Progress progress) override {
        std::lock_guard lock(mutex_);
        const DialHandle handle = ++dials_;
        Step step = script_.empty() ? Step{kDialErrorLineBusy} : script_.front();
        if (!script_.empty())
            script_.pop_front();
        speeds_[handle] = step.Speed;
        threads_.emplace_back([step, handle, progress] {
            if (step.Hold)
                return;
            progress(handle, DialState::OpeningPort, 0);
            if (step.Error)
                progress(handle, DialState::Other, step.Error);
            else
                progress(handle, DialState::Connected, 0);
        });
        return handle;
    }
    void HangUp(DialHandle handle) override {
        std::lock_guard lock(mutex_);
        hungUp_.push_back(handle);
    }
    std::optional<uint32_t> LineSpeed(DialHandle handle) override {
        std::lock_guard lock(mutex_);
        return speeds_[handle];
    }
    void GoOnline() override { online_ = true; }

    size_t Dials() {
        std::lock_guard lock(mutex_);
        return dials_;
    }
    bool online_ = false;

  private:
    std::mutex mutex_;
    std::deque<Step> script_;
    DialHandle dials_ = 0;
    std::map<DialHandle, uint32_t> speeds_;
    std::vector<DialHandle> hungUp_;
    std::vector<std::thread> threads_;
};

// What the dialog would show, and its end.
struct DialogSide {
    std::mutex mutex;
    std::condition_variable changed;
    std::vector<std::string> lines;
    std::optional<int> result;
    Dialer::Callbacks Callbacks() {
        Dialer::Callbacks callbacks;
        callbacks.Line = [this](const std::string& line) {
            std::lock_guard lock(mutex);
            lines.push_back(line);
            changed.notify_all();
        };
        callbacks.Finished = [this](int r) {
            std::lock_guard lock(mutex);
            result = r;
            changed.notify_all();
        };
        return callbacks;
    }
    bool WaitForResult() {
        std::unique_lock lock(mutex);
        return changed.wait_for(lock, std::chrono::seconds(30),
                                [this] { return result.has_value(); });
    }
    size_t Count(const std::string& line) {
        std::lock_guard lock(mutex);
        return static_cast<size_t>(std::count(lines.begin(), lines.end(), line));
    }
};

TEST(Dialer, ScheduledDialEndsAsItsLimitsSay) {
    struct Case {
        const char* Name;
        std::deque<Step> Script;
        DialParams Params;
        int Result;
        size_t Dials;
    } cases[] = {
        {"one attempt fails", {{kDialErrorLineBusy}}, {"Modem", 1, 0, 0, 0}, 2, 1},
        {"third attempt connects",
         {{kDialErrorNoDialTone}, {kDialErrorHardware}, {0, 56000}},
         {"Modem", 5, 0, 0, 0},
         1,
         3},
        // Two redials of a 33600 line when 56000 is the minimum, then the failure.
        {"too slow", {{0, 33600}, {0, 33600}, {0, 33600}}, {"Modem", 100, 0, 56000, 2}, 2, 3},
        {"fast enough after one slow line",
         {{0, 33600}, {0, 57600}},
         {"Modem", 1, 0, 56000, 5},
         1,
         2},
    };
    for (Case& c : cases) {
        SCOPED_TRACE(c.Name);
        ScriptedService service(c.Script);
        DialogSide dialog;
        {
            Dialer dialer(service, En(), c.Params, dialog.Callbacks());
            ASSERT_TRUE(dialer.Open());
            ASSERT_TRUE(dialog.WaitForResult());
        }
        EXPECT_EQ(*dialog.result, c.Result);
        EXPECT_EQ(service.Dials(), c.Dials);
        EXPECT_EQ(service.online_, c.Result == 1);
        EXPECT_FALSE(Dialer::AnyCurrent());
    }
}

TEST(Dialer, SlowLineIsReportedWithItsSpeedAndRedialCount) {
    ScriptedService service({{0, 33600}, {0, 33600}, {0, 33600}});
    DialogSide dialog;
    Dialer dialer(service, En(), DialParams{"Modem", 100, 0, 56000, 2}, dialog.Callbacks());
    ASSERT_TRUE(dialer.Open());
    ASSERT_TRUE(dialog.WaitForResult());
    EXPECT_EQ(dialog.Count(FormatText(En(), 226, {33600})), 3u);
    EXPECT_EQ(dialog.Count(FormatString("%s %d", {T(228), 1})), 1u);
    EXPECT_EQ(dialog.Count(FormatString("%s %d", {T(228), 2})), 1u);
    EXPECT_EQ(dialog.Count(FormatString("%s %d", {T(228), 3})), 0u);
}

TEST(Dialer, CancelledScheduledDialClosesWithoutAResultAndSecondDialerEndsAtOnce) {
    ScriptedService service(std::deque<Step>{Step{0, 0, true}});
    DialogSide dialog;
    Dialer dialer(service, En(), DialParams{"Modem", kDialUnlimited, 0, 0, 0}, dialog.Callbacks());
    ASSERT_TRUE(dialer.Open());

    DialogSide second;
    Dialer other(service, En(), DialParams{"Modem", 1, 0, 0, 0}, second.Callbacks());
    EXPECT_FALSE(other.Open());
    EXPECT_EQ(service.Dials(), 1u); // the running dial was not disturbed

    EXPECT_TRUE(dialer.Cancel());
    EXPECT_FALSE(dialog.result.has_value());
    EXPECT_FALSE(Dialer::AnyCurrent());
}

TEST(Dialer, PauseBetweenAttemptsEndsAtTheCancel) {
    ScriptedService service(std::deque<Step>{Step{kDialErrorLineBusy}});
    DialogSide dialog;
    auto dialer = std::make_unique<Dialer>(service, En(), DialParams{"Modem", 5, 3600, 0, 0},
                                           dialog.Callbacks());
    ASSERT_TRUE(dialer->Open());
    const std::string waiting = FormatText(En(), 178, {3600});
    {
        std::unique_lock lock(dialog.mutex);
        ASSERT_TRUE(dialog.changed.wait_for(lock, std::chrono::seconds(30), [&] {
            return std::find(dialog.lines.begin(), dialog.lines.end(), waiting) !=
                   dialog.lines.end();
        }));
    }
    EXPECT_TRUE(dialer->Cancel());
    dialer.reset();
    EXPECT_EQ(service.Dials(), 1u); // no redial after the cancel
}

} // namespace
} // namespace torvik
