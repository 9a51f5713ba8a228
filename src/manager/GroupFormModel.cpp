/*
 * Holds a working copy of one group while its dialog is open and writes to the group list only in
 * Commit. A factory fills the copy, the setters change it within the capacities and the priority
 * range, and Commit runs Check, builds the record with Result and hands it to Add or Update. While
 * the folder follows the name, it is rebuilt from the base folder at each name change; a different
 * folder set directly ends that for good.
 */
#include "manager/GroupFormModel.h"

#include "common/Text.h"

#include <algorithm>
#include <utility>

namespace torvik {

GroupFormModel GroupFormModel::ForNewGroup(const GroupList& groups, std::string otherDisplayName) {
    GroupFormModel model;
    model.otherDisplayName_ = std::move(otherDisplayName);
    if (const std::optional<DownloadGroup> other = groups.Undeletable()) {
        model.group_.Folder = other->Folder;
        model.group_.Priority = other->Priority;
    }
    // With the base "/dl/", typing "Video" gives "/dl/Video"; Result adds the closing separator.
    model.baseFolder_ = model.group_.Folder;
    model.folderFollows_ = true;
    return model;
}

std::optional<GroupFormModel> GroupFormModel::ForExistingGroup(const GroupList& groups,
                                                               size_t index,
                                                               std::string otherDisplayName) {
    std::optional<DownloadGroup> group = groups.Get(index);
    if (!group)
        return std::nullopt;
    GroupFormModel model;
    model.index_ = index;
    // Copied before the group is moved from in the next step.
    model.storedName_ = group->Name;
    model.group_ = std::move(*group);
    model.otherDisplayName_ = std::move(otherDisplayName);
    // The folder follows the name when it is some base folder + the name + the separator.
    const std::string& folder = model.group_.Folder;
    const std::string& name = model.group_.Name;
    // The size test keeps the subtraction below from wrapping around.
    if (!model.IsNameReadOnly() && !name.empty() && folder.size() > name.size() &&
        folder.back() == '/') {
        // For "/dl/Video/" and "Video" this is 10 - 1 - 5 = 4, so the base folder becomes "/dl/".
        const size_t at = folder.size() - 1 - name.size();
        if (GroupNamesEqual(std::string_view(folder).substr(at, name.size()), name)) {
            model.folderFollows_ = true;
            model.baseFolder_ = folder.substr(0, at);
        }
    }
    return model;
}

std::string GroupFormModel::ShownName() const {
    return IsNameReadOnly() ? otherDisplayName_ : group_.Name;
}

void GroupFormModel::SetName(std::string_view name) {
    if (IsNameReadOnly())
        return;
    group_.Name = CutToCapacity(name, kGroupNameCapacity);
    // Sets the field directly, because SetFolder would end the following.
    if (folderFollows_)
        group_.Folder = CutToCapacity(baseFolder_ + group_.Name, kGroupFolderCapacity);
}

void GroupFormModel::SetFolder(std::string_view folder) {
    std::string cut = CutToCapacity(folder, kGroupFolderCapacity);
    // Compared after the cut, so setting the text already held does not end the following.
    if (cut == group_.Folder)
        return;
    group_.Folder = std::move(cut);
    folderFollows_ = false;
}

void GroupFormModel::SetExtensions(std::string_view extensions) {
    group_.Extensions = CutToCapacity(extensions, kGroupExtensionsCapacity);
}

void GroupFormModel::SetPriority(int priority) {
    group_.Priority = std::clamp(priority, kLowestPriority, kHighestPriority);
}

std::optional<GroupFormRefusal> GroupFormModel::Check(const GroupList& groups) const {
    if (!IsNameReadOnly()) {
        if (Trim(group_.Name).empty())
            return GroupFormRefusal{kGroupNameEmptyMessage, GroupFormField::Name};
        // An unchanged name, or one that differs only in case, skips these tests, since FindByName
        // would find the edited group itself. A new group has an empty stored name, so its name is
        // tested.
        if (!GroupNamesEqual(group_.Name, storedName_)) {
            // The undeletable group's display name would make two groups look the same; a name
            // that cannot name a stored group is refused the same way.
            if (groups.FindByName(group_.Name) >= 0 ||
                GroupNamesEqual(group_.Name, otherDisplayName_) ||
                !GroupList::IsAcceptableName(group_.Name))
                return GroupFormRefusal{kGroupNameTakenMessage, GroupFormField::Name};
        }
    }
    if (Trim(group_.Folder).empty())
        return GroupFormRefusal{kGroupFolderEmptyMessage, GroupFormField::Folder};
    return std::nullopt;
}

DownloadGroup GroupFormModel::Result() const {
    DownloadGroup result = group_;
    if (IsNameReadOnly())
        result.Name = storedName_;
    if (result.Folder.empty() || result.Folder.back() != '/')
        result.Folder += '/';
    return result;
}

GroupFormModel::CommitOutcome GroupFormModel::Commit(GroupList& groups) const {
    CommitOutcome outcome;
    // The list can change after this check. Add and Update test the name again under their own
    // lock, so Stored can be false without a Refusal.
    outcome.Refusal = Check(groups);
    if (outcome.Refusal)
        return outcome;
    DownloadGroup result = Result();
    // Copied before result is moved into the list.
    outcome.Folder = result.Folder;
    outcome.Stored =
        index_ ? groups.Update(*index_, std::move(result)) : groups.Add(std::move(result));
    return outcome;
}

} // namespace torvik
