// The resolver around libproxy: answers kept per URL for a while, and a lookup that hangs
// (a PAC file that never comes) abandoned on an abort or after the time-out.

#include "net/SystemProxyResolver.h"

#include "net/AbortToken.h"

#include <atomic>
#include <condition_variable>
#include <gtest/gtest.h>
#include <mutex>
#include <thread>

namespace torvik {
namespace {

// A lookup that blocks until released; the test releases it before it ends, so that the
// abandoned helper thread finishes.
struct HangingLookup {
    struct State {
        std::mutex Mutex;
        std::condition_variable Changed;
        bool Released = false;
        bool Entered = false;
        int EntryCount = 0;
    };
    std::shared_ptr<State> Shared = std::make_shared<State>();

    SystemProxyResolver::Lookup Function() const {
        return [state = Shared](const std::string&) {
            std::unique_lock lock(state->Mutex);
            state->Entered = true;
            ++state->EntryCount;
            state->Changed.notify_all();
            state->Changed.wait(lock, [&] { return state->Released; });
            return std::vector<std::string>{"http://late.lan:1"};
        };
    }
    bool WaitUntilEntered() const {
        std::unique_lock lock(Shared->Mutex);
        return Shared->Changed.wait_for(lock, std::chrono::seconds(10),
                                        [&] { return Shared->Entered; });
    }
    int Entries() const {
        std::lock_guard lock(Shared->Mutex);
        return Shared->EntryCount;
    }
    void Release() const {
        std::lock_guard lock(Shared->Mutex);
        Shared->Released = true;
        Shared->Changed.notify_all();
    }
};

TEST(SystemProxyResolverTest, AsksOncePerUrlWhileTheAnswerIsFresh) {
    auto asked = std::make_shared<std::atomic<int>>(0);
    SystemProxyResolver resolver([asked](const std::string& url) {
        ++*asked;
        return std::vector<std::string>{url == "http://a.example/" ? "http://p.lan:3128"
                                                                   : "direct://"};
    });
    for (int i = 0; i < 3; ++i) {
        NetResult<std::vector<std::string>> answer =
            resolver.ProxiesFor("http://a.example/", 5000, nullptr);
        ASSERT_TRUE(answer) << answer.Error().Text();
        EXPECT_EQ(answer.Value(), std::vector<std::string>{"http://p.lan:3128"});
    }
    NetResult<std::vector<std::string>> other =
        resolver.ProxiesFor("http://b.example/", 5000, nullptr);
    ASSERT_TRUE(other);
    EXPECT_EQ(other.Value(), std::vector<std::string>{"direct://"});
    EXPECT_EQ(asked->load(), 2);
    EXPECT_EQ(resolver.LookupCount(), 2u);
}

TEST(SystemProxyResolverTest, ACallerWhileAUrlsLookupRunsWaitsForThatLookup) {
    HangingLookup hanging;
    SystemProxyResolver resolver(hanging.Function());
    NetResult<std::vector<std::string>> first = std::vector<std::string>{};
    std::thread asker([&] { first = resolver.ProxiesFor("http://a.example/", 0, nullptr); });
    ASSERT_TRUE(hanging.WaitUntilEntered());
    // The second caller joins the running lookup: it gives up after its own time-out, and
    // nothing asked libproxy a second time.
    NetResult<std::vector<std::string>> second =
        resolver.ProxiesFor("http://a.example/", 50, nullptr);
    ASSERT_FALSE(second);
    EXPECT_EQ(second.Kind(), NetErrorKind::TimedOut);
    EXPECT_EQ(hanging.Entries(), 1);
    hanging.Release();
    asker.join();
    ASSERT_TRUE(first) << first.Error().Text();
    EXPECT_EQ(first.Value(), std::vector<std::string>{"http://late.lan:1"});
    NetResult<std::vector<std::string>> third =
        resolver.ProxiesFor("http://a.example/", 5000, nullptr);
    ASSERT_TRUE(third);
    EXPECT_EQ(third.Value(), std::vector<std::string>{"http://late.lan:1"});
    EXPECT_EQ(hanging.Entries(), 1);
    EXPECT_EQ(resolver.LookupCount(), 1u);
}

TEST(SystemProxyResolverTest, AnAbortEndsTheWaitForAHangingLookup) {
    HangingLookup hanging;
    SystemProxyResolver resolver(hanging.Function());
    AbortToken abort;
    std::thread aborter([&] {
        EXPECT_TRUE(hanging.WaitUntilEntered());
        abort.Abort();
    });
    NetResult<std::vector<std::string>> answer =
        resolver.ProxiesFor("http://a.example/", 0, &abort);
    aborter.join();
    hanging.Release();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.Kind(), NetErrorKind::Aborted);
}

TEST(SystemProxyResolverTest, AHangingLookupTimesOut) {
    HangingLookup hanging;
    SystemProxyResolver resolver(hanging.Function());
    NetResult<std::vector<std::string>> answer =
        resolver.ProxiesFor("http://a.example/", 50, nullptr);
    hanging.Release();
    ASSERT_FALSE(answer);
    EXPECT_EQ(answer.Kind(), NetErrorKind::TimedOut);
}

TEST(SystemProxyResolverTest, UrlsNameTheServerAsLibproxyExpects) {
    EXPECT_EQ(SystemProxyResolver::UrlFor("HTTP", "Files.Example", 0), "http://Files.Example/");
    EXPECT_EQ(SystemProxyResolver::UrlFor("ftp", "::1", 2121), "ftp://[::1]:2121/");
    EXPECT_EQ(SystemProxyResolver::UrlFor("https", "[::1]", 0), "https://[::1]/");
}

} // namespace
} // namespace torvik
