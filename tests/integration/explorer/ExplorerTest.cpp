// The explorer engine against real and fault-injecting servers: the cache and Refresh, Up, the
// reuse of a connection for a "www." host, refused logins (the site manager's login, then the
// login asker), a page moved to another server, and stops.

#include "ExplorerTestSupport.h"
#include "connectivity/SiteManager.h"
#include "support/PyFtpdServer.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/TestSettingsStore.h"

#include <atomic>
#include <gtest/gtest.h>

namespace torvik::test {
namespace {

// Runs a SiteExplorer against servers on the loopback address and judges a run from two sides:
// what the explorer reports (entries, result code, current URL and the notices gathered in a
// NoticeLog) and what the server counted. The server's counters are what tell a cached or reused
// answer from a repeated request, as the entries look the same in both cases. Go, Refresh and Up
// start work that WaitUntilIdle or Stop(true) brings to an end, so results are read only after one
// of these. Logs and site managers are created before the explorer that uses them and therefore
// outlive it and its callback.
std::string FtpBase(const TestFtpServer& server, const std::string& host = "127.0.0.1") {
    return "ftp://" + host + ":" + std::to_string(server.Port());
}

// Adds both listing commands, so a test can count listings without caring which of the two the
// explorer picked for this server.
size_t Listings(const TestFtpServer& server) {
    return server.CommandCount("LIST") + server.CommandCount("MLSD");
}

// GoogleTest builds a new fixture for each test, so the counters, the site file and the log start
// empty every time.
class ExplorerTest : public ::testing::Test {
  protected:
    void SetUp() override {
        ASSERT_TRUE(ftp_.Start());
        // The counts in the tests rest on this tree: /a/ holds two entries (one.txt and the folder
        // b) and /a/b/ holds one.
        ftp_.AddFile("/a/one.txt", "1");
        ftp_.AddFile("/a/b/two.txt", "22");
        ftp_.AddFile("/top.txt", "top");
    }
    TestFtpServer ftp_;
    TestStore store_;
    // Must stay below store_: members are initialised in declaration order, and this initialiser
    // reads the store's folder and protector.
    SiteManager sites_{store_.Folder / "sites.sav", *store_.Protector};
    NoticeLog log_;
};

TEST_F(ExplorerTest, AFolderSeenBeforeComesFromTheCacheAndRefreshAsksAgain) {
    SiteExplorer explorer(TestExplorerConfig(), &sites_);
    explorer.SetCallback(log_.Callback());
    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/a/"));
    ASSERT_EQ(explorer.ResultCode(), InternetResult::Ok);
    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/a/b/"));
    ASSERT_EQ(explorer.EntryCount(), 1u);
    EXPECT_EQ(explorer.EntryAt(0)->Name, "two.txt");
    // Two different folders were opened, so two listings are expected. The value is the baseline
    // for the cached visit (still 2) and for the refresh (3).
    const size_t listed = Listings(ftp_);
    EXPECT_EQ(listed, 2u);

    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/a/"));
    EXPECT_EQ(log_.Count(ExplorerEvent::FromCache), 1u);
    EXPECT_EQ(Listings(ftp_), listed); // no request
    ASSERT_EQ(explorer.EntryCount(), 2u);

    ASSERT_EQ(explorer.Refresh(), 0);
    ASSERT_TRUE(explorer.WaitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(Listings(ftp_), listed + 1);
    // One cached list is expected although two folders were visited: a refresh must not leave the
    // earlier list of /a/b/ beside the new one of /a/.
    EXPECT_EQ(explorer.CacheSize(), 1u);
    EXPECT_EQ(explorer.CurrentUrl(), FtpBase(ftp_) + "/a/");
}

TEST_F(ExplorerTest, UpOpensTheParentAndStopsAtTheRoot) {
    SiteExplorer explorer(TestExplorerConfig(), &sites_);
    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/a/b/"));
    // Up starts a run just as Go does and answers 0 when it has started, so each step needs its
    // own wait before the URL is read. The path goes from /a/b/ to /a/ and then to /.
    ASSERT_EQ(explorer.Up(), 0);
    ASSERT_TRUE(explorer.WaitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(explorer.CurrentUrl(), FtpBase(ftp_) + "/a/");
    ASSERT_EQ(explorer.Up(), 0);
    ASSERT_TRUE(explorer.WaitUntilIdle(std::chrono::seconds(30)));
    EXPECT_EQ(explorer.CurrentUrl(), FtpBase(ftp_) + "/");
    EXPECT_TRUE(explorer.IsAtRoot());
    // At the root the answer is 1 instead of 0, and so no wait follows.
    EXPECT_EQ(explorer.Up(), 1);
    EXPECT_EQ(ParentFolderUrl("http://h/a/b/"), "http://h/a/");
    // An empty string, not the root itself, is how the helper says that there is no parent.
    EXPECT_EQ(ParentFolderUrl("http://h/"), "");
}

TEST_F(ExplorerTest, AWwwHostReusesTheOpenConnection) {
    SiteExplorer explorer(TestExplorerConfig(), &sites_);
    explorer.SetCallback(log_.Callback());
    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/"));
    ASSERT_EQ(explorer.ResultCode(), InternetResult::Ok);
    // Drops the notices of the first connection; otherwise its Connecting notice would spoil the
    // zero expected below.
    log_.Clear();
    // The same site; no connection is made for it, so no name is looked up either.
    ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_, "WWW.127.0.0.1") + "/a/"));
    EXPECT_EQ(explorer.ResultCode(), InternetResult::Ok);
    EXPECT_EQ(explorer.EntryCount(), 2u);
    EXPECT_EQ(log_.Count(ExplorerEvent::Connecting), 0u);
    EXPECT_EQ(ftp_.SessionCount(), 1);
}

TEST_F(ExplorerTest, ARefusedLoginTakesTheSiteLoginAndThenAsks) {
    ftp_.RequireLogin("alice", "secret");
    // One row of the table: the logins on offer, then what must come of them. SiteLogins and
    // Questions count how often each source was used, which also pins their order: the user is
    // asked only once the site's login is absent or refused.
    struct Case {
        const char* Label;
        std::optional<std::string> SitePassword; // none: no site
        std::optional<ExplorerLogin> Answer;     // none: the user cancels
        bool Listed;
        size_t SiteLogins;
        int Questions;
    };
    // In the second row "wrong" is tried once and refused, then the asker is called once and its
    // answer opens the folder, giving 1 and 1. In the third there is nothing to try, so the one
    // question is cancelled and no list appears.
    const std::vector<Case> cases = {
        {"the site's login is right", "secret", std::nullopt, true, 1, 0},
        {"the site's login is wrong, the user's right", "wrong", ExplorerLogin{"alice", "secret"},
         true, 1, 1},
        {"no site, the user cancels", std::nullopt, std::nullopt, false, 0, 1},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        // The site manager is shared by all rows, so the record of the row before has to go, or
        // the last row would still find a site. In the first pass there is nothing to delete,
        // hence the ignored result.
        static_cast<void>(sites_.DeleteSite("127.0.0.1"));
        if (c.SitePassword) {
            SiteRecord site;
            site.Name = "127.0.0.1";
            site.UserName = "alice";
            site.Password = c.SitePassword;
            sites_.AddSite(site);
        }
        log_.Clear();
        // Atomic because the asker may be called on the explorer's worker thread while the test
        // thread waits.
        std::atomic<int> questions{0};
        // A new explorer for each row: a kept one could answer from its cache or its open
        // connection and never meet the refusal.
        SiteExplorer explorer(TestExplorerConfig(), &sites_);
        explorer.SetCallback(log_.Callback());
        explorer.SetLoginAsker([&](const std::string& location, const ExplorerLogin&,
                                   const std::atomic<bool>&) -> std::optional<ExplorerLogin> {
            ++questions;
            EXPECT_EQ(location.find("secret"), std::string::npos);
            return c.Answer;
        });
        ASSERT_TRUE(GoAndWait(explorer, FtpBase(ftp_) + "/a/"));
        EXPECT_EQ(explorer.ResultCode() == InternetResult::Ok, c.Listed);
        EXPECT_EQ(log_.Count(ExplorerEvent::SiteLogin), c.SiteLogins);
        EXPECT_EQ(questions.load(), c.Questions);
        // A run ends with exactly one of the two closing notices, and the row decides which one to
        // count.
        EXPECT_EQ(log_.Count(c.Listed ? ExplorerEvent::ListComplete : ExplorerEvent::NoList), 1u);
        if (c.Listed) {
            EXPECT_EQ(explorer.EntryCount(), 2u);
            EXPECT_EQ(explorer.LoginInUse().UserName, "alice");
        }
    }
}

TEST(ExplorerLogin, ARealServerRefusingAnonymousListsWithTheSiteLogin) {
    if (!PyFtpdServer::IsAvailable())
        GTEST_SKIP() << "python3-pyftpdlib is not installed";
    PyFtpdServer server;
    ASSERT_TRUE(server.Start({false, "bob", "pa ss"})) << server.Error();
    TestStore store;
    SiteManager sites(store.Folder / "sites.sav", *store.Protector);
    SiteRecord site;
    site.Name = "www.127.0.0.1"; // the same site
    site.UserName = "bob";
    // The blank in the password has to reach the server unchanged for the login to succeed.
    site.Password = "pa ss";
    sites.AddSite(site);
    NoticeLog log;
    SiteExplorer explorer(TestExplorerConfig(), &sites);
    explorer.SetCallback(log.Callback());
    ASSERT_TRUE(GoAndWait(explorer, server.Url("/")));
    EXPECT_EQ(explorer.ResultCode(), InternetResult::Ok);
    EXPECT_EQ(log.Count(ExplorerEvent::SiteLogin), 1u);
    EXPECT_EQ(server.LoginCount(), 1);
}

TEST(ExplorerPages, APageThatAsksForALoginIsListedWithTheSiteLogin) {
    TestHttpServer server;
    TestRoute page = TestRoute::Text("<a href=\"secret.zip\">s</a>", "text/html");
    page.AuthUser = "dave";
    page.AuthPassword = "pw";
    server.SetRoute("/private/", page);
    TestStore store;
    SiteManager sites(store.Folder / "sites.sav", *store.Protector);
    SiteRecord site;
    site.Name = "127.0.0.1";
    site.UserName = "dave";
    site.Password = "pw";
    sites.AddSite(site);
    NoticeLog log;
    // No login asker is set here, so the site record is the only place a login can come from.
    SiteExplorer explorer(TestExplorerConfig(), &sites);
    explorer.SetCallback(log.Callback());
    ASSERT_TRUE(GoAndWait(explorer, server.Url("/private/")));
    EXPECT_EQ(explorer.ResultCode(), InternetResult::Ok);
    ASSERT_EQ(explorer.EntryCount(), 1u);
    // The link on the page is relative; "secret.zip" is resolved against the page's address and
    // gives /private/secret.zip.
    EXPECT_EQ(explorer.EntryAt(0)->Url, server.Url("/private/secret.zip"));
    EXPECT_EQ(log.Count(ExplorerEvent::SiteLogin), 1u);
}

TEST(ExplorerPages, APageMovedToAnotherServerIsShownOnceAndNotFetchedAgain) {
    TestHttpServer target;
    target.SetRoute("/pub/",
                    TestRoute::Text("<a href=\"f.zip\">f</a><a href=\"d/\">d</a>", "text/html"));
    TestHttpServer origin;
    origin.SetRoute("/moved/", TestRoute::Redirect(target.Url("/pub/")));
    NoticeLog log;
    SiteExplorer explorer(TestExplorerConfig(), nullptr);
    explorer.SetCallback(log.Callback());
    ASSERT_TRUE(GoAndWait(explorer, origin.Url("/moved/")));
    EXPECT_EQ(explorer.ResultCode(), InternetResult::Ok);
    ASSERT_EQ(explorer.EntryCount(), 2u);
    // The relative links belong to the address the redirect led to. Resolved against the origin,
    // f.zip would wrongly become /moved/f.zip there.
    EXPECT_EQ(explorer.EntryAt(0)->Url, target.Url("/pub/f.zip"));
    EXPECT_EQ(explorer.CurrentUrl(), target.Url("/pub/"));
    // One request on each server: the answer that came through the redirect is itself used for the
    // list, with no second fetch from the new address.
    EXPECT_EQ(origin.RequestCount("/moved/"), 1u);
    EXPECT_EQ(target.RequestCount("/pub/"), 1u);
    EXPECT_EQ(log.Count(ExplorerEvent::ListComplete), 1u);
}

TEST(ExplorerPages, GoWhileBusyIsRefusedAndStopEndsARunWithoutAList) {
    TestHttpServer server;
    TestRoute silent;
    silent.Silent = true;
    server.SetRoute("/slow/", silent);
    server.SetRoute("/page/", TestRoute::Text("<a href=\"x.bin\">x</a>", "text/html"));
    NoticeLog log;
    SiteExplorer explorer(TestExplorerConfig(), nullptr);
    explorer.SetCallback(log.Callback());
    ASSERT_EQ(explorer.Go(server.Url("/slow/")), 0);
    // Waits until the request has arrived, so that the explorer is surely in the middle of a run
    // when the second Go and the Stop are tried.
    ASSERT_TRUE(server.WaitForRequests(1));
    EXPECT_TRUE(explorer.IsBusy());
    EXPECT_EQ(explorer.Go(server.Url("/page/")), 1);
    // With true the call returns only after the run has ended, which is why the state is checked
    // next without a wait.
    explorer.Stop(true);
    EXPECT_FALSE(explorer.IsBusy());
    EXPECT_EQ(explorer.EntryCount(), 0u);
    EXPECT_EQ(log.Count(ExplorerEvent::NoList), 1u);
    // A stopped explorer stays usable: the same object now lists the page whose Go was refused
    // with 1 while it was busy.
    ASSERT_TRUE(GoAndWait(explorer, server.Url("/page/")));
    EXPECT_EQ(explorer.EntryCount(), 1u);
}

TEST(ExplorerPages, AHugePageIsRefusedOnceWithItsReason) {
    TestHttpServer server;
    TestRoute huge = TestRoute::Pattern(100ull * 1024 * 1024);
    huge.ContentType = "text/html";
    server.SetRoute("/huge/", huge);
    NoticeLog log;
    SiteExplorer explorer(TestExplorerConfig(), nullptr); // two attempts allowed
    explorer.SetCallback(log.Callback());
    ASSERT_TRUE(GoAndWait(explorer, server.Url("/huge/")));
    EXPECT_EQ(explorer.EntryCount(), 0u);
    EXPECT_EQ(log.Count(ExplorerEvent::NoList), 1u);
    // The configuration allows two attempts, but a page that is too large will be just as large
    // next time, so this error must not be retried.
    EXPECT_EQ(server.RequestCount("/huge/"), 1u);
    bool reported = false;
    // A single notice has to carry the event, the flag and the result together; finding them
    // spread over several notices would not count.
    for (const ExplorerNotice& notice : log.All())
        reported = reported || (notice.Event == ExplorerEvent::Error && notice.PageTooLarge &&
                                notice.Result == InternetResult::OutOfMemory);
    EXPECT_TRUE(reported);
}

TEST(ExplorerPages, ABadUrlEndsWithAnErrorAndNoList) {
    NoticeLog log;
    SiteExplorer explorer(TestExplorerConfig(), nullptr);
    explorer.SetCallback(log.Callback());
    // Go accepts even this address, since GoAndWait would return false otherwise. The unsupported
    // scheme is reported through the notices and the result code instead.
    ASSERT_TRUE(GoAndWait(explorer, "gopher://h/"));
    EXPECT_EQ(explorer.ResultCode(), InternetResult::BadUrl);
    EXPECT_EQ(log.Count(ExplorerEvent::Error), 1u);
    EXPECT_EQ(log.Count(ExplorerEvent::NoList), 1u);
}

} // namespace
} // namespace torvik::test
