// Collecting a selection of the explorer into downloads: a folder tree of a real server becomes
// one download per file at its place below the chosen folder, and they complete; names of a
// hostile listing never place a file outside that folder; the walk keeps its bounds.

#include "ExplorerTestSupport.h"
#include "explorer/SelectionCollector.h"
#include "manager/CreateDownloadsModel.h"
#include "manager/GroupList.h"
#include "support/ManagerTestbed.h"
#include "support/TestFtpServer.h"
#include "support/VsftpdServer.h"

#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>

namespace torvik::test {
namespace {

// Returns the whole file as bytes, or an empty string when it cannot be opened. A test can
// therefore poll a path before the download has created it.
std::string ReadFile(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

// Joins the explorer, the collector and the model for new downloads to a manager testbed. Collect
// takes a selection as far as accepted templates. A test then either hands these to the manager or
// only looks at the file names they got.
class CollectionTest : public ::testing::Test {
  protected:
    CollectionTest() {
        // An assertion that returns cannot be used in a constructor, so a failure is recorded here
        // and the test goes on.
        EXPECT_TRUE(groups_.Open().Ok);
        // The services hold plain pointers to the fixture's members and own nothing, so they are
        // valid only as long as the fixture lives.
        services_.Context = &bed_.manager->Context();
        services_.Groups = &groups_;
        services_.Sites = &bed_.sites;
        services_.Histories = &histories_;
        services_.Settings = &bed_.store.Settings;
        services_.Language = &EnglishTexts();
    }

    // Lists base, selects the entries named, collects and accepts them into folder.
    std::vector<EntryTemplate> Collect(SiteExplorer& explorer, const std::string& base,
                                       const std::vector<std::string>& names,
                                       const std::string& folder, CollectResult& result,
                                       CollectLimits limits = {}) {
        EXPECT_TRUE(GoAndWait(explorer, base));
        EXPECT_EQ(explorer.ResultCode(), InternetResult::Ok);
        std::vector<ListEntry> selection;
        for (size_t i = 0; i < explorer.EntryCount(); ++i) {
            // The entry is copied out of the listing, because the collector moves the same
            // explorer through other folders afterwards.
            const ListEntry entry = *explorer.EntryAt(i);
            if (std::find(names.begin(), names.end(), entry.Name) != names.end())
                selection.push_back(entry);
        }
        // Catches a name that the listing does not contain; otherwise the test would go on with a
        // smaller selection.
        EXPECT_EQ(selection.size(), names.size());
        SelectionCollector collector(explorer, limits);
        // The callback never asks to cancel, so a walk ends only when it is done or meets its
        // limits.
        result = collector.Collect(selection, [] { return false; });
        CreateDownloadsModel model(services_, explorer.CurrentUrl(), result.Tree, LocalNow());
        model.Choices().SetFolder(folder);
        // Nothing starts on acceptance. A test that wants the files sets StartFlag itself before
        // it adds the templates.
        model.Choices().SetMode(StartMode::Manually);
        EXPECT_FALSE(model.Accept().has_value());
        return model.TakeChosen();
    }

    // Must stay ahead of groups_, which is built from the testbed's settings and work folder.
    ManagerTestbed bed_{100};
    GroupList groups_{bed_.store.Settings, bed_.work / "groups"};
    HistoryLists histories_;
    NewDownloadServices services_;
};

TEST_F(CollectionTest, AFolderTreeOfVsftpdIsQueuedWithItsSubFoldersAndCompletes) {
    if (!VsftpdServer::IsAvailable())
        GTEST_SKIP() << "vsftpd is not installed";
    VsftpdServer server;
    ASSERT_TRUE(server.Start()) << server.Error();
    ASSERT_TRUE(server.WriteFile("tree/a.txt", "alpha"));
    ASSERT_TRUE(server.WriteFile("tree/sub dir/b.txt", "bravo"));
    ASSERT_TRUE(server.WriteFile("tree/sub dir/deeper/c.txt", "charlie"));
    // The empty folder yields no download: the tree still counts three files.
    ASSERT_TRUE(server.MakeFolder("tree/empty"));
    ASSERT_TRUE(server.WriteFile("other.txt", "not selected"));
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";

    SiteExplorer explorer(TestExplorerConfig(), &bed_.sites);
    CollectResult result;
    const std::string folder = bed_.work / "out";
    std::vector<EntryTemplate> chosen = Collect(explorer, base, {"tree"}, folder, result);
    EXPECT_EQ(result.Files, 3u);
    EXPECT_FALSE(result.LimitReached);
    ASSERT_EQ(chosen.size(), 3u);
    for (EntryTemplate& t : chosen) {
        DownloadOptions options = t.DownloadObject->GetOptions();
        options.RetriesTime = 200;
        t.DownloadObject->SetOptions(options);
        t.StartFlag = 1;
    }
    const std::vector<uint32_t> ids = bed_.manager->AddDownloads(std::move(chosen), std::nullopt);
    ASSERT_EQ(ids.size(), 3u);
    const std::map<std::string, std::string> expected = {
        {folder + "/tree/a.txt", "alpha"},
        {folder + "/tree/sub dir/b.txt", "bravo"},
        {folder + "/tree/sub dir/deeper/c.txt", "charlie"},
    };
    // Compares contents, not download states. A missing or partly written file differs from the
    // expected text, so the wait ends only when all three are whole and in place.
    ASSERT_TRUE(bed_.WaitFor([&] {
        for (const auto& [path, content] : expected)
            if (ReadFile(path) != content)
                return false;
        return true;
    })) << "the downloads did not complete";
    EXPECT_FALSE(std::filesystem::exists(folder + "/other.txt"));
    // The explorer is back where the selection was made.
    ASSERT_TRUE(GoAndWait(explorer, base));
    EXPECT_EQ(explorer.CurrentUrl(), base);
}

TEST_F(CollectionTest, HostileNamesNeverPlaceAFileOutsideTheChosenFolder) {
    TestFtpServer server;
    ASSERT_TRUE(server.Start());
    server.SetFeatures(""); // no MLSD: the LIST text below is what the server lists
    // The folder has to exist for the explorer to enter it, while its contents come only from the
    // listing text set below.
    server.AddFolder("/pub/evil");
    server.SetListing("/pub", "drwxr-xr-x 2 ftp ftp 4096 Mar 04 2021 evil\r\n");
    server.SetListing("/pub/evil", "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 ../../x\r\n"
                                   "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 /etc/x\r\n"
                                   "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 a\\b\r\n"
                                   "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 ctl\x01name\r\n"
                                   "drwxr-xr-x 2 ftp ftp 4096 Mar 04 2021 ..\r\n");
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/pub/";
    SiteExplorer explorer(TestExplorerConfig(), nullptr);
    CollectResult result;
    const std::string folder = bed_.work / "chosen";
    const std::vector<EntryTemplate> chosen = Collect(explorer, base, {"evil"}, folder, result);
    // weakly_canonical resolves every ".." even where the path does not exist. That is needed here
    // because nothing is downloaded.
    const std::filesystem::path root = std::filesystem::weakly_canonical(folder);
    // The listing has four files and a ".." folder. At least three must remain, so the test cannot
    // pass by dropping every hostile name.
    EXPECT_GE(chosen.size(), 3u);
    for (const EntryTemplate& t : chosen) {
        const std::string name = t.DownloadObject->GetOptions().FileName;
        SCOPED_TRACE(name);
        const std::filesystem::path path = std::filesystem::weakly_canonical(name);
        const std::string relative = path.lexically_relative(root).string();
        // A path outside the chosen folder would come out relative as "../" and so on, and fail
        // this prefix.
        EXPECT_EQ(relative.rfind("evil/", 0), 0u);
        // Just the slash after "evil" is allowed: a name such as "../../x" has to become a single
        // name directly in that folder.
        EXPECT_EQ(std::count(relative.begin(), relative.end(), '/'), 1);
        // 5 is the length of "evil/", so the rest is the bare file name.
        const std::string leaf = relative.substr(5);
        EXPECT_NE(leaf, "..");
        EXPECT_NE(leaf, ".");
        EXPECT_FALSE(leaf.empty());
        // The name with the byte 0x01 must have lost it. The cast matters where char is signed:
        // bytes above 0x7F would be negative and fail the comparison.
        for (const char c : relative)
            EXPECT_GE(static_cast<unsigned char>(c), 0x20);
    }
}

TEST_F(CollectionTest, TheWalkKeepsItsDepthAndNodeBounds) {
    TestFtpServer server;
    ASSERT_TRUE(server.Start());
    // A folder that lists itself as its own child, for ever deeper.
    server.AddFolder("/loop");
    std::string path = "/loop";
    // Builds six nested folders with one file in each, from /loop/d/f.txt downwards. That is
    // deeper than the limit of 3 in the first walk.
    for (int i = 0; i < 6; ++i) {
        path += "/d";
        server.AddFile(path + "/f.txt", "f");
    }
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
    SiteExplorer explorer(TestExplorerConfig(), nullptr);
    CollectResult result;
    const std::vector<EntryTemplate> chosen =
        Collect(explorer, base, {"loop"}, bed_.work / "bounded", result, {3, 1000});
    EXPECT_TRUE(result.LimitReached);
    EXPECT_EQ(result.Files, 2u); // /loop/d/f.txt and /loop/d/d/f.txt; deeper is cut
    // The depth limit of 16 is beyond the six levels that exist, so here only the limit of 4 nodes
    // can stop the walk.
    CollectResult capped;
    const std::vector<EntryTemplate> few =
        Collect(explorer, base, {"loop"}, bed_.work / "capped", capped, {16, 4});
    EXPECT_TRUE(capped.LimitReached);
    EXPECT_LE(capped.Files, 4u);
}

} // namespace
} // namespace torvik::test
