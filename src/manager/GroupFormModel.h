#pragma once
// The data side of the group dialog, without any window: what the dialog shows for a new or an
// existing group, how the folder follows the name while the user types it, the checks of OK
// (an empty name, a name that is taken, an empty folder) and the record OK stores.

#include "manager/GroupList.h"

#include <optional>
#include <string>
#include <string_view>

namespace torvik {

inline constexpr int kGroupNameEmptyMessage = 122;
inline constexpr int kGroupNameTakenMessage = 124;
inline constexpr int kGroupFolderEmptyMessage = 125;
inline constexpr int kGroupRefusalTitle = 123;
inline constexpr int kNewGroupTitle = 107;
inline constexpr int kEditGroupTitle = 112;

enum class GroupFormField { Name, Folder };

struct GroupFormRefusal {
    int MessageNumber = 0; // language string, shown titled kGroupRefusalTitle
    GroupFormField Focus = GroupFormField::Name;
};

// UI thread; one per open dialog.
class GroupFormModel {
  public:
    // A new group: empty name and extensions; folder, priority and base folder from the
    // undeletable group. otherDisplayName: language string 106, the undeletable group's name as
    // the user sees it.
    [[nodiscard]] static GroupFormModel ForNewGroup(const GroupList& groups,
                                                    std::string otherDisplayName);
    // None when index names no group.
    [[nodiscard]] static std::optional<GroupFormModel>
    ForExistingGroup(const GroupList& groups, size_t index, std::string otherDisplayName);

    [[nodiscard]] bool IsNew() const { return !index_.has_value(); }
    [[nodiscard]] int TitleString() const { return IsNew() ? kNewGroupTitle : kEditGroupTitle; }
    // The undeletable group's name cannot be edited; the dialog shows ShownName read-only and
    // starts in the folder box.
    [[nodiscard]] bool IsNameReadOnly() const { return group_.Undeletable != 0; }
    [[nodiscard]] GroupFormField InitialFocus() const {
        return IsNameReadOnly() ? GroupFormField::Folder : GroupFormField::Name;
    }
    [[nodiscard]] std::string ShownName() const;
    [[nodiscard]] bool FolderFollowsName() const { return folderFollows_; }

    [[nodiscard]] const std::string& Name() const { return group_.Name; }
    [[nodiscard]] const std::string& Folder() const { return group_.Folder; }
    [[nodiscard]] const std::string& Extensions() const { return group_.Extensions; }
    [[nodiscard]] int Priority() const { return group_.Priority; }
    // Language string of the priority label: 117 + priority.
    [[nodiscard]] int PriorityLabelString() const { return 117 + group_.Priority; }

    // Typing in the name box; while the folder follows the name it becomes base folder + name.
    // Ignored for the undeletable group.
    void SetName(std::string_view name);
    // Typing in the folder box (or a folder picked with the browse button): from now on the
    // folder is the user's own and no longer follows the name.
    void SetFolder(std::string_view folder);
    void SetExtensions(std::string_view extensions);
    void SetPriority(int priority); // clamped to 0..4

    // The checks of OK, in the dialog's order; none when OK may go on.
    [[nodiscard]] std::optional<GroupFormRefusal> Check(const GroupList& groups) const;
    // The record OK stores: the folder ends with "/".
    [[nodiscard]] DownloadGroup Result() const;

    struct CommitOutcome {
        std::optional<GroupFormRefusal> Refusal; // the dialog stays open
        bool Stored = false;                     // Add or Update succeeded
        std::string Folder;                      // what to add to the folder history
    };
    // Check, then Add (a new group) or Update (an existing one).
    [[nodiscard]] CommitOutcome Commit(GroupList& groups) const;

  private:
    GroupFormModel() = default;

    std::optional<size_t> index_; // the edited group; none for a new one
    std::string storedName_;      // its name when the dialog opened
    DownloadGroup group_;
    std::string otherDisplayName_;
    std::string baseFolder_;
    bool folderFollows_ = false;
};

} // namespace torvik
