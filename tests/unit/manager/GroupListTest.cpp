/*
 * Checks the list of download groups together with the settings store that keeps it. Open reads
 * the stored groups, or fills in the defaults, and the list then answers lookups by name,
 * extension and index. Defaults stay in memory until Save, so tests that look at stored keys save
 * first; after that, Update and Delete change the store themselves. The fixture's helpers read the
 * keys directly, which lets a test compare the store with the list instead of trusting one of
 * them.
 */
#include "manager/GroupList.h"

#include "support/TestSettingsStore.h"

#include <csignal>
#include <filesystem>
#include <gtest/gtest.h>
#include <sys/resource.h>

namespace torvik {
namespace {

// Gives the section of one group: the groups section, a backslash, then the name. The backslash
// separates the levels, and group names that contain one are refused.
std::string GroupKey(const std::string& name) {
    return std::string(kGroupsSection) + "\\" + name;
}

// Leaves opening the list to each test, because several must put values into the store before Open
// reads them.
class GroupsTest : public ::testing::Test {
  protected:
    test::TestStore store_;
    std::string downloads_ = store_.Folder / "Downloads";

    // Reads one group past GroupList, so its limits do not hide what was written. A missing
    // Priority comes back as -1 and a missing Undead as 4294967295, so an incomplete key does not
    // compare equal to a valid group.
    DownloadGroup StoredGroup(const std::string& name) {
        const std::string key = GroupKey(name);
        return DownloadGroup{name, store_.Settings.GetString(key, "OutFolder"),
                             store_.Settings.GetInt(key, "Priority", -1),
                             store_.Settings.GetString(key, "Extensions"),
                             static_cast<uint32_t>(store_.Settings.GetInt(key, "Undead", -1))};
    }

    void StoreGroup(const DownloadGroup& group) {
        const std::string key = GroupKey(group.Name);
        ASSERT_TRUE(store_.Settings.SetString(key, "OutFolder", group.Folder));
        ASSERT_TRUE(store_.Settings.SetString(key, "Extensions", group.Extensions));
        ASSERT_TRUE(store_.Settings.SetInt(key, "Priority", group.Priority));
        ASSERT_TRUE(store_.Settings.SetInt(key, "Undead", static_cast<int>(group.Undeletable)));
    }

    // Keeps the list order, so comparing the result checks the order of the groups as well as
    // their names.
    std::vector<std::string> Names(const GroupList& groups) {
        std::vector<std::string> names;
        for (const DownloadGroup& group : groups.Groups())
            names.push_back(group.Name);
        return names;
    }
};

TEST_F(GroupsTest, FirstStartMakesTheDefaultGroupsBelowTheDownloadFolder) {
    GroupList groups(store_.Settings, downloads_);
    const GroupsOpenResult opened = groups.Open();
    ASSERT_TRUE(opened.Ok);
    EXPECT_TRUE(opened.CreatedDefaults);
    EXPECT_FALSE(opened.Restored);
    // Each group gets a folder of its own name, except Other, which gets the download folder
    // itself and no extensions.
    const std::vector<DownloadGroup> expected = {
        {"Video", downloads_ + "/Video/", 2, "avi mpg mov mp4 mkv webm", 0},
        {"Music", downloads_ + "/Music/", 2, "mp3 wav au flac ogg m4a opus", 0},
        {"Software", downloads_ + "/Software/", 2, "exe com zip 7z tar gz xz iso deb rpm AppImage",
         0},
        {"Other", downloads_ + "/", 2, "", 1},
    };
    EXPECT_EQ(groups.Groups(), expected);
    EXPECT_EQ(groups.UndeletableIndex(), 3);
    // They reach the store at the first save, in their order.
    EXPECT_TRUE(store_.Settings.SubsectionNames(kGroupsSection).empty());
    ASSERT_TRUE(groups.Save());
    EXPECT_EQ(store_.Settings.SubsectionNames(kGroupsSection),
              (std::vector<std::string>{"Video", "Music", "Software", "Other"}));
    for (const DownloadGroup& group : expected)
        EXPECT_EQ(StoredGroup(group.Name), group);

    // Another download folder is passed on purpose: the old paths can then come only from the
    // store and not from defaults computed again.
    GroupList again(store_.Settings, "/elsewhere");
    const GroupsOpenResult reopened = again.Open();
    EXPECT_TRUE(reopened.Ok);
    EXPECT_FALSE(reopened.CreatedDefaults);
    EXPECT_EQ(again.Groups(), expected);
}

TEST_F(GroupsTest, DefaultGroupsKnowTodaysFileTypes) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    // MKV and appimage differ in case from the stored lists, one in each direction, so both sides
    // of the comparison must ignore case.
    const struct {
        const char* extension;
        const char* group;
    } cases[] = {{"mp4", "Video"},    {"MKV", "Video"},        {"webm", "Video"},
                 {"mov", "Video"},    {"flac", "Music"},       {"ogg", "Music"},
                 {"m4a", "Music"},    {"opus", "Music"},       {"zip", "Software"},
                 {"7z", "Software"},  {"tar", "Software"},     {"gz", "Software"},
                 {"xz", "Software"},  {"iso", "Software"},     {"deb", "Software"},
                 {"rpm", "Software"}, {"appimage", "Software"}};
    for (const auto& c : cases) {
        SCOPED_TRACE(c.extension);
        const int index = groups.FindByExtension(c.extension);
        // Stops before the cast below, which would turn -1 into a huge index.
        ASSERT_GE(index, 0);
        EXPECT_EQ(groups.Get(static_cast<size_t>(index))->Name, c.group);
    }
}

TEST_F(GroupsTest, FindsTheGroupOfAnExtensionIgnoringCase) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    // The two spaces must not produce an empty extension, or the lookup of "" below would find
    // this group instead of -1.
    ASSERT_TRUE(groups.Add({"Images", downloads_ + "/Images/", 1, "png  jpg", 0}));
    ASSERT_TRUE(groups.Add({"Clips", downloads_ + "/Clips/", 1, "AVI flv", 0}));
    // The defaults take 0 to 3, so Images is 4 and Clips is 5. Extensions match as a whole, so mp
    // does not find mp3, and an unknown one gives -1 rather than the index of Other.
    const struct {
        const char* Extension;
        int Group;
    } cases[] = {
        {"MP3", 1}, {"mp3", 1}, {"Au", 1},  {"AVI", 0}, // the first group in list order wins
        {"flv", 5}, {"png", 4}, {"jpg", 4}, {"txt", -1}, {"", -1}, {"mp", -1},
    };
    for (const auto& c : cases)
        EXPECT_EQ(groups.FindByExtension(c.Extension), c.Group) << c.Extension;
    EXPECT_EQ(groups.FindByName("MUSIC"), 1);
    EXPECT_EQ(groups.FindByName("Musi"), -1);
}

TEST_F(GroupsTest, StoredGroupsWithoutTheUndeletableOneGetTheDefaultsBackWithAMessage) {
    // Stored groups keep their places and the missing defaults follow in their usual order. A
    // default whose name is already present is not added twice: the stored Video stays second, and
    // a stored Other gets its flag back.
    const struct {
        const char* Description;
        std::vector<DownloadGroup> Stored;
        std::vector<std::string> Names;
    } cases[] = {
        {"an empty groups key", {}, {"Video", "Music", "Software", "Other"}},
        {"only user groups",
         {{"Films", "/films/", 3, "mkv", 0}, {"Video", "/v/", 1, "avi", 0}},
         {"Films", "Video", "Music", "Software", "Other"}},
        {"an Other that lost its flag",
         {{"Other", "/rest/", 2, "", 0}},
         {"Other", "Video", "Music", "Software"}},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        // A store for each case, so that groups of one case do not show up in the next.
        test::TestStore store;
        // The section must exist even when it holds no groups: that makes Open report a repair and
        // not a first start.
        ASSERT_TRUE(store.Settings.CreateSection(kGroupsSection).Ok);
        for (const DownloadGroup& group : c.Stored) {
            const std::string key = GroupKey(group.Name);
            ASSERT_TRUE(store.Settings.SetString(key, "OutFolder", group.Folder));
            ASSERT_TRUE(store.Settings.SetInt(key, "Priority", group.Priority));
            ASSERT_TRUE(store.Settings.SetString(key, "Extensions", group.Extensions));
            ASSERT_TRUE(store.Settings.SetInt(key, "Undead", 0));
        }
        GroupList groups(store.Settings, "/dl");
        const GroupsOpenResult opened = groups.Open();
        EXPECT_TRUE(opened.Ok);
        EXPECT_TRUE(opened.Restored);
        EXPECT_FALSE(opened.CreatedDefaults);
        EXPECT_FALSE(opened.Problem.empty());
        EXPECT_EQ(Names(groups), c.Names);
        ASSERT_GE(groups.UndeletableIndex(), 0);
        EXPECT_EQ(groups.Undeletable()->Name, "Other");
        // What was stored stays as it was.
        for (const DownloadGroup& group : c.Stored) {
            const std::optional<DownloadGroup> kept =
                groups.Get(static_cast<size_t>(groups.FindByName(group.Name)));
            // The repair adds groups and the flag but keeps the user's values: Other stays at
            // /rest/ and does not move to the download folder /dl/.
            EXPECT_EQ(kept->Folder, group.Folder);
            EXPECT_EQ(kept->Extensions, group.Extensions);
        }
        // Saved, the repaired list opens cleanly next time.
        ASSERT_TRUE(groups.Save());
        GroupList again(store.Settings, "/dl");
        const GroupsOpenResult reopened = again.Open();
        EXPECT_FALSE(reopened.Restored);
        EXPECT_EQ(Names(again), c.Names);
    }
}

TEST_F(GroupsTest, ReadsDamagedValuesWithinTheirLimits) {
    // Written first, so it is read as group 0. Its flag is set, so Open has no reason to add the
    // defaults and Bare follows as group 1.
    ASSERT_TRUE(store_.Settings.SetString(GroupKey("Other"), "OutFolder", "/o/"));
    ASSERT_TRUE(store_.Settings.SetInt(GroupKey("Other"), "Undead", 5));
    ASSERT_TRUE(store_.Settings.SetInt(GroupKey("Other"), "Priority", 99));
    ASSERT_TRUE(store_.Settings.SetString(GroupKey("Other"), "Extensions", std::string(3000, 'e')));
    ASSERT_TRUE(store_.Settings.SetInt(GroupKey("Bare"), "Priority", -4));
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    const DownloadGroup other = *groups.Get(0);
    // Any damaged value is brought to the nearest usable one: flag 5 reads as 1, priority 99 as 4
    // and -4 as 0, and 3000 extension characters are cut to the capacity less one.
    EXPECT_EQ(other.Undeletable, 1u);
    EXPECT_EQ(other.Priority, 4);
    EXPECT_EQ(other.Extensions.size(), kGroupExtensionsCapacity - 1);
    const DownloadGroup bare = *groups.Get(1);
    EXPECT_EQ(bare.Priority, 0);
    // Bare has no stored folder, so it falls back to the download folder.
    EXPECT_EQ(bare.Folder, downloads_ + "/");
    EXPECT_EQ(bare.Extensions, "");
}

TEST_F(GroupsTest, RenamingMovesTheEntriesAndTheStoredKey) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    ASSERT_TRUE(groups.Save());
    // The downloads' group names, renamed the way the download manager renames them.
    std::vector<std::string> entries = {"Video", "Music", "Video", "video"};
    // The comparison is exact, so the entries change only if the list passes the old name in its
    // stored spelling. The lower-case video entry therefore stays.
    groups.SetRenameHandler([&](const std::string& oldName, const std::string& newName) {
        for (std::string& group : entries)
            if (group == oldName)
                group = newName;
    });

    DownloadGroup films = *groups.Get(0);
    films.Name = "Feature Films";
    films.Folder = downloads_ + "/Feature Films/";
    // One call renames the group in the list, moves its key and tells the handler; the checks
    // below need no Save in between.
    ASSERT_TRUE(groups.Update(0, films));
    EXPECT_EQ(entries,
              (std::vector<std::string>{"Feature Films", "Music", "Feature Films", "video"}));
    EXPECT_EQ(groups.NameAt(0), "Feature Films");
    EXPECT_FALSE(store_.Settings.SectionExists(GroupKey("Video")));
    EXPECT_EQ(StoredGroup("Feature Films"), films);

    // Only the letter case changes: the store keeps the new spelling too.
    DownloadGroup music = *groups.Get(1);
    music.Name = "MUSIC";
    ASSERT_TRUE(groups.Update(1, music));
    EXPECT_EQ(entries[1], "MUSIC");
    GroupList reloaded(store_.Settings, downloads_);
    ASSERT_TRUE(reloaded.Open().Ok);
    // A renamed group's key is a new one, so it is read after the others.
    EXPECT_EQ(Names(reloaded),
              (std::vector<std::string>{"Software", "Other", "Feature Films", "MUSIC"}));
    EXPECT_EQ(reloaded.FindByName("Video"), -1);

    // A name another group has is refused, and so is renaming the undeletable group.
    DownloadGroup clash = *groups.Get(2);
    // Taken by group 0 when case is ignored. In memory the renamed groups kept their places, so
    // index 2 is still Software.
    clash.Name = "feature films";
    EXPECT_FALSE(groups.Update(2, clash));
    DownloadGroup other = *groups.Get(3);
    other.Name = "Rest";
    other.Folder = "/rest/";
    // The update succeeds as a whole: the new name is dropped, while the folder is taken over.
    ASSERT_TRUE(groups.Update(3, other));
    EXPECT_EQ(groups.NameAt(3), "Other");
    EXPECT_EQ(groups.Get(3)->Folder, "/rest/");
    EXPECT_EQ(groups.Get(3)->Undeletable, 1u);
}

// The store cannot grow its file while this lives: every write that adds to it fails, and
// writes that leave it as large as before or smaller still succeed.
class FileGrowthBlocked {
  public:
    // Takes the largest size in bytes that a file may have. The current file size therefore allows
    // rewriting in place but no added byte.
    explicit FileGrowthBlocked(uintmax_t size) {
        ::getrlimit(RLIMIT_FSIZE, &saved_);
        // Ignored before the limit drops, because the default action of SIGXFSZ ends the process.
        // With the signal ignored, the write fails with an error that the store can report.
        previous_ = std::signal(SIGXFSZ, SIG_IGN);
        rlimit limit = saved_;
        // Only the soft limit changes; an unprivileged process could not raise a lowered hard
        // limit again.
        limit.rlim_cur = static_cast<rlim_t>(size);
        ::setrlimit(RLIMIT_FSIZE, &limit);
    }
    // Lifts the limit before restoring the signal handler, so the low limit is not in force with
    // the default action.
    ~FileGrowthBlocked() {
        ::setrlimit(RLIMIT_FSIZE, &saved_);
        std::signal(SIGXFSZ, previous_);
    }

  private:
    // Limit and handler belong to the whole process, so an object of this class should live only
    // around the write under test.
    rlimit saved_{};
    void (*previous_)(int) = nullptr;
};

TEST_F(GroupsTest, ARenameThatCannotWriteTheNewKeyKeepsTheOldOne) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    ASSERT_TRUE(groups.Save());
    bool renamed = false;
    groups.SetRenameHandler([&](const std::string&, const std::string&) { renamed = true; });
    const DownloadGroup video = StoredGroup("Video");

    DownloadGroup films = *groups.Get(0);
    films.Name = "Feature Films"; // a longer name: its key makes the file grow
    {
        FileGrowthBlocked blocked(std::filesystem::file_size(store_.Settings.FilePath()));
        EXPECT_FALSE(groups.Update(0, films));
    }
    // Had the old key been deleted first, the file would now hold neither group.
    test::TempFolder copyFolder;
    std::filesystem::copy_file(store_.Settings.FilePath(), copyFolder / "settings");
    // A second store over a copy of the file shows what reached the disk, not what the first store
    // may hold in memory.
    SettingsStore onDisk(copyFolder / "settings", store_.Protector);
    EXPECT_TRUE(onDisk.SectionExists(GroupKey("Video")));
    EXPECT_FALSE(onDisk.SectionExists(GroupKey("Feature Films")));
    EXPECT_EQ(onDisk.GetString(GroupKey("Video"), "OutFolder"), video.Folder);
    EXPECT_EQ(groups.NameAt(0), "Video");
    // The handler must stay silent on failure, or the downloads would name a group that does not
    // exist.
    EXPECT_FALSE(renamed);
    // Nothing of the failed rename is written later either.
    ASSERT_TRUE(groups.Save());
    EXPECT_FALSE(store_.Settings.SectionExists(GroupKey("Feature Films")));
}

TEST_F(GroupsTest, DeletesAGroupAtOnceButNeverTheUndeletableOne) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    ASSERT_TRUE(groups.Save());
    // Found ignoring case, and its key goes without a Save.
    EXPECT_TRUE(groups.Delete("music"));
    EXPECT_FALSE(store_.Settings.SectionExists(GroupKey("Music")));
    EXPECT_EQ(groups.FindByName("Music"), -1);
    EXPECT_FALSE(groups.Delete("Other"));
    EXPECT_FALSE(groups.Delete("Music"));
    EXPECT_EQ(Names(groups), (std::vector<std::string>{"Video", "Software", "Other"}));
}

TEST_F(GroupsTest, RefusesNamesThatCannotBeAGroup) {
    GroupList groups(store_.Settings, downloads_);
    ASSERT_TRUE(groups.Open().Ok);
    // The last two names are the less obvious ones: 100 characters is one more than allowed, as
    // the accepted 99 below shows, and VIDEO is already taken by Video.
    for (const std::string& name :
         {std::string(), std::string("  "), std::string("a\\b"), std::string("line\nbreak"),
          std::string(100, 'n'), std::string("VIDEO")})
        EXPECT_FALSE(groups.Add({name, "/x/", 2, "", 0})) << name;
    EXPECT_TRUE(groups.Add({std::string(99, 'n'), "/x/", 2, "", 0}));
    EXPECT_TRUE(groups.Add({"Bücher", "/b/", 2, "epub", 1}));
    EXPECT_EQ(groups.Undeletable()->Name, "Other"); // an added group is never undeletable
}

} // namespace
} // namespace torvik
