// The download manager's list without any network: removing entries with the delete-file choice
// and its question, references that outlive a removal, lookups, groups and the settings it keeps.

#include "manager/DownloadManager.h"

#include "support/ManagerTestbed.h"

#include <fstream>
#include <gtest/gtest.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// F_OK asks only whether the path exists, not whether it can be read or written.
bool Exists(const std::string& path) {
    return ::access(path.c_str(), F_OK) == 0;
}

// Fixture with one testbed per test. The bed is built before the constructor body runs, so the
// manager already exists when it is disabled.
class DownloadManagerTest : public ::testing::Test {
  protected:
    DownloadManagerTest() { bed_.manager->SetEnabled(false); } // nothing starts by itself here

    // An unfinished download with a partial file on disk (one stopped section).
    EntryRef AddPartial(const std::string& name) {
        const std::string path = bed_.work / name;
        // The 50 bytes agree with the section below, which stands at position 50 of 100. The
        // unnamed stream is closed at the end of the statement, so the file is complete before the
        // download refers to it.
        std::ofstream(path) << std::string(50, 'x');
        EntryTemplate t = bed_.Template("http://h.example/" + name, 2, 0,
                                        [&](DownloadOptions& o) { o.FileName = path; });
        SectionRecord r;
        r.End = 100;
        r.Position = 50;
        r.State = SectionState::Stopped;
        // The section has to be loaded while the template still owns the download, because
        // AddEntry takes the template over by move.
        EXPECT_TRUE(t.DownloadObject->LoadSections(EncodeSectionTable({r})));
        // The moved template is of no further use, so the entry is fetched again by the id that
        // AddEntry returned.
        const uint32_t id = bed_.manager->AddEntry(std::move(t));
        return bed_.manager->FindDownload(id);
    }

    // Waits until the removal thread has let go of the entry.
    bool Released(const EntryRef& entry) {
        // One remaining reference means the caller's own. A test that kept a second copy of the
        // same EntryRef would never see the count fall to 1. File checks come after this wait,
        // since the removal finishes on another thread.
        return bed_.WaitFor([&] { return entry->References() == 1; }, 10000);
    }

    ManagerTestbed bed_;
};

// Each round removes two entries in one call. The answer under test goes to the first entry, and
// the second shows whether the call went on or stopped there.
TEST_F(DownloadManagerTest, TheQuestionDecidesTheFileAndCancelKeepsTheRest) {
    struct Case {
        const char* Name;
        DeleteFileAnswer Answer;
        size_t Dealt;
        bool Listed;
        bool FileStays;
    };
    // Dealt is the number RemoveEntries returns. Cancel stands last, so an answer it leaves in the
    // queue cannot reach a later round.
    const Case cases[] = {
        {"Yes removes the entry and its file", DeleteFileAnswer::Yes, 2, false, false},
        {"No removes the entry and keeps its file", DeleteFileAnswer::No, 2, false, true},
        {"Cancel keeps this entry and the following ones", DeleteFileAnswer::Cancel, 0, true, true},
    };
    int round = 0;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // Set again in every round, so that each one starts from asking.
        bed_.manager->SetDeleteFileChoice(DeleteFileChoice::Ask);
        const std::string name = "part" + std::to_string(round++) + ".bin";
        const EntryRef entry = AddPartial(name);
        const EntryRef next = AddPartial("next-" + name);
        bed_.questions->Queue(c.Answer);
        bed_.questions->Queue(DeleteFileAnswer::No);
        // Taken after both entries were added: a completed removal lowers the count by exactly 2,
        // and Cancel leaves it as it was.
        const size_t before = bed_.manager->Count();

        EXPECT_EQ(bed_.manager->RemoveEntries({entry, next}), c.Dealt);
        EXPECT_EQ(entry->IsListed(), c.Listed);
        EXPECT_EQ(next->IsListed(), c.Listed);
        EXPECT_EQ(bed_.manager->Count(), c.Listed ? before : before - 2);
        // An entry that stays listed is still held by the manager, so waiting for its release
        // would run into the time limit.
        if (!c.Listed) {
            ASSERT_TRUE(Released(entry));
        }
        EXPECT_EQ(Exists(bed_.work / name), c.FileStays);
        // The second file survives in all three rounds, either because its own answer was No or
        // because Cancel kept its entry.
        EXPECT_TRUE(Exists(bed_.work / ("next-" + name)));
    }
    // The question names the download by its address in quotes between its two texts.
    const std::vector<std::string> questions = bed_.questions->Questions();
    ASSERT_FALSE(questions.empty());
    EXPECT_EQ(questions[0], EnglishTexts().Text(576) + "\n \"http://h.example/part0.bin\"\n" +
                                EnglishTexts().Text(577));
}

TEST_F(DownloadManagerTest, DontAskAgainMakesTheAnswerTheChoice) {
    const EntryRef first = AddPartial("a.bin");
    const EntryRef second = AddPartial("b.bin");
    // The second argument is the "don't ask again" mark. Together with Yes it turns the choice
    // from Ask into Delete.
    bed_.questions->Queue(DeleteFileAnswer::Yes, true);
    EXPECT_EQ(bed_.manager->RemoveEntries({first}), 1u);
    EXPECT_EQ(bed_.manager->GetDeleteFileChoice(), DeleteFileChoice::Delete);
    EXPECT_EQ(bed_.manager->RemoveEntries({second}), 1u);
    EXPECT_EQ(bed_.questions->Questions().size(), 1u); // the second removal asked nothing
    // The file is deleted in the background, so its absence can be checked only after the release.
    ASSERT_TRUE(Released(second));
    EXPECT_FALSE(Exists(bed_.work / "b.bin"));

    // Kept for the next start of the program.
    bed_.manager->StoreSettings();
    // Delete is stored as 2.
    EXPECT_EQ(bed_.store.Settings.DDR(), 2);
}

TEST_F(DownloadManagerTest, WithoutAnyoneToAskTheFileStays) {
    // With nobody to ask, the removal still goes through and counts as 1, but the file is spared.
    bed_.manager->SetRemovalQuestions(nullptr);
    const EntryRef entry = AddPartial("kept.bin");
    EXPECT_EQ(bed_.manager->RemoveEntries({entry}), 1u);
    ASSERT_TRUE(Released(entry));
    EXPECT_TRUE(Exists(bed_.work / "kept.bin"));
}

TEST_F(DownloadManagerTest, AReferenceOutlivesTheRemovalAndEntriesNotInTheListCount) {
    const EntryRef entry = AddPartial("held.bin");
    const uint32_t id = entry->Id();
    bed_.questions->Queue(DeleteFileAnswer::No);
    EXPECT_EQ(bed_.manager->RemoveEntries({entry}), 1u);
    // From here the test holds the last reference, so the download that is read next lives through
    // it alone.
    ASSERT_TRUE(Released(entry));
    // The scheduler's or the view's reference still reaches the download.
    EXPECT_EQ(entry->GetDownload().DisplayUrl(), "http://h.example/held.bin");
    EXPECT_FALSE(bed_.manager->FindDownload(id));
    // Removing it again deals with it without asking.
    EXPECT_EQ(bed_.manager->RemoveEntries({entry}), 1u);
    // Still the single question from the first removal.
    EXPECT_EQ(bed_.questions->Questions().size(), 1u);
    const std::vector<uint32_t> removed = bed_.link->Removed();
    // The link hears of the removal once, although RemoveEntries was called twice for the same
    // entry.
    ASSERT_EQ(removed.size(), 1u);
    EXPECT_EQ(removed[0], id);
    // And a start through the manager ignores it.
    bed_.manager->StartDownloads({entry});
    EXPECT_FALSE(entry->GetDownload().IsWorkerActive());
}

TEST_F(DownloadManagerTest, LookupsAndRenamedGroups) {
    std::vector<EntryRef> entries;
    // "Video" occurs twice to show that a rename reaches every match, and "video" differs only in
    // case.
    for (const char* group : {"Video", "Music", "Video", "video"}) {
        EntryTemplate t = bed_.Template("http://h.example/f.bin", 2, 0);
        t.Group = group;
        entries.push_back(bed_.manager->FindDownload(bed_.manager->AddEntry(std::move(t))));
    }
    ASSERT_EQ(bed_.manager->Count(), 4u);
    for (size_t i = 0; i < entries.size(); ++i) {
        // Ids count up from 0 in the order of adding, so here they equal the list positions.
        EXPECT_EQ(entries[i]->Id(), i);
        EXPECT_EQ(bed_.manager->EntryAt(i), entries[i]);
    }
    // Position 4 is one past the last of four entries. It yields an empty reference, as the
    // unknown id 99 does.
    EXPECT_FALSE(bed_.manager->EntryAt(4));
    EXPECT_FALSE(bed_.manager->FindDownload(99));

    bed_.manager->RenameGroupInEntries("Video", "Films");
    EXPECT_EQ(entries[0]->Group(), "Films");
    EXPECT_EQ(entries[1]->Group(), "Music");
    EXPECT_EQ(entries[2]->Group(), "Films");
    EXPECT_EQ(entries[3]->Group(), "video"); // exact names only
    // A template left at its defaults is not added, and the caller learns this from kNoEntryId.
    EXPECT_EQ(bed_.manager->AddEntry(EntryTemplate()), kNoEntryId);
}

TEST_F(DownloadManagerTest, TheListsSettingsAreReadAtCreationAndWrittenBack) {
    {
        // A separate bed is needed because its manager has to be replaced by one that starts from
        // prepared settings.
        ManagerTestbed bed;
        bed.manager.reset(); // it writes its own settings when it goes
        // These values must be set after the old manager is gone, or its destructor would
        // overwrite them. They read back below as Keep for 1, true for 1, 120000 unchanged and
        // kLightMode for 0.
        bed.store.Settings.SetDDR(1);
        bed.store.Settings.SetAutoDelCompleted(1);
        bed.store.Settings.SetAutosave(120000);
        bed.store.Settings.SetCurrentTUM(0);
        DownloadManagerSetup setup;
        setup.Settings = &bed.store.Settings;
        setup.Language = &EnglishTexts();
        setup.Sites = &bed.sites;
        setup.Connection = &bed.connection;
        setup.Protector = bed.store.Protector.get();
        setup.DownloadsFilePath = bed.DownloadsFile();
        bed.manager = std::make_unique<DownloadManager>(setup);
        EXPECT_EQ(bed.manager->GetDeleteFileChoice(), DeleteFileChoice::Keep);
        EXPECT_TRUE(bed.manager->AutoDeleteCompleted());
        EXPECT_EQ(bed.manager->AutosavePeriod(), 120000u);
        EXPECT_EQ(bed.manager->Mode(), kLightMode);

        // Every value differs from the one loaded, so a setting that was not written back would
        // show its old value below.
        bed.manager->SetDeleteFileChoice(DeleteFileChoice::Delete);
        bed.manager->SetAutoDeleteCompleted(false);
        bed.manager->SetAutosavePeriod(300000);
        bed.manager->SetTrafficMode(kMediumMode);
        bed.manager.reset(); // the destructor writes them
        // StoreSettings is not called here, so these values prove that destruction alone is
        // enough.
        EXPECT_EQ(bed.store.Settings.DDR(), 2);
        EXPECT_EQ(bed.store.Settings.AutoDelCompleted(), 0);
        EXPECT_EQ(bed.store.Settings.Autosave(), 300000);
        EXPECT_EQ(bed.store.Settings.CurrentTUM(), kMediumMode);
        // The table of traffic modes is written along with the current mode.
        EXPECT_TRUE(bed.store.Settings.TrafficModes().has_value());
    }
}

} // namespace
} // namespace torvik::test
