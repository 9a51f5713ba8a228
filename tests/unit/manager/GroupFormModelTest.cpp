/*
 * Checks the model behind the form that adds or edits a download group. A form is built from the
 * group list by ForNewGroup or ForExistingGroup, takes its edits through setters and hands the
 * result back to the list in Commit. Commit either stores the group and reports its final folder,
 * or returns a refusal with a message number and the field to focus. The fixture opens a list over
 * its own store for each test, so the default groups start at known places: Video 0, Music 1,
 * Software 2, Other 3.
 */
#include "manager/GroupFormModel.h"

#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// The undeletable group's name as a German user sees it.
constexpr const char* kOtherShown = "Sonstige";

class GroupFormTest : public ::testing::Test {
  protected:
    // A fatal failure here keeps the test body from running, so the tests can rely on an opened
    // list.
    void SetUp() override { ASSERT_TRUE(groups_.Open().Ok); }

    test::TestStore store_;
    // Declared after the store because members are built in order and the list is constructed from
    // store_.Settings.
    GroupList groups_{store_.Settings, "/home/u/Downloads"};
};

TEST_F(GroupFormTest, ANewGroupStartsFromTheUndeletableGroupAndItsFolderFollowsTheName) {
    DownloadGroup other = *groups_.Undeletable();
    // Differs from the default priority of 2, so the 3 expected below shows that the form copies
    // the group and not a constant.
    other.Priority = 3;
    ASSERT_TRUE(groups_.Update(static_cast<size_t>(groups_.UndeletableIndex()), other));

    GroupFormModel form = GroupFormModel::ForNewGroup(groups_, kOtherShown);
    EXPECT_TRUE(form.IsNew());
    EXPECT_EQ(form.TitleString(), kNewGroupTitle);
    EXPECT_FALSE(form.IsNameReadOnly());
    EXPECT_EQ(form.InitialFocus(), GroupFormField::Name);
    EXPECT_EQ(form.Name(), "");
    EXPECT_EQ(form.Extensions(), "");
    EXPECT_EQ(form.Folder(), "/home/u/Downloads/");
    EXPECT_EQ(form.Priority(), 3);
    EXPECT_EQ(form.PriorityLabelString(), 120);
    EXPECT_TRUE(form.FolderFollowsName());

    // Two calls stand for typing: the second name replaces the first in the folder, giving
    // Downloads/Images and not Downloads/Ima/Images.
    form.SetName("Ima");
    form.SetName("Images");
    EXPECT_EQ(form.Folder(), "/home/u/Downloads/Images");
    form.SetExtensions("png jpg");
    form.SetPriority(9);
    const GroupFormModel::CommitOutcome outcome = form.Commit(groups_);
    EXPECT_FALSE(outcome.Refusal.has_value());
    EXPECT_TRUE(outcome.Stored);
    EXPECT_EQ(outcome.Folder, "/home/u/Downloads/Images/");
    const DownloadGroup added = *groups_.Get(static_cast<size_t>(groups_.FindByName("Images")));
    // Commit added the closing slash and lowered priority 9 to the highest allowed, 4.
    EXPECT_EQ(added, (DownloadGroup{"Images", "/home/u/Downloads/Images/", 4, "png jpg", 0}));
}

TEST_F(GroupFormTest, AnExistingFolderFollowsTheNameOnlyWhenItEndsWithIt) {
    // The last folder part must equal the name, ignoring case, and be closed by a slash. So
    // /srv/video/Video/ changes its last part alone, while /home/u/Video is left as it is.
    const struct {
        const char* Folder;
        bool Follows;
        const char* AfterRename;
    } cases[] = {
        {"/home/u/Downloads/Video/", true, "/home/u/Downloads/Clips"},
        {"/home/u/Downloads/VIDEO/", true, "/home/u/Downloads/Clips"},
        {"/srv/video/Video/", true, "/srv/video/Clips"},
        {"/home/u/Videos/", false, "/home/u/Videos/"},
        {"/home/u/Video/films/", false, "/home/u/Video/films/"},
        {"/home/u/Video", false, "/home/u/Video"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Folder);
        DownloadGroup video = *groups_.Get(0);
        video.Name = "Video";
        video.Folder = c.Folder;
        ASSERT_TRUE(groups_.Update(0, video));
        std::optional<GroupFormModel> form =
            GroupFormModel::ForExistingGroup(groups_, 0, kOtherShown);
        ASSERT_TRUE(form.has_value());
        EXPECT_EQ(form->TitleString(), kEditGroupTitle);
        EXPECT_EQ(form->FolderFollowsName(), c.Follows);
        form->SetName("Clips");
        EXPECT_EQ(form->Folder(), c.AfterRename);
    }
    // An index past the end of the list gives an empty optional.
    EXPECT_FALSE(GroupFormModel::ForExistingGroup(groups_, 99, kOtherShown).has_value());
}

TEST_F(GroupFormTest, AFolderTheUserTypedNoLongerFollowsTheName) {
    GroupFormModel form = GroupFormModel::ForNewGroup(groups_, kOtherShown);
    form.SetName("Books");
    form.SetFolder("/data/library");
    form.SetName("Ebooks");
    EXPECT_FALSE(form.FolderFollowsName());
    // The typed folder survives the second rename and gains just the closing slash.
    EXPECT_EQ(form.Result().Folder, "/data/library/");
}

TEST_F(GroupFormTest, RefusesWhatOkCannotStore) {
    // Names are compared ignoring case, and the undeletable group blocks two of them: its stored
    // name Other and the translated name passed to the form.
    const struct {
        const char* Description;
        int Group; // -1: a new group
        const char* Name;
        const char* Folder;
        int Message;
        GroupFormField Focus;
    } cases[] = {
        {"an empty name", -1, "", "/x/", kGroupNameEmptyMessage, GroupFormField::Name},
        {"a blank name", -1, "   ", "/x/", kGroupNameEmptyMessage, GroupFormField::Name},
        {"another group's name", -1, "music", "/x/", kGroupNameTakenMessage, GroupFormField::Name},
        {"the internal name of the undeletable group", -1, "OTHER", "/x/", kGroupNameTakenMessage,
         GroupFormField::Name},
        {"the shown name of the undeletable group", -1, "SONSTIGE", "/x/", kGroupNameTakenMessage,
         GroupFormField::Name},
        {"a name with a backslash", -1, "a\\b", "/x/", kGroupNameTakenMessage,
         GroupFormField::Name},
        {"an empty folder", -1, "Books", "", kGroupFolderEmptyMessage, GroupFormField::Folder},
        {"renamed onto another group", 0, "Software", "/x/", kGroupNameTakenMessage,
         GroupFormField::Name},
        {"an existing group's empty name", 0, "", "/x/", kGroupNameEmptyMessage,
         GroupFormField::Name},
        {"the undeletable group's empty folder", 3, "ignored", "", kGroupFolderEmptyMessage,
         GroupFormField::Folder},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Description);
        std::optional<GroupFormModel> form =
            c.Group < 0 ? GroupFormModel::ForNewGroup(groups_, kOtherShown)
                        : GroupFormModel::ForExistingGroup(groups_, static_cast<size_t>(c.Group),
                                                           kOtherShown);
        ASSERT_TRUE(form.has_value());
        form->SetName(c.Name);
        // Set last, so that the folder under test stands as typed whatever SetName did to it.
        form->SetFolder(c.Folder);
        const GroupFormModel::CommitOutcome outcome = form->Commit(groups_);
        ASSERT_TRUE(outcome.Refusal.has_value());
        EXPECT_EQ(outcome.Refusal->MessageNumber, c.Message);
        EXPECT_EQ(outcome.Refusal->Focus, c.Focus);
        EXPECT_FALSE(outcome.Stored);
    }
    // Still the four defaults: no refused new group was added.
    EXPECT_EQ(groups_.Count(), 4u);
}

TEST_F(GroupFormTest, TheUndeletableGroupKeepsItsNameAndOnlyItsOtherFieldsChange) {
    const size_t index = static_cast<size_t>(groups_.UndeletableIndex());
    std::optional<GroupFormModel> form =
        GroupFormModel::ForExistingGroup(groups_, index, kOtherShown);
    ASSERT_TRUE(form.has_value());
    EXPECT_TRUE(form->IsNameReadOnly());
    EXPECT_EQ(form->ShownName(), kOtherShown);
    EXPECT_EQ(form->InitialFocus(), GroupFormField::Folder);
    // Has no effect on a read-only name: the stored name stays the internal Other, neither Misc
    // nor the shown Sonstige.
    form->SetName("Misc");
    form->SetFolder("/mnt/rest");
    form->SetPriority(0);
    const GroupFormModel::CommitOutcome outcome = form->Commit(groups_);
    ASSERT_FALSE(outcome.Refusal.has_value());
    EXPECT_TRUE(outcome.Stored);
    EXPECT_EQ(*groups_.Get(index), (DownloadGroup{"Other", "/mnt/rest/", 0, "", 1}));
}

TEST_F(GroupFormTest, AnExistingGroupMayKeepItsNameInOtherLetters) {
    std::optional<GroupFormModel> form = GroupFormModel::ForExistingGroup(groups_, 1, kOtherShown);
    ASSERT_TRUE(form.has_value());
    // Equals the stored Music when case is ignored, so the check for a taken name has to leave out
    // the group being edited.
    form->SetName("MUSIC");
    const GroupFormModel::CommitOutcome outcome = form->Commit(groups_);
    EXPECT_FALSE(outcome.Refusal.has_value());
    EXPECT_TRUE(outcome.Stored);
    EXPECT_EQ(groups_.NameAt(1), "MUSIC");
    EXPECT_EQ(groups_.Get(1)->Folder, "/home/u/Downloads/MUSIC/");
}

} // namespace
} // namespace torvik
