#pragma once
// The rules of the Downloads view without any window: the command numbers of its menus, the
// items of the groups tree and which downloads each shows, and which commands of the two
// context menus are enabled or checked for what is selected.
//
// Thread contract: pure functions on values.

#include <cstdint>
#include <set>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

// Commands of the downloads list (menu 133) and its toolbar buttons.
constexpr int kCmdDownloadsCreate = 50001;
constexpr int kCmdDownloadsStart = 50002;
constexpr int kCmdDownloadsStop = 50003;
constexpr int kCmdDownloadsDelete = 50004;
constexpr int kCmdDownloadsProperties = 50005;
constexpr int kCmdDownloadsOpenFolder = 50006;
constexpr int kCmdDownloadsSchedule = 50007;
constexpr int kCmdDownloadsStartAutomatically = 50008;
constexpr int kCmdDownloadsLaunchFile = 32800;
// Commands of the groups tree (menu 142).
constexpr int kCmdGroupProperties = 32786;
constexpr int kCmdGroupDelete = 32785;
constexpr int kCmdGroupCreate = 32787;
constexpr int kCmdGroupStartAll = 32788;
constexpr int kCmdGroupStopAll = 32789;
constexpr int kCmdGroupDeleteAll = 32790;
constexpr int kCmdGroupDeleteSuccessful = 32791;
constexpr int kCmdGroupOpenFolder = 32799;
// The view's own View-menu items (numbered by the main window from its first view item).
constexpr int kViewItemGroupsTree = 0; // language string 55, "AllGroups"
constexpr int kViewItemLowerPane = 1;  // language string 56, "DLInfo"

// Language strings of the view.
constexpr int kGroupsItemString = 100;
constexpr int kStatesItemString = 101;
constexpr int kCompletedItemString = 102;
constexpr int kRunningItemString = 103;
constexpr int kScheduledItemString = 104;
constexpr int kStoppedItemString = 105;
constexpr int kLogTabString = 149;
constexpr int kSectionsMapTabString = 150;
constexpr int kDeleteQuestionString = 139;
constexpr int kDeleteGroupQuestionString = 140;
constexpr int kConfirmationTitleString = 141;
constexpr int kPropertiesTitleString = 65;
// Names of the stored layouts.
inline constexpr const char* kDownloadsListLayout = "DownloadsList";
inline constexpr const char* kDownloadsLogLayout = "DownloadsLog";
inline constexpr const char* kDownloadsGroupsPane = "DownloadsGroups";
inline constexpr const char* kDownloadsSplitter = "Downloads_DL_LOG";
inline constexpr int kLogColumnWidths[3] = {85, 70, 300};

// An item of the groups tree.
enum class TreeItemKind {
    None,       // no item (a click beside the items)
    GroupsRoot, // language string 100: every download
    Group,      // a group other than the undeletable one
    OtherGroup, // language string 106: the undeletable group "Other"
    StatesRoot, // language string 101: every download
    Completed,  // 102
    Running,    // 103
    Stopped,    // 105: neither running nor complete
    Scheduled,  // 104: the scheduler holds a task for it
};

[[nodiscard]] bool IsStateItem(TreeItemKind kind);

// What the filter needs to know of one download.
struct EntryFilterFacts {
    std::string Group;
    bool Running = false;
    bool Complete = false;
    bool Scheduled = false;
};

// Whether the tree item shows the download. groupName: the group of a Group item ("Other" for
// the OtherGroup item); group names compare ignoring case.
[[nodiscard]] bool ItemShowsEntry(TreeItemKind kind, std::string_view groupName,
                                  const EntryFilterFacts& entry);

// What the list menu needs to know of one selected download.
struct SelectedEntryFacts {
    bool Running = false;
    bool Complete = false;
    bool StartFlag = false;
};

struct MenuState {
    std::set<int> Disabled;
    std::set<int> Checked;

    [[nodiscard]] bool IsEnabled(int command) const { return !Disabled.count(command); }
    [[nodiscard]] bool IsChecked(int command) const { return Checked.count(command) != 0; }
};

// The commands of the downloads list's menu, in menu order.
inline constexpr int kDownloadsMenuCommands[] = {
    kCmdDownloadsCreate,     kCmdDownloadsStart,
    kCmdDownloadsStop,       kCmdDownloadsSchedule,
    kCmdDownloadsDelete,     kCmdDownloadsLaunchFile,
    kCmdDownloadsOpenFolder, kCmdDownloadsStartAutomatically,
    kCmdDownloadsProperties};
// Language strings of those items (with their accelerator marks).
inline constexpr int kDownloadsMenuStrings[] = {44, 45, 46, 47, 59, 60, 61, 62, 65};
// The commands of the groups tree's menu, in menu order.
inline constexpr int kGroupsMenuCommands[] = {
    kCmdGroupCreate,    kCmdGroupDelete,           kCmdGroupStartAll,   kCmdGroupStopAll,
    kCmdGroupDeleteAll, kCmdGroupDeleteSuccessful, kCmdGroupOpenFolder, kCmdGroupProperties};
inline constexpr int kGroupsMenuStrings[] = {76, 77, 79, 80, 81, 82, 83, 78};

[[nodiscard]] MenuState DownloadsMenuState(const std::vector<SelectedEntryFacts>& selected);
[[nodiscard]] MenuState GroupsMenuState(TreeItemKind item);

} // namespace torvik
