#include "connectivity/SiteManager.h"

#include "common/AtomicFile.h"
#include "common/SavedString.h"
#include "support/TestSettingsStore.h"

#include <atomic>
#include <gtest/gtest.h>
#include <latch>
#include <thread>
#include <vector>

namespace torvik {
namespace {

using test::TempFolder;

std::string Le32(uint32_t v) {
    std::string out(4, '\0');
    for (int i = 0; i < 4; ++i)
        out[static_cast<size_t>(i)] = static_cast<char>((v >> (8 * i)) & 0xFF);
    return out;
}
std::string Str(const std::string& text) {
    return Le32(static_cast<uint32_t>(text.size())) + text;
}
const std::string kNone = Le32(0xFFFFFFFFu);

// The 32-byte record of a site as older versions wrote it, with junk in the string places.
std::string Record(uint32_t maxConnections, uint32_t connections, uint32_t ftpPassive) {
    return Le32(0x00A1B2C3) + Le32(0x00D4E5F6) + Le32(0x00123456) + Le32(maxConnections) +
           Le32(connections) + Le32(0x00ABCDEF) + Le32(ftpPassive) + Le32(0);
}

std::string ReadBytes(const std::string& path) {
    const FileReadResult read = ReadWholeFile(path);
    return read.Ok ? read.Data : std::string();
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    ASSERT_TRUE(WriteFileAtomically(path, bytes).Ok);
}

SiteRecord MakeSite(std::string name, uint32_t maxConnections = kNoLimit) {
    SiteRecord site;
    site.Name = std::move(name);
    site.MaxConnections = maxConnections;
    return site;
}

SiteConnectionCount Count(uint64_t owner, std::string host, uint32_t connections) {
    SiteConnectionCount count;
    count.Owner = owner;
    count.Host = std::move(host);
    count.Connections = connections;
    return count;
}

class SitesTest : public ::testing::Test {
  protected:
    TempFolder folder_;
    std::shared_ptr<SecretProtector> protector_ = test::MakeTestProtector(folder_.Path());
    std::string path_ = folder_ / "sites.sav";
};

TEST(SameHost, DropsALeadingWwwAndIgnoresCase) {
    const struct {
        const char* A;
        const char* B;
        bool Same;
    } cases[] = {
        {"www.example.com", "EXAMPLE.COM", true},
        {"WWW.Example.com", "www.example.COM", true},
        {"example.com", "example.com", true},
        {"www2.example.com", "example.com", false},
        {"www2.example.com", "www.example.com", false},
        {"wwwexample.com", "example.com", false},
        {"ftp.example.com", "example.com", false},
        {"", "", false},
        {"example.com", "", false},
    };
    for (const auto& c : cases) {
        EXPECT_EQ(SameHost(c.A, c.B), c.Same) << c.A << " / " << c.B;
        EXPECT_EQ(SameHost(c.B, c.A), c.Same) << c.B << " / " << c.A;
    }
}

TEST_F(SitesTest, FindsTheFirstSiteThatIsTheSameHost) {
    SiteManager sites(path_, *protector_);
    sites.AddSite(MakeSite("mirror.example.org"));
    sites.AddSite(MakeSite("www.example.org"));
    sites.AddSite(MakeSite("EXAMPLE.org"));
    EXPECT_EQ(sites.FindSiteIndex("example.org"), 1);
    EXPECT_EQ(sites.FindSite("WWW.MIRROR.example.org")->Name, "mirror.example.org");
    EXPECT_EQ(sites.FindSiteIndex("www2.example.org"), -1);
    EXPECT_FALSE(sites.FindSite("").has_value());
}

TEST_F(SitesTest, WritesTheExactLayoutAndLeavesTemporarySitesOut) {
    SiteManager sites(path_, *protector_);
    SiteRecord ftp = MakeSite("ftp.example.org", 2);
    ftp.UserName = "anna";
    ftp.DefaultGroup = "Music";
    ftp.FtpPassive = 1;
    sites.AddSite(ftp);
    SiteRecord temporary = MakeSite("cdn.example.net");
    temporary.Temporary = 1;
    sites.AddSite(temporary);
    sites.AddSite(MakeSite("www.files.test"));
    // Connections are written as they are counted now; readers start from 0.
    sites.RecountConnections({Count(1, "ftp.example.org", 1)});

    const SitesSaveResult saved = sites.SaveSites();
    ASSERT_TRUE(saved.Ok);
    const std::string zeros(12, '\0');
    const std::string expected = Le32(2) + zeros + Le32(2) + Le32(1) + Le32(0) + Le32(1) + Le32(0) +
                                 Str("Music") + Str("ftp.example.org") + kNone + Str("anna") +
                                 zeros + Le32(0xFFFFFFFFu) + Le32(0) + Le32(0) + Le32(0) + Le32(0) +
                                 kNone + Str("www.files.test") + kNone + kNone;
    EXPECT_EQ(ReadBytes(path_), expected);

    SiteManager reloaded(path_, *protector_);
    ASSERT_TRUE(reloaded.LoadSites().Ok);
    ASSERT_EQ(reloaded.Count(), 2u);
    ftp.Connections = 0;
    EXPECT_EQ(*reloaded.At(0), ftp);
    EXPECT_EQ(*reloaded.At(1), MakeSite("www.files.test"));
    EXPECT_EQ(reloaded.TemporaryCount(), 0u);
}

TEST_F(SitesTest, ReadsAnOlderFileIgnoringItsStringPlacesAndCounts) {
    WriteBytes(path_, Le32(1) + Record(3, 7, 1) + Str("Video") + Str("www.old.example") +
                          Str("plain-secret") + Str("bob"));
    SiteManager sites(path_, *protector_);
    const SitesLoadResult loaded = sites.LoadSites();
    ASSERT_TRUE(loaded.Ok);
    EXPECT_EQ(loaded.MessageNumber, 0);
    SiteRecord expected = MakeSite("www.old.example", 3);
    expected.UserName = "bob";
    expected.Password = "plain-secret";
    expected.DefaultGroup = "Video";
    expected.FtpPassive = 1;
    ASSERT_EQ(sites.Count(), 1u);
    EXPECT_EQ(*sites.At(0), expected);

    // A plain password from an older file is saved protected from now on.
    ASSERT_TRUE(sites.SaveSites().Ok);
    const std::string bytes = ReadBytes(path_);
    EXPECT_EQ(bytes.find("plain-secret"), std::string::npos);
    EXPECT_NE(bytes.find(kProtectedMarker), std::string::npos);
    SiteManager reloaded(path_, *protector_);
    ASSERT_TRUE(reloaded.LoadSites().Ok);
    EXPECT_EQ(reloaded.At(0)->Password, "plain-secret");
}

TEST_F(SitesTest, NeverWritesAPasswordInClearText) {
    SiteManager sites(path_, *protector_);
    SiteRecord site = MakeSite("secure.example.com");
    site.UserName = "carol";
    site.Password = "Tr0ub4dor&3";
    sites.AddSite(site);
    ASSERT_TRUE(sites.SaveSites().Ok);
    const std::string bytes = ReadBytes(path_);
    EXPECT_EQ(bytes.find("Tr0ub4dor&3"), std::string::npos);

    // The password's string sits between the name and the user name, in the protected form.
    const std::string name = Str("secure.example.com");
    const size_t afterName = bytes.find(name) + name.size();
    ByteReader in(std::string_view(bytes).substr(afterName));
    std::optional<std::string> password;
    ASSERT_TRUE(ReadSavedString(in, password));
    ASSERT_TRUE(password.has_value());
    EXPECT_TRUE(IsProtectedText(*password));

    SiteManager reloaded(path_, *protector_);
    ASSERT_TRUE(reloaded.LoadSites().Ok);
    EXPECT_EQ(*reloaded.At(0), site);
}

// A protector whose key cannot be had.
class KeylessProtector final : public SecretProtector {
  public:
    ProtectResult Protect(std::string_view) override { return {false, {}, "no key"}; }
    UnprotectResult Unprotect(std::string_view stored) override {
        if (IsProtectedText(stored))
            return {UnprotectStatus::Failed, {}, "no key"};
        return {UnprotectStatus::Plain, std::string(stored), {}};
    }
};

TEST_F(SitesTest, LeavesOutAPasswordThatCannotBeProtectedAndReadsAnUnreadableOneAsNone) {
    KeylessProtector keyless;
    {
        SiteManager sites(path_, keyless);
        SiteRecord site = MakeSite("a.example");
        site.UserName = "dave";
        site.Password = "hunter2";
        sites.AddSite(site);
        const SitesSaveResult saved = sites.SaveSites();
        ASSERT_TRUE(saved.Ok);
        EXPECT_EQ(saved.PasswordsLeftOut, 1u);
        EXPECT_EQ(saved.Problem, "no key");
        EXPECT_EQ(ReadBytes(path_).find("hunter2"), std::string::npos);
    }
    // Written under a key this protector does not have.
    {
        SiteManager sites(path_, *protector_);
        SiteRecord site = MakeSite("a.example");
        site.Password = "hunter2";
        sites.AddSite(site);
        ASSERT_TRUE(sites.SaveSites().Ok);
    }
    SiteManager sites(path_, keyless);
    const SitesLoadResult loaded = sites.LoadSites();
    ASSERT_TRUE(loaded.Ok);
    EXPECT_EQ(loaded.PasswordsUnreadable, 1u);
    EXPECT_FALSE(sites.At(0)->Password.has_value());
}

TEST_F(SitesTest, KeepsWhatADamagedFileHeldBeforeTheDamageAndACopyOfIt) {
    const std::string first = Record(kNoLimit, 0, 0) + kNone + Str("first.example") + kNone + kNone;
    const std::string second =
        Record(4, 0, 1) + Str("Software") + Str("second.example") + kNone + Str("eve");
    const struct {
        const char* Description;
        std::string Bytes;
        size_t Kept;
    } cases[] = {
        {"cut inside the second record", Le32(2) + first + second.substr(0, 20), 1},
        {"cut inside the second name", Le32(2) + first + second.substr(0, 50), 1},
        {"impossible string length",
         Le32(2) + first + Record(1, 0, 0) + Le32(100001) + std::string(100001, 'x'), 1},
        {"count larger than the sites", Le32(3) + first + second, 2},
        {"no count at all", std::string("\x01\x00", 2), 0},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        WriteBytes(path_, c.Bytes);
        std::filesystem::remove(path_ + ".damaged");
        SiteManager sites(path_, *protector_);
        sites.AddSite(MakeSite("replaced.example"));

        const SitesLoadResult loaded = sites.LoadSites();
        EXPECT_FALSE(loaded.Ok);
        EXPECT_TRUE(loaded.Damaged);
        EXPECT_EQ(loaded.MessageNumber, kSitesLoadFailedMessage);
        EXPECT_EQ(loaded.SitesRead, c.Kept);
        EXPECT_EQ(loaded.DamagedCopy, path_ + ".damaged");
        EXPECT_NE(loaded.Problem.find(path_ + ".damaged"), std::string::npos) << loaded.Problem;
        ASSERT_EQ(sites.Count(), c.Kept);
        if (c.Kept > 0) {
            EXPECT_EQ(sites.At(0)->Name, "first.example");
        }

        // The next save keeps the damaged file aside first, once.
        const SitesSaveResult saved = sites.SaveSites();
        ASSERT_TRUE(saved.Ok);
        EXPECT_TRUE(saved.DamagedCopyKept);
        EXPECT_EQ(ReadBytes(path_ + ".damaged"), c.Bytes);
        EXPECT_FALSE(sites.SaveSites().DamagedCopyKept);
        SiteManager reloaded(path_, *protector_);
        EXPECT_TRUE(reloaded.LoadSites().Ok);
        EXPECT_EQ(reloaded.Count(), c.Kept);
    }
}

TEST_F(SitesTest, AMissingFileLoadsAsNothingAndAnUnreadableOneIsReported) {
    SiteManager sites(path_, *protector_);
    sites.AddSite(MakeSite("kept.example"));
    const SitesLoadResult missing = sites.LoadSites();
    EXPECT_TRUE(missing.Ok);
    EXPECT_EQ(missing.MessageNumber, 0);
    EXPECT_EQ(sites.Count(), 1u);

    std::filesystem::create_directory(path_); // a folder where the file should be
    const SitesLoadResult unreadable = sites.LoadSites();
    EXPECT_FALSE(unreadable.Ok);
    EXPECT_EQ(unreadable.MessageNumber, kSitesLoadFailedMessage);
    EXPECT_EQ(sites.Count(), 1u);
    const SitesSaveResult saved = sites.SaveSites();
    EXPECT_FALSE(saved.Ok);
    EXPECT_EQ(saved.MessageNumber, kSitesSaveFailedMessage);
}

TEST_F(SitesTest, RecountAddsTemporarySitesThatAreNeverSaved) {
    SiteManager sites(path_, *protector_);
    sites.AddSite(MakeSite("www.known.example", 4));
    std::vector<std::pair<SiteNotice, std::string>> notices;
    sites.SetNotifier([&](SiteNotice notice, const SiteRecord& site) {
        notices.emplace_back(notice, site.Name);
    });

    SiteConnectionCount first = Count(1, "new.example", 2);
    first.UserName = "first";
    SiteConnectionCount last = Count(2, "NEW.example", 1);
    last.UserName = "last";
    last.Password = "pw";
    last.FtpPassive = 1;
    sites.RecountConnections({first, Count(3, "known.example", 3), last});

    ASSERT_EQ(sites.Count(), 2u);
    EXPECT_EQ(sites.At(0)->Connections, 3u);
    const SiteRecord made = *sites.At(1);
    EXPECT_EQ(made.Name, "NEW.example"); // made for the last download of its host
    EXPECT_EQ(made.UserName, "last");
    EXPECT_EQ(made.Password, "pw");
    EXPECT_EQ(made.DefaultGroup, std::nullopt); // only the user gives a site a group
    EXPECT_EQ(made.FtpPassive, 1u);
    EXPECT_EQ(made.MaxConnections, kNoLimit);
    EXPECT_EQ(made.Connections, 3u);
    EXPECT_EQ(made.Temporary, 1u);
    EXPECT_EQ(sites.TemporaryCount(), 1u);
    const std::vector<std::pair<SiteNotice, std::string>> expected = {
        {SiteNotice::Added, "NEW.example"},
        {SiteNotice::Changed, "www.known.example"},
        {SiteNotice::Changed, "NEW.example"}};
    EXPECT_EQ(notices, expected);

    ASSERT_TRUE(sites.SaveSites().Ok);
    EXPECT_EQ(ReadBytes(path_).substr(0, 4), Le32(1));
    EXPECT_EQ(ReadBytes(path_).find("NEW.example"), std::string::npos);

    // Marked as not temporary, it is part of the next save.
    ASSERT_TRUE(sites.SetTemporary("new.example", false));
    ASSERT_TRUE(sites.SaveSites().Ok);
    SiteManager reloaded(path_, *protector_);
    ASSERT_TRUE(reloaded.LoadSites().Ok);
    ASSERT_EQ(reloaded.Count(), 2u);
    EXPECT_EQ(reloaded.At(1)->Name, "NEW.example");
    EXPECT_EQ(reloaded.At(1)->Connections, 0u);

    // A deleted site that a download still uses comes back as temporary at the next recount.
    ASSERT_TRUE(reloaded.DeleteSite("www.known.example"));
    reloaded.RecountConnections({Count(3, "known.example", 1)});
    EXPECT_EQ(reloaded.FindSite("known.example")->Temporary, 1u);
}

TEST_F(SitesTest, ASiteLimitedToTwoConnectionsRefusesTheThirdUnderConcurrentCallers) {
    SiteManager sites(path_, *protector_);
    sites.AddSite(MakeSite("mirror.example.org", 2));
    const TrafficUsageMode open{kNoLimit, kNoLimit, kNoLimit};
    constexpr int kCallers = 16;
    std::vector<SiteConnectionCount> counts;
    for (int i = 0; i < kCallers; ++i)
        counts.push_back(Count(static_cast<uint64_t>(i + 1),
                               i % 2 ? "WWW.mirror.example.org" : "mirror.example.org", 0));

    for (int round = 0; round < 20; ++round) {
        for (int i = 0; i < kCallers; ++i)
            sites.ReleaseConnectionGrant(static_cast<uint64_t>(i + 1));
        std::atomic<int> allowed{0}, serverLimit{0};
        std::latch start(kCallers);
        std::vector<std::thread> callers;
        for (int i = 0; i < kCallers; ++i) {
            callers.emplace_back([&, i] {
                start.arrive_and_wait();
                const ConnectionVerdict verdict =
                    sites.RecountAndCheck(counts, static_cast<uint64_t>(i + 1),
                                          counts[static_cast<size_t>(i)].Host, open);
                (verdict == ConnectionVerdict::Allowed ? allowed : serverLimit)++;
            });
        }
        for (std::thread& caller : callers)
            caller.join();
        ASSERT_EQ(allowed.load(), 2) << "round " << round;
        ASSERT_EQ(serverLimit.load(), kCallers - 2) << "round " << round;
    }
}

TEST_F(SitesTest, AnAllowedConnectionStaysCountedUntilItIsOpenOrReleased) {
    SiteManager sites(path_, *protector_);
    sites.AddSite(MakeSite("mirror.example.org", 2));
    const TrafficUsageMode open{kNoLimit, kNoLimit, kNoLimit};
    std::vector<SiteConnectionCount> counts = {Count(1, "mirror.example.org", 0),
                                               Count(2, "mirror.example.org", 0),
                                               Count(3, "mirror.example.org", 0)};
    EXPECT_EQ(sites.RecountAndCheck(counts, 1, "mirror.example.org", open),
              ConnectionVerdict::Allowed);
    EXPECT_EQ(sites.RecountAndCheck(counts, 2, "mirror.example.org", open),
              ConnectionVerdict::Allowed);
    // Neither is open yet, but both count.
    EXPECT_EQ(sites.RecountAndCheck(counts, 3, "mirror.example.org", open),
              ConnectionVerdict::ServerLimit);
    // The first one is open now: counted once, not twice.
    counts[0].Connections = 1;
    sites.RecountConnections(counts);
    EXPECT_EQ(sites.FindSite("mirror.example.org")->Connections, 1u);
    EXPECT_EQ(sites.RecountAndCheck(counts, 3, "mirror.example.org", open),
              ConnectionVerdict::ServerLimit);
    // The second download gave up its attempt: its place is free.
    sites.ReleaseConnectionGrant(2);
    EXPECT_EQ(sites.RecountAndCheck(counts, 3, "mirror.example.org", open),
              ConnectionVerdict::Allowed);
}

TEST_F(SitesTest, ChecksTheModesLimitsPerServerAndInAll) {
    const struct {
        const char* Description;
        TrafficUsageMode Mode;
        uint32_t SiteLimit;
        std::vector<SiteConnectionCount> Counts;
        std::string Host;
        ConnectionVerdict Verdict;
    } cases[] = {
        {"below every limit",
         {10, 3, kNoLimit},
         3,
         {Count(1, "a.example", 2)},
         "a.example",
         ConnectionVerdict::Allowed},
        {"the site's own limit",
         {10, 5, kNoLimit},
         2,
         {Count(1, "a.example", 2)},
         "a.example",
         ConnectionVerdict::ServerLimit},
        {"the mode's limit per server",
         {10, 2, kNoLimit},
         kNoLimit,
         {Count(1, "a.example", 2)},
         "a.example",
         ConnectionVerdict::ServerLimit},
        {"the mode's limit in all",
         {3, 5, kNoLimit},
         kNoLimit,
         {Count(1, "a.example", 1), Count(2, "b.example", 2)},
         "a.example",
         ConnectionVerdict::TotalLimit},
        {"a host without a site has no limit of its own",
         {10, 1, kNoLimit},
         1,
         {Count(1, "a.example", 5)},
         "unlisted.example",
         ConnectionVerdict::Allowed},
        {"but the limit in all still holds",
         {5, 1, kNoLimit},
         kNoLimit,
         {Count(1, "a.example", 5)},
         "unlisted.example",
         ConnectionVerdict::TotalLimit},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        SiteManager sites(path_, *protector_);
        sites.AddSite(MakeSite("a.example", c.SiteLimit));
        EXPECT_EQ(sites.RecountAndCheck(c.Counts, 99, c.Host, c.Mode), c.Verdict);
    }
}

TEST_F(SitesTest, EditsRenamesAndDeletesSitesByTheirHost) {
    SiteManager sites(path_, *protector_);
    SiteRecord video = MakeSite("video.example");
    video.DefaultGroup = "Video";
    sites.AddSite(video);
    sites.AddSite(MakeSite("other.example"));

    SiteRecord renamed = MakeSite("www.OTHER.example");
    EXPECT_FALSE(sites.UpdateSite("video.example", renamed)); // another site's host
    renamed.Name = "clips.example";
    renamed.DefaultGroup = "Video";
    EXPECT_TRUE(sites.UpdateSite("www.video.example", renamed));
    EXPECT_EQ(sites.At(0)->Name, "clips.example");

    sites.RenameDefaultGroup("video", "Films");
    EXPECT_EQ(sites.At(0)->DefaultGroup, "Films");

    EXPECT_TRUE(sites.DeleteSite("CLIPS.example"));
    EXPECT_FALSE(sites.DeleteSite("clips.example"));
    EXPECT_EQ(sites.Count(), 1u);
}

} // namespace
} // namespace torvik
