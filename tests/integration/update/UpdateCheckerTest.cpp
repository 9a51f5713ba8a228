// The update check against a local HTTPS server with a test CA and a test signing key: what is
// offered, what is fetched, and that nothing unsigned, altered or from an untrusted server is
// kept or made executable.

#include "update/UpdateChecker.h"

#include "app/LanguageTable.h"
#include "support/TempFolder.h"
#include "support/TestHttpServer.h"
#include "support/TestSettingsStore.h"
#include "support/UpdateSigning.h"

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <gtest/gtest.h>
#include <mutex>
#include <sys/stat.h>
#include <unistd.h>
#include <vector>

namespace torvik {
namespace {

using test::TestHttpServer;
using test::TestRoute;

// The two scripts differ in one word, which is enough to give them different SHA-256 digests, so
// one can't pass for the other.
const std::string kInstaller = "#!/bin/sh\necho installed > \"$HOME/marker\"\n";
const std::string kIncremental = "#!/bin/sh\necho patched > \"$HOME/marker\"\n";

class UpdateCheckerTest : public ::testing::Test {
  protected:
    // The language table is loaded once and shared by all tests of the suite through a static
    // pointer; checkers only borrow it, and TearDownTestSuite deletes it.
    static void SetUpTestSuite() {
        test::TestCertificates::TrustTestCa();
        language_ = new LanguageTable;
        ASSERT_TRUE(language_->Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
        ASSERT_TRUE(language_->Load(language_->FindByName("English")));
    }
    static void TearDownTestSuite() {
        delete language_;
        language_ = nullptr;
    }

    // Builds a list that offers build 97 with a full installer and an incremental one under the
    // keys starting with 95. The digests come from the caller, who thereby decides whether the
    // served installers will match. DownloadPath is put in at run time because it holds the
    // address of this test's server.
    std::string ListText(const std::string& fullDigest, const std::string& incrementalDigest) {
        return "[97]\nVersion=1.4\nFullSize=5 MB\nFullSHA256=" + fullDigest +
               "\n95=1 MB\n95SHA256=" + incrementalDigest +
               "\nWN1=Faster\n[96]\nWN1=Smaller\n"
               "[Common]\nDownloadPath=" +
               server_->TlsUrl("/files") + "\n";
    }

    // The signature is a parameter of its own so that a test can pair a list with a foreign one,
    // and the server is one so that an untrusted server can offer the same files.
    void Serve(TestHttpServer& server, const std::string& list, const std::string& signature) {
        server.SetRoute("/up/proupd.lst", TestRoute::Text(list));
        server.SetRoute("/up/proupd.lst.sig", TestRoute::Text(signature));
        server.SetRoute("/files/torvik97.exe", TestRoute::Text(kInstaller));
        server.SetRoute("/files/torvik95to97upg.exe", TestRoute::Text(kIncremental));
    }

    // Signs exactly the text that is served; a single changed byte in either would break the
    // signature.
    void ServeSigned(const std::string& list) { Serve(*server_, list, key_.Sign(list)); }

    // Puts the address and the public key in the settings before the checker is made and loaded.
    // The address has to end in a slash, since the list is served as proupd.lst below it. The
    // callback captures the fixture, so a checker must not outlive the test; the tests keep theirs
    // in a local variable.
    std::unique_ptr<UpdateChecker> MakeChecker(const std::string& url) {
        store_.Settings.SetUpdateUrl(url);
        store_.Settings.SetUpdatePublicKey(key_.PublicKeyBase64());
        UpdateCheckerSetup setup;
        setup.Context.Settings = &store_.Settings;
        setup.Context.Language = language_;
        setup.WorkingFolder = work_.Path();
        setup.ProgramFolder = work_.Path();
        // No such file exists, so no test can start a real updater from this path.
        setup.UpdaterPath = "/nonexistent/updater";
        auto checker = std::make_unique<UpdateChecker>(std::move(setup));
        checker->Load();
        checker->SetEventCallback([this](UpdateEvent event) {
            // The callback and the test body may run on different threads, so events_ is touched
            // under mutex_ only. The notification wakes WaitFor, which looks through the events
            // again.
            std::lock_guard lock(mutex_);
            events_.push_back(event);
            changed_.notify_all();
        });
        return checker;
    }

    // Waits until one of the final events of a phase arrives; false after the deadline.
    bool WaitFor(std::initializer_list<UpdateEvent> ends) {
        std::unique_lock lock(mutex_);
        // The condition covers all events since the last ClearEvents, so one that arrived before
        // this call counts and can't be missed.
        return changed_.wait_for(lock, std::chrono::seconds(30), [&] {
            for (const UpdateEvent event : events_)
                for (const UpdateEvent end : ends)
                    if (event == end)
                        return true;
            return false;
        });
    }
    UpdateEvent LastEvent() {
        std::lock_guard lock(mutex_);
        // With no events yet it gives TransferProblem, a value no test here expects, so an empty
        // list can't pass for a success.
        return events_.empty() ? UpdateEvent::TransferProblem : events_.back();
    }
    // Called between the check and the download, so that WaitFor can't be satisfied by an event of
    // the earlier phase.
    void ClearEvents() {
        std::lock_guard lock(mutex_);
        events_.clear();
    }
    // UpdateFile("proupd.lst") gives "Update/proupd.lst" inside the scratch folder, where the
    // checker keeps what it fetches.
    std::string UpdateFile(const std::string& name) const { return work_ / ("Update/" + name); }

    static LanguageTable* language_;
    test::UpdateSigningKey key_;
    test::TestStore store_;
    test::TempFolder work_{"torvik-update"};
    std::unique_ptr<TestHttpServer> server_ =
        std::make_unique<TestHttpServer>(TestHttpServer::Options{.Tls = true});
    std::mutex mutex_;
    std::condition_variable changed_;
    std::vector<UpdateEvent> events_;
};

LanguageTable* UpdateCheckerTest::language_ = nullptr;

TEST_F(UpdateCheckerTest, ASignedListOffersTheBuildAndTheIncrementalInstallerArrivesChecked) {
    ServeSigned(ListText(test::Sha256Hex(kInstaller), test::Sha256Hex(kIncremental)));
    auto checker = MakeChecker(server_->TlsUrl("/up/"));
    checker->CheckForUpdates();
    // The failure event is waited for as well, so a failed check ends the wait at once and the
    // next line can show the reason.
    ASSERT_TRUE(WaitFor({UpdateEvent::NewerBuild, UpdateEvent::DownloadFailed}));
    ASSERT_EQ(LastEvent(), UpdateEvent::NewerBuild) << checker->Problem();
    // An offer is not the end of the work: the checker stays busy until the installer has arrived,
    // and reports itself free further down.
    EXPECT_TRUE(checker->IsBusy());
    const UpdateList offer = checker->Offer();
    EXPECT_EQ(offer.Version, "1.4");
    EXPECT_EQ(offer.IncrementalSize, "1 MB");
    // One entry from section 97 and one from 96, in the order of the list.
    EXPECT_EQ(offer.WhatsNew, (std::vector<std::string>{"Faster", "Smaller"}));
    EXPECT_TRUE(store_.Settings.LastCheck().has_value());

    ClearEvents();
    // False asks for the incremental installer; the request counts below prove that the full one
    // was not fetched.
    checker->DownloadInstaller(false);
    ASSERT_TRUE(WaitFor({UpdateEvent::InstallerArrived, UpdateEvent::DownloadFailed}));
    ASSERT_EQ(LastEvent(), UpdateEvent::InstallerArrived) << checker->Problem();
    EXPECT_EQ(server_->RequestCount("/files/torvik95to97upg.exe"), 1u);
    EXPECT_EQ(server_->RequestCount("/files/torvik97.exe"), 0u);
    EXPECT_EQ(checker->InstallerPath(), UpdateFile("torvik95to97upg.exe"));
    // access() gives 0 when this user may execute the file, which is expected only after the
    // digest has matched.
    EXPECT_EQ(::access(checker->InstallerPath().c_str(), X_OK), 0);
    EXPECT_FALSE(checker->IsBusy());

    // "No" to the install question: the next start finds it.
    checker->RememberInstaller();
    EXPECT_EQ(store_.Settings.UpdateFile(), UpdateFile("torvik95to97upg.exe"));
    // Taking the remembered installer also clears the setting, so it is not found a second time.
    EXPECT_TRUE(checker->TakePendingInstaller(true));
    EXPECT_EQ(store_.Settings.UpdateFile(), "");
}

TEST_F(UpdateCheckerTest, AListWithABadSignatureIsDroppedAndNothingIsFetchedAfterIt) {
    const std::string list = ListText(test::Sha256Hex(kInstaller), test::Sha256Hex(kIncremental));
    // A second key pair: the signature is well formed and fits the list, but not the public key
    // that MakeChecker stores.
    test::UpdateSigningKey stranger;
    Serve(*server_, list, stranger.Sign(list));
    auto checker = MakeChecker(server_->TlsUrl("/up/"));
    checker->CheckForUpdates();
    ASSERT_TRUE(WaitFor({UpdateEvent::NewerBuild, UpdateEvent::DownloadFailed}));
    EXPECT_EQ(LastEvent(), UpdateEvent::DownloadFailed);
    EXPECT_NE(checker->Problem().find("signed"), std::string::npos) << checker->Problem();
    EXPECT_FALSE(std::filesystem::exists(UpdateFile("proupd.lst")));
    EXPECT_FALSE(store_.Settings.LastCheck().has_value());
    EXPECT_FALSE(checker->IsBusy());
}

TEST_F(UpdateCheckerTest, AnInstallerWithAnotherDigestIsDeletedAndSaysWhy) {
    // The list is signed properly and accepted, so the digests are the only thing wrong and the
    // failure has to come in the download phase.
    ServeSigned(ListText(test::Sha256Hex("something else"), test::Sha256Hex("other")));
    auto checker = MakeChecker(server_->TlsUrl("/up/"));
    checker->CheckForUpdates();
    ASSERT_TRUE(WaitFor({UpdateEvent::NewerBuild, UpdateEvent::DownloadFailed}));
    ASSERT_EQ(LastEvent(), UpdateEvent::NewerBuild) << checker->Problem();
    ClearEvents();
    // True asks for the full installer, whose text does not hash to the digest of "something
    // else".
    checker->DownloadInstaller(true);
    ASSERT_TRUE(WaitFor({UpdateEvent::InstallerArrived, UpdateEvent::DownloadFailed}));
    EXPECT_EQ(LastEvent(), UpdateEvent::DownloadFailed);
    EXPECT_NE(checker->Problem().find("deleted"), std::string::npos) << checker->Problem();
    EXPECT_FALSE(std::filesystem::exists(UpdateFile("torvik97.exe")));
    // With an empty path there is no installer left to run or remember.
    EXPECT_TRUE(checker->InstallerPath().empty());
}

TEST_F(UpdateCheckerTest, AServerWithAnUntrustedCertificateGivesNothing) {
    TestHttpServer untrusted(
        TestHttpServer::Options{.Tls = true, .Certificate = test::TestCertKind::UnknownCa});
    // The list carries a valid signature from the right key, which leaves the certificate as the
    // only reason to refuse it.
    const std::string list = "[97]\nVersion=1.4\n";
    Serve(untrusted, list, key_.Sign(list));
    auto checker = MakeChecker(untrusted.TlsUrl("/up/"));
    checker->CheckForUpdates();
    ASSERT_TRUE(WaitFor({UpdateEvent::NewerBuild, UpdateEvent::DownloadFailed}));
    EXPECT_EQ(LastEvent(), UpdateEvent::DownloadFailed);
    EXPECT_FALSE(std::filesystem::exists(UpdateFile("proupd.lst")));
}

TEST_F(UpdateCheckerTest, AListWithoutANewerBuildSaysSoAndLeavesTheLastCheckAlone) {
    // Here section 95 comes before 97, the other way round from ListText, and the expected answer
    // is that there is nothing newer.
    ServeSigned("[95]\nVersion=1.2\n[97]\nVersion=1.4\n");
    auto checker = MakeChecker(server_->TlsUrl("/up/"));
    checker->CheckForUpdates();
    // NewerBuild is among the awaited events so that a wrong offer fails at once and not after 30
    // seconds.
    ASSERT_TRUE(
        WaitFor({UpdateEvent::NoNewerBuild, UpdateEvent::NewerBuild, UpdateEvent::DownloadFailed}));
    EXPECT_EQ(LastEvent(), UpdateEvent::NoNewerBuild) << checker->Problem();
    // Only a check that ends in an offer records its time; this one and the one with the bad
    // signature leave it unset.
    EXPECT_FALSE(store_.Settings.LastCheck().has_value());
    EXPECT_FALSE(checker->IsBusy());
}

TEST(UpdateInstallKindTest, AProgramInTheSystemsPrefixLeavesUpdatesToThePackageManager) {
    EXPECT_EQ(InstallKindOf("/usr/bin"), InstallKind::System);
    EXPECT_EQ(InstallKindOf("/usr/lib/torvik"), InstallKind::System);
    // A fresh scratch folder stands for a program outside the system's prefix, in contrast to the
    // two folders under /usr.
    test::TempFolder own("torvik-prefix");
    EXPECT_EQ(InstallKindOf(own.Path()), InstallKind::OwnFolder);
}

} // namespace
} // namespace torvik
