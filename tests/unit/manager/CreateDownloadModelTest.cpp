// The "Create download" and "Create downloads" dialogs without windows: what they show, how they
// follow the URL, what they refuse and what they hand to the manager.

#include "manager/CreateDownloadModel.h"

#include "manager/CreateDownloadsModel.h"
#include "net/Url.h"
#include "support/ManagerTestbed.h"

#include <gtest/gtest.h>

namespace torvik::test {
namespace {

FileTime At(int year, int month, int day, int hour, int minute, int second, int ms = 0) {
    LocalFields f;
    f.Year = year;
    f.Month = month;
    f.Day = day;
    f.Hour = hour;
    f.Minute = minute;
    f.Second = second;
    f.Milliseconds = ms;
    return FromLocalFields(f);
}

class CreateDownloadTest : public ::testing::Test {
  protected:
    CreateDownloadTest() {
        bed_.manager->SetEnabled(false); // nothing starts by itself here
        EXPECT_TRUE(groups_.Open().Ok);
        services_.Context = &bed_.manager->Context();
        services_.Groups = &groups_;
        services_.Sites = &bed_.sites;
        services_.Histories = &histories_;
        services_.Settings = &bed_.store.Settings;
        services_.Language = &EnglishTexts();
    }

    std::unique_ptr<CreateDownloadModel> Open(const std::string& url, bool fromMonitor = false,
                                              const std::string& clipboard = {}) {
        return std::make_unique<CreateDownloadModel>(services_, url, fromMonitor, clipboard,
                                                     At(2026, 5, 4, 10, 20, 5));
    }

    int GroupIndex(const std::string& name) const {
        for (size_t i = 0; i < groups_.Count(); ++i)
            if (groups_.NameAt(i) == name)
                return static_cast<int>(i);
        return -1;
    }
    std::string SelectedName(const CreateDownloadModel& model) const {
        return model.Choices().SelectedGroupName();
    }

    void AddSite(const std::string& host, std::optional<std::string> user,
                 std::optional<std::string> password, std::optional<std::string> group) {
        SiteRecord site;
        site.Name = host;
        site.UserName = std::move(user);
        site.Password = std::move(password);
        site.DefaultGroup = std::move(group);
        bed_.sites.AddSite(site);
    }

    ManagerTestbed bed_;
    GroupList groups_{bed_.store.Settings, bed_.work / "Downloads"};
    HistoryLists histories_;
    NewDownloadServices services_;
};

TEST_F(CreateDownloadTest, ALoginInTheUrlShowsOnlyInTheLoginFields) {
    auto model = Open("ftp://bob:s3cret@files.example/pub/movie.iso");
    EXPECT_EQ(model->UrlText(), "ftp://files.example/pub/movie.iso");
    EXPECT_TRUE(model->LoginWanted());
    EXPECT_TRUE(model->LoginFieldsEnabled());
    EXPECT_EQ(model->UserName(), "bob");
    EXPECT_EQ(model->Password(), "s3cret");

    ASSERT_FALSE(model->Accept().has_value());
    const ConnectionParams params = model->TemplateDownload().GetConnectionParams();
    EXPECT_EQ(params.UserName, "bob");
    EXPECT_EQ(params.UserPassword, "s3cret");
    ASSERT_EQ(histories_.UrlHistory.Count(), 1u);
    EXPECT_EQ(histories_.UrlHistory.Item(0), "ftp://files.example/pub/movie.iso");

    // A site's login does not replace the one the URL carried.
    AddSite("files.example", "siteuser", "sitepw", std::nullopt);
    auto again = Open("ftp://bob:s3cret@files.example/pub/movie.iso");
    EXPECT_EQ(again->UserName(), "bob");
}

TEST_F(CreateDownloadTest, TheExtensionChoosesTheGroupUntilTheUserPicksOne) {
    auto model = Open("http://h.example/clips/HOLIDAY.AVI");
    EXPECT_EQ(SelectedName(*model), "Video");
    const DownloadGroup video = *groups_.Get(static_cast<size_t>(GroupIndex("Video")));
    EXPECT_EQ(model->Choices().Folder(), video.Folder);
    EXPECT_EQ(model->Choices().Priority(), video.Priority);

    model->EditUrl("http://h.example/songs/track.mp3");
    EXPECT_EQ(SelectedName(*model), "Music");
    model->EditUrl("http://h.example/notes.txt"); // no group lists txt: the choice stays
    EXPECT_EQ(SelectedName(*model), "Music");

    model->PickGroup(GroupIndex("Software"));
    model->EditUrl("http://h.example/clips/other.avi");
    EXPECT_EQ(SelectedName(*model), "Software");
}

TEST_F(CreateDownloadTest, ASitesDefaultGroupAppliesOnlyWhileNoGroupWasPicked) {
    AddSite("www.h.example", std::nullopt, std::nullopt, "Software");
    auto model = Open("http://h.example/clips/holiday.avi");
    EXPECT_EQ(SelectedName(*model), "Software"); // the site wins over the extension

    model->PickGroup(GroupIndex("Music"));
    model->EditUrl("http://h.example/clips/other.avi");
    EXPECT_EQ(SelectedName(*model), "Music");
}

TEST_F(CreateDownloadTest, AHostDownloadedFromBeforeStillGroupsByExtension) {
    struct Case {
        const char* FirstUrl;
        const char* FirstGroup;
        const char* NextUrl;
        const char* NextGroup;
    };
    const Case cases[] = {
        {"http://127.0.0.1:8080/files/notes.txt", "Other", "http://127.0.0.1:8080/a/song.mp3",
         "Music"},
        {"http://www.h.example/setup.exe", "Software", "http://H.example/clip.avi", "Video"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.FirstUrl);
        auto first = Open(c.FirstUrl);
        EXPECT_EQ(SelectedName(*first), c.FirstGroup);
        ASSERT_FALSE(first->Accept().has_value());
        ASSERT_EQ(first->AddTo(*bed_.manager).size(), 1u);
        // The manager made a site for the host to count its connections.
        Url parsed;
        ASSERT_EQ(parsed.Parse(c.FirstUrl), InternetResult::Ok);
        const std::optional<SiteRecord> made = bed_.sites.FindSite(parsed.HostName());
        ASSERT_TRUE(made.has_value());
        EXPECT_EQ(made->Temporary, 1u);
        EXPECT_EQ(made->DefaultGroup, std::nullopt);

        auto next = Open(c.NextUrl);
        EXPECT_EQ(SelectedName(*next), c.NextGroup);
    }
}

TEST_F(CreateDownloadTest, ASitesLoginFillsTheFieldsUnlessTheUserTypedOne) {
    AddSite("h.example", "siteuser", "sitepw", std::nullopt);
    auto model = Open("http://h.example/a.zip");
    EXPECT_TRUE(model->LoginWanted());
    EXPECT_EQ(model->UserName(), "siteuser");
    EXPECT_EQ(model->Password(), "sitepw");

    auto typed = Open("http://other.example/a.zip");
    typed->SetUserName("me");
    typed->SetLoginWanted(true);
    typed->EditUrl("http://h.example/a.zip");
    EXPECT_EQ(typed->UserName(), "me");
    EXPECT_EQ(typed->Password(), "");
}

TEST_F(CreateDownloadTest, OkRefusesWhatCannotBeDownloaded) {
    struct Case {
        const char* Name;
        std::string Url;
        std::function<void(CreateDownloadModel&)> Change;
        int Message;
        CreateDownloadField Focus;
    };
    const Case cases[] = {
        {"a folder", "http://h.example/dir/", {}, kBadUrlMessage, CreateDownloadField::Url},
        {"a server without a path",
         "http://h.example",
         {},
         kBadUrlMessage,
         CreateDownloadField::Url},
        {"a backslash folder",
         "http://h.example/dir\\",
         {},
         kBadUrlMessage,
         CreateDownloadField::Url},
        {"no URL at all", "", {}, kBadUrlMessage, CreateDownloadField::Url},
        {"a scheme the program cannot fetch",
         "gopher://h.example/a.zip",
         {},
         kBadUrlMessage,
         CreateDownloadField::Url},
        {"a login without a user name", "http://h.example/a.zip",
         [](CreateDownloadModel& m) {
             m.SetLoginWanted(true);
             m.SetUserName("");
         },
         kNoUserNameMessage, CreateDownloadField::UserName},
        {"no folder", "http://h.example/a.zip",
         [](CreateDownloadModel& m) { m.Choices().SetFolder("   "); }, kNoFolderMessage,
         CreateDownloadField::Folder},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = Open(c.Url);
        if (c.Change)
            c.Change(*model);
        const std::optional<InputRefusal> refusal = model->Accept();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->MessageNumber, c.Message);
        EXPECT_EQ(refusal->Focus, c.Focus);
        EXPECT_FALSE(model->IsAccepted());
    }
    EXPECT_EQ(histories_.UrlHistory.Count(), 0u);
    EXPECT_EQ(histories_.FolderHistory.Count(), 0u);
}

TEST_F(CreateDownloadTest, AnEmptyClipboardOrOneWithoutAUrlOpensWithTheSchemeOnly) {
    EXPECT_EQ(Open("", false, "not a url")->UrlText(), kEmptyUrlText);
    EXPECT_EQ(Open("", false, "")->UrlText(), kEmptyUrlText);
    EXPECT_EQ(Open("", false, "  https://u:p@h.example/f.zip \n")->UrlText(),
              "https://h.example/f.zip");
    // A given URL wins over the clipboard.
    EXPECT_EQ(Open("http://given.example/a.zip", true, "http://clip.example/b.zip")->UrlText(),
              "http://given.example/a.zip");
    EXPECT_TRUE(Open("http://given.example/a.zip", true)->StaysOnTop());
}

TEST_F(CreateDownloadTest, TheSavedNameAndTheFolderMakeTheFileName) {
    struct Case {
        const char* Name;
        std::string Folder;
        std::string SaveAs;
        std::string Expected;
    };
    const std::string base = bed_.work.Path();
    const Case cases[] = {
        {"an empty name leaves the name to the URL", base + "/in", "", base + "/in/"},
        {"a folder with its separator", base + "/in/", "", base + "/in/"},
        {"a typed name", base + "/in", "mine.bin", base + "/in/mine.bin"},
        {"a typed path stays one name in the folder", base + "/in", "../../etc/passwd",
         base + "/in/.._.._etc_passwd"},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        auto model = Open("http://h.example/files/archive.zip");
        model->Choices().SetFolder(c.Folder);
        model->SetSaveAs(c.SaveAs);
        ASSERT_FALSE(model->Accept().has_value());
        EXPECT_EQ(model->TemplateDownload().GetOptions().FileName, c.Expected);
    }
    EXPECT_EQ(histories_.FolderHistory.Item(0), base + "/in");
}

TEST_F(CreateDownloadTest, OkHandsTheTemplateWithTheDialogsChoicesToTheManager) {
    bed_.store.Settings.SetLastGrp(GroupIndex("Music"));
    auto model = Open("http://h.example/files/archive.arc");
    EXPECT_EQ(SelectedName(*model), "Music"); // "LastGrp" on opening; no group lists arc
    model->PickGroup(static_cast<int>(groups_.UndeletableIndex()));
    model->Choices().SetPriority(4);
    model->Choices().SetMode(StartMode::Manually);
    model->SetComment("for later");
    ASSERT_FALSE(model->Accept().has_value());
    EXPECT_EQ(bed_.store.Settings.LastGrp(), groups_.UndeletableIndex());

    const std::vector<uint32_t> ids = model->AddTo(*bed_.manager);
    ASSERT_EQ(ids.size(), 1u);
    const EntryRef entry = bed_.manager->FindDownload(ids[0]);
    ASSERT_TRUE(entry);
    EXPECT_EQ(entry->StartFlag(), 0u); // "Manual": it waits for the user
    EXPECT_EQ(entry->Priority(), 4);
    EXPECT_EQ(entry->Group(), "Other");
    EXPECT_EQ(entry->Comment(), "for later");
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
    EXPECT_TRUE(bed_.link->Tasks().empty());

    bed_.manager->SetEnabled(true);
    bed_.manager->SchedulingPass();
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
}

TEST_F(CreateDownloadTest, ATypedChecksumGoesWithTheDownloadAndAnythingElseIsRefused) {
    const std::string hex = "2cf24dba5fb0a30e26e83b2ac5b9e29e1b161e5c1fa7425e73043362938b9824";
    auto model = Open("http://h.example/files/a.iso");
    for (const std::string& bad : {"md5=" + hex, hex, "sha256=" + hex.substr(2)}) {
        SCOPED_TRACE(bad);
        model->SetChecksumBox(bad);
        const std::optional<InputRefusal> refusal = model->Accept();
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->Focus, CreateDownloadField::Checksum);
        EXPECT_EQ(refusal->Text, std::string(kChecksumRefusedText.English));
        EXPECT_FALSE(model->IsAccepted());
    }
    model->SetChecksumBox(" SHA256=" + hex.substr(0, 10) + "ABCDEF" + hex.substr(16) + " ");
    ASSERT_FALSE(model->Accept().has_value());
    const std::vector<uint32_t> ids = model->AddTo(*bed_.manager);
    ASSERT_EQ(ids.size(), 1u);
    const Checksum typed = bed_.manager->FindDownload(ids[0])->GetDownload().TypedChecksum();
    EXPECT_EQ(ChecksumText(typed), "sha256=" + hex.substr(0, 10) + "abcdef" + hex.substr(16));

    // An empty box means no checksum.
    auto plain = Open("http://h.example/files/b.iso");
    plain->SetChecksumBox("  ");
    ASSERT_FALSE(plain->Accept().has_value());
    EXPECT_FALSE(plain->TemplateDownload().TypedChecksum().IsSet());
}

TEST_F(CreateDownloadTest, AScheduledStartBecomesATaskOfTheNewDownloads) {
    auto model = Open("http://h.example/files/archive.zip");
    EXPECT_EQ(model->Choices().Start().NextRun, At(2026, 5, 4, 11, 0, 5));
    ScheduledStart start = model->Choices().Start();
    start.NextRun = At(2026, 5, 5, 3, 0, 0);
    start.Confirmation = 30;
    model->Choices().ConfirmScheduledStart(start);
    EXPECT_EQ(model->Choices().Mode(), StartMode::Scheduled);
    ASSERT_FALSE(model->Accept().has_value());
    const std::vector<uint32_t> ids = model->AddTo(*bed_.manager);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(bed_.manager->FindDownload(ids[0])->StartFlag(), 0u);
    const std::vector<FakeSchedulerLink::StartTask> tasks = bed_.link->Tasks();
    ASSERT_EQ(tasks.size(), 1u);
    EXPECT_EQ(tasks[0].Start, start);
    EXPECT_EQ(tasks[0].Ids, ids);
    EXPECT_TRUE(bed_.manager->IsDownloadScheduled(ids[0]));
}

TEST(ScheduledStart, RunsAtMinuteZeroOfTheNextHourKeepingTheSeconds) {
    EXPECT_EQ(NextHourStart(At(2026, 5, 4, 10, 20, 5, 250)), At(2026, 5, 4, 11, 0, 5, 250));
    EXPECT_EQ(NextHourStart(At(2026, 5, 4, 23, 30, 15)), At(2026, 5, 5, 0, 0, 15));
    EXPECT_EQ(NextHourStart(At(2026, 12, 31, 23, 59, 59)), At(2027, 1, 1, 0, 0, 59));
    const ScheduledStart start = DefaultScheduledStart(At(2026, 5, 4, 10, 20, 5));
    EXPECT_EQ(start.LastRun, kNever);
    EXPECT_EQ(start.Confirmation, 0u);
    EXPECT_EQ(start.Trigger, kScheduledStartOnce);
}

class CreateDownloadsTest : public CreateDownloadTest {
  protected:
    std::vector<SelectionNode> Tree() {
        return {
            {"top.iso", {}},
            {"sub/", {{"a b.txt", {}}, {"c%?.bin", {}}, {"deeper", {{"../x", {}}}}}},
            {"empty/", {}},
        };
    }
};

TEST_F(CreateDownloadsTest, EveryTickedFileBecomesADownloadAtItsPlaceBelowTheFolder) {
    CreateDownloadsModel model(services_, "ftp://u:p@h.example/pub", Tree(),
                               At(2026, 5, 4, 10, 20, 5));
    const std::vector<CreateDownloadsModel::Item>& items = model.Items();
    ASSERT_EQ(items.size(), 7u);
    EXPECT_EQ(model.TemplateUrl(0), "ftp://h.example/pub/top.iso");
    EXPECT_EQ(model.TemplateUrl(2), "ftp://h.example/pub/sub/a%20b.txt");
    EXPECT_EQ(model.TemplateUrl(3), "ftp://h.example/pub/sub/c%25%3F.bin");
    EXPECT_EQ(model.TemplateUrl(5), "ftp://h.example/pub/sub/deeper/..%2Fx");
    EXPECT_EQ(model.TemplateUrl(6), ""); // an empty folder downloads nothing
    EXPECT_TRUE(model.CanChangeContent(1));
    EXPECT_FALSE(model.CanChangeContent(0));

    model.SetTicked(3, false);
    const std::string folder = bed_.work / "out";
    model.Choices().SetFolder(folder);
    model.Choices().SetPriority(1);
    model.Choices().SetMode(StartMode::Manually);
    ASSERT_FALSE(model.Accept().has_value());
    std::vector<EntryTemplate> chosen = model.TakeChosen();
    ASSERT_EQ(chosen.size(), 3u);
    EXPECT_EQ(chosen[0].DownloadObject->GetOptions().FileName, folder + "/top.iso");
    EXPECT_EQ(chosen[1].DownloadObject->GetOptions().FileName, folder + "/sub/a b.txt");
    EXPECT_EQ(chosen[2].DownloadObject->GetOptions().FileName, folder + "/sub/deeper/.._x");
    for (const EntryTemplate& t : chosen) {
        EXPECT_EQ(t.Priority, 1);
        EXPECT_EQ(t.StartFlag, 0u);
        EXPECT_EQ(t.Group, "Other");
        EXPECT_EQ(t.DownloadObject->GetConnectionParams().UserName, "u");
    }
    EXPECT_EQ(histories_.FolderHistory.Item(0), folder);
}

TEST_F(CreateDownloadsTest, AnUntickedFolderLeavesOutEverythingBelowIt) {
    CreateDownloadsModel model(services_, "http://h.example/pub/", Tree(),
                               At(2026, 5, 4, 10, 20, 5));
    model.SetTicked(1, false); // "sub/" itself; its files stay ticked but are not chosen
    model.Choices().SetFolder(bed_.work / "out");
    ASSERT_FALSE(model.Accept().has_value());
    const std::vector<uint32_t> ids = model.AddTo(*bed_.manager);
    ASSERT_EQ(ids.size(), 1u);
    EXPECT_EQ(bed_.manager->FindDownload(ids[0])->GetDownload().GetOptions().FileName,
              bed_.work / "out/top.iso");

    CreateDownloadsModel content(services_, "http://h.example/pub/", Tree(),
                                 At(2026, 5, 4, 10, 20, 5));
    content.SetContentTicked(1, false); // "Unselect content": everything below sub/
    content.Choices().SetFolder(bed_.work / "out");
    ASSERT_FALSE(content.Accept().has_value());
    EXPECT_EQ(content.TakeChosen().size(), 1u);

    CreateDownloadsModel noFolder(services_, "http://h.example/pub/", Tree(),
                                  At(2026, 5, 4, 10, 20, 5));
    noFolder.Choices().SetFolder("");
    const std::optional<InputRefusal> refusal = noFolder.Accept();
    ASSERT_TRUE(refusal.has_value());
    EXPECT_EQ(refusal->MessageNumber, kNoFolderMessage);
}

TEST_F(CreateDownloadsTest, SeveralWholeUrlsBecomeDownloadsNamedAfterTheirUrlsInTheFolder) {
    CreateDownloadsModel model(services_,
                               {"http://u:p@h.example/a/one.zip", " ftp://f.example/two.iso ",
                                "not a url", "http://h.example/folder/"},
                               At(2026, 5, 4, 10, 20, 5));
    // What cannot be downloaded (no URL, a folder) is not listed.
    ASSERT_EQ(model.Items().size(), 2u);
    EXPECT_EQ(model.Items()[0].Name, "http://h.example/a/one.zip");
    EXPECT_EQ(model.TemplateUrl(1), "ftp://f.example/two.iso");
    model.SetTicked(1, false);
    const std::string folder = bed_.work / "many";
    model.Choices().SetFolder(folder);
    ASSERT_FALSE(model.Accept().has_value());
    std::vector<EntryTemplate> chosen = model.TakeChosen();
    ASSERT_EQ(chosen.size(), 1u);
    // The folder with its separator: the download takes the name of its URL.
    EXPECT_EQ(chosen[0].DownloadObject->GetOptions().FileName, folder + "/");
    EXPECT_EQ(chosen[0].StartFlag, 1u);
}

} // namespace
} // namespace torvik::test
