/*
 * Turns plain facts about downloads and the clicked tree item into answers for the view: which
 * downloads an item shows, and which menu commands are disabled or checked. The functions keep no
 * state and work only on their arguments. A menu state starts empty, which means enabled and
 * unchecked, and each rule only adds commands to it. The two menu functions are independent: one
 * looks at the selected downloads, the other at the kind of tree item alone.
 */
#include "manager/DownloadsViewRules.h"

#include "manager/GroupList.h"

#include <algorithm>

namespace torvik {

bool IsStateItem(TreeItemKind kind) {
    switch (kind) {
    case TreeItemKind::Completed:
    case TreeItemKind::Running:
    case TreeItemKind::Stopped:
    case TreeItemKind::Scheduled:
        return true;
    case TreeItemKind::None:
    case TreeItemKind::GroupsRoot:
    case TreeItemKind::Group:
    case TreeItemKind::OtherGroup:
    case TreeItemKind::StatesRoot:
        return false;
    }
    // Reached only by a value outside the enumeration, as each enumerator returns above.
    return false;
}

bool ItemShowsEntry(TreeItemKind kind, std::string_view groupName, const EntryFilterFacts& entry) {
    switch (kind) {
    case TreeItemKind::None:
        return false;
    case TreeItemKind::GroupsRoot:
    case TreeItemKind::StatesRoot:
        return true;
    case TreeItemKind::Group:
        return GroupNamesEqual(entry.Group, groupName);
    case TreeItemKind::OtherGroup:
        return GroupNamesEqual(entry.Group, kUndeletableGroupName);
    case TreeItemKind::Completed:
        return entry.Complete;
    case TreeItemKind::Running:
        return entry.Running;
    case TreeItemKind::Stopped:
        // Items may overlap: a scheduled download that is neither running nor complete shows here
        // and under Scheduled.
        return !entry.Running && !entry.Complete;
    case TreeItemKind::Scheduled:
        return entry.Scheduled;
    }
    return false;
}

MenuState DownloadsMenuState(const std::vector<SelectedEntryFacts>& selected) {
    MenuState state;
    // Needs its own branch: the tests below are false for an empty selection, so they would leave
    // Start enabled and show the start flag as checked.
    if (selected.empty()) {
        for (int command : kDownloadsMenuCommands)
            if (command != kCmdDownloadsCreate)
                state.Disabled.insert(command);
        return state;
    }
    const auto any = [&](auto test) { return std::any_of(selected.begin(), selected.end(), test); };
    // One unsuitable download blocks the command for the whole selection: with one stopped and one
    // running, both Start and Stop are disabled.
    if (any([](const SelectedEntryFacts& e) { return e.Running || e.Complete; }))
        state.Disabled.insert(kCmdDownloadsStart);
    if (any([](const SelectedEntryFacts& e) { return !e.Running; }))
        state.Disabled.insert(kCmdDownloadsStop);
    if (any([](const SelectedEntryFacts& e) { return e.Complete; }))
        state.Disabled.insert(kCmdDownloadsSchedule);
    if (any([](const SelectedEntryFacts& e) { return !e.Complete; }))
        state.Disabled.insert(kCmdDownloadsLaunchFile);
    // Checked only when each selected download has the flag; two out of three leave it unchecked.
    if (!any([](const SelectedEntryFacts& e) { return !e.StartFlag; }))
        state.Checked.insert(kCmdDownloadsStartAutomatically);
    return state;
}

MenuState GroupsMenuState(TreeItemKind item) {
    MenuState state;
    const auto disable = [&](std::initializer_list<int> commands) {
        state.Disabled.insert(commands.begin(), commands.end());
    };
    switch (item) {
    case TreeItemKind::None:
        for (int command : kGroupsMenuCommands)
            if (command != kCmdGroupCreate)
                state.Disabled.insert(command);
        break;
    case TreeItemKind::GroupsRoot:
    case TreeItemKind::StatesRoot:
        disable({kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder});
        break;
    case TreeItemKind::Group:
        break;
    case TreeItemKind::OtherGroup:
        disable({kCmdGroupDelete});
        break;
    case TreeItemKind::Completed:
        // Deleting the successful downloads stays enabled here, while the three items below
        // disable it and keep start, stop and delete all.
        disable({kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupStartAll,
                 kCmdGroupStopAll, kCmdGroupDeleteAll});
        break;
    case TreeItemKind::Running:
    case TreeItemKind::Stopped:
    case TreeItemKind::Scheduled:
        disable(
            {kCmdGroupProperties, kCmdGroupDelete, kCmdGroupOpenFolder, kCmdGroupDeleteSuccessful});
        break;
    }
    return state;
}

} // namespace torvik
