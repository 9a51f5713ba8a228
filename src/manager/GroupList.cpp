/*
 * Keeps the download groups in memory and stores each as a sub-section of the settings, named
 * after the group. Open fills the list from the store or the defaults; Add changes memory only,
 * Save writes the groups out, and Update and Delete also change the store where a name changes or
 * goes. mutex_ guards the list and the rename handler and is not held during store calls.
 * writeMutex_ keeps Save, Update and Delete apart over their store work and is taken before
 * mutex_.
 */
#include "manager/GroupList.h"

#include "app/SettingsStore.h"
#include "common/Text.h"

#include <algorithm>
#include <cwctype>
#include <utility>

namespace torvik {
namespace {

constexpr std::string_view kOutFolderValue = "OutFolder";
constexpr std::string_view kExtensionsValue = "Extensions";
constexpr std::string_view kPriorityValue = "Priority";
constexpr std::string_view kUndeadValue = "Undead";

// Next code point of UTF-8 text; a byte that starts no valid sequence stands for itself.
char32_t NextCodePoint(std::string_view text, size_t& pos) {
    const auto lead = static_cast<unsigned char>(text[pos]);
    size_t extra = 0;
    char32_t cp = lead;
    // C0, C1 and F5 upward start no valid sequence, so they keep extra at 0 and are returned as
    // single bytes.
    if (lead >= 0xC2 && lead <= 0xDF) {
        extra = 1;
        cp = lead & 0x1F;
    } else if (lead >= 0xE0 && lead <= 0xEF) {
        extra = 2;
        cp = lead & 0x0F;
    } else if (lead >= 0xF0 && lead <= 0xF4) {
        extra = 3;
        cp = lead & 0x07;
    }
    // Catches a sequence cut off by the end of the text. Each path moves pos by at least one byte,
    // so a caller's loop ends on damaged text too.
    if (extra == 0 || text.size() - pos <= extra) {
        ++pos;
        return lead;
    }
    for (size_t i = 1; i <= extra; ++i) {
        const auto next = static_cast<unsigned char>(text[pos + i]);
        if ((next & 0xC0) != 0x80) {
            ++pos;
            return lead;
        }
        // Each following byte adds six bits: C3 A9 starts as 3 and becomes (3 << 6) | 0x29 = 0xE9.
        cp = (cp << 6) | (next & 0x3F);
    }
    pos += 1 + extra;
    return cp;
}

char32_t FoldCase(char32_t cp) {
    // ASCII folds the same way in any locale; other letters depend on the C locale that towlower
    // uses.
    if (cp < 0x80)
        return static_cast<unsigned char>(ToLowerAscii(static_cast<char>(cp)));
    return static_cast<char32_t>(std::towlower(static_cast<wint_t>(cp)));
}

// The backslash separates the levels of the section path, so a group name must not contain one;
// IsAcceptableName refuses it.
std::string GroupSection(std::string_view name) {
    std::string section(kGroupsSection);
    section += '\\';
    section += name;
    return section;
}

// Gives a folder that ends with one added separator where needed: "/dl" and "Video" become
// "/dl/Video/", and an empty child gives "/dl/".
std::string FolderBelow(std::string_view base, std::string_view child) {
    std::string folder(base);
    if (folder.empty() || folder.back() != '/')
        folder += '/';
    folder += child;
    if (!child.empty())
        folder += '/';
    return folder;
}

} // namespace

// Each text has its own position because a letter may take a different number of bytes in its
// other case. Both must be at their end, so "Video" does not equal "Video2".
bool GroupNamesEqual(std::string_view a, std::string_view b) {
    size_t i = 0, j = 0;
    while (i < a.size() && j < b.size()) {
        if (FoldCase(NextCodePoint(a, i)) != FoldCase(NextCodePoint(b, j)))
            return false;
    }
    return i == a.size() && j == b.size();
}

std::string CutToCapacity(std::string_view text, size_t capacity) {
    if (capacity == 0)
        return {};
    if (text.size() < capacity)
        return std::string(text);
    // The result has at most capacity - 1 bytes. If the cut would fall inside a character, it
    // moves back to that character's first byte: "abcé" has five bytes, and with capacity 5 the
    // cut goes from 4 to 3, leaving "abc".
    size_t end = capacity - 1;
    while (end > 0 && (static_cast<unsigned char>(text[end]) & 0xC0) == 0x80)
        --end;
    return std::string(text.substr(0, end));
}

GroupList::GroupList(SettingsStore& settings, std::string downloadFolder)
    : settings_(settings), downloadFolder_(std::move(downloadFolder)) {}

void GroupList::SetRenameHandler(RenameHandler handler) {
    std::lock_guard lock(mutex_);
    renameHandler_ = std::move(handler);
}

GroupsOpenResult GroupList::Open() {
    GroupsOpenResult result;
    if (!settings_.SectionExists(kGroupsSection)) {
        // The section is made by the first save, with the groups in it: a program that ends
        // before that finds no section, not an empty one, at its next start.
        std::lock_guard lock(mutex_);
        groups_ = DefaultGroups(downloadFolder_);
        result.Ok = true;
        result.CreatedDefaults = true;
        return result;
    }
    // A false result still leaves the groups that were read in the list, and the repair below
    // builds on them.
    if (Load()) {
        result.Ok = true;
        return result;
    }

    // Without the undeletable group the Downloads view could never open: keep what was read and
    // bring back every default group that is missing; a group named "Other" becomes the
    // undeletable one again.
    std::lock_guard lock(mutex_);
    // The repair changes memory only; the store has it after the next Save. A group found by name
    // keeps its folder, extensions and priority.
    for (const DownloadGroup& standard : DefaultGroups(downloadFolder_)) {
        const int index = FindByNameLocked(standard.Name);
        if (index < 0)
            groups_.push_back(standard);
        else if (standard.Undeletable)
            groups_[static_cast<size_t>(index)].Undeletable = 1;
    }
    result.Ok = true;
    result.Restored = true;
    result.Problem = "The download groups in the settings were incomplete: the group \"Other\" "
                     "was missing. The default groups have been restored.";
    return result;
}

bool GroupList::Load() {
    // Read into a local list first, so other threads keep seeing the old list and mutex_ is not
    // held during the store reads.
    std::vector<DownloadGroup> loaded;
    for (const std::string& name : settings_.SubsectionNames(kGroupsSection)) {
        const std::string section = GroupSection(name);
        DownloadGroup group;
        group.Name = name;
        group.Folder = CutToCapacity(
            settings_.GetString(section, kOutFolderValue, FolderBelow(downloadFolder_, "")),
            kGroupFolderCapacity);
        group.Extensions =
            CutToCapacity(settings_.GetString(section, kExtensionsValue), kGroupExtensionsCapacity);
        group.Priority =
            std::clamp(settings_.GetInt(section, kPriorityValue, kDefaultGroupPriority),
                       kLowestPriority, kHighestPriority);
        // Any number other than 0 counts as set and is normalised to 1.
        group.Undeletable = settings_.GetInt(section, kUndeadValue, 0) != 0 ? 1 : 0;
        loaded.push_back(std::move(group));
    }
    const bool usable = std::any_of(loaded.begin(), loaded.end(),
                                    [](const DownloadGroup& g) { return g.Undeletable != 0; });
    std::lock_guard lock(mutex_);
    groups_ = std::move(loaded);
    return usable;
}

bool GroupList::Save() {
    // Taken before the list is copied. Otherwise a rename could finish between the copy and the
    // writes, and the old name's sub-section would be written again.
    std::lock_guard writing(writeMutex_);
    // Works on a copy, so the list stays usable during the writes. The first failure ends the
    // loop, and groups written before it stay written.
    for (const DownloadGroup& group : Groups())
        if (!WriteGroup(group))
            return false;
    return true;
}

size_t GroupList::Count() const {
    std::lock_guard lock(mutex_);
    return groups_.size();
}

std::optional<DownloadGroup> GroupList::Get(size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= groups_.size())
        return std::nullopt;
    // Returns a copy; the index may name another group as soon as the lock is released.
    return groups_[index];
}

std::string GroupList::NameAt(size_t index) const {
    std::lock_guard lock(mutex_);
    return index < groups_.size() ? groups_[index].Name : std::string();
}

std::vector<DownloadGroup> GroupList::Groups() const {
    std::lock_guard lock(mutex_);
    return groups_;
}

int GroupList::FindByName(std::string_view name) const {
    std::lock_guard lock(mutex_);
    return FindByNameLocked(name);
}

int GroupList::FindByExtension(std::string_view ext) const {
    // An empty extension would equal the empty word between two blanks and pick that group by
    // accident.
    if (ext.empty())
        return -1;
    std::lock_guard lock(mutex_);
    // The first group in list order wins when several list the same extension.
    for (size_t i = 0; i < groups_.size(); ++i) {
        // Split at every single blank: two blanks in a row give an empty word, which matches
        // nothing, and the words around it are still found.
        for (const std::string& word : Split(groups_[i].Extensions, ' '))
            if (GroupNamesEqual(word, ext))
                return static_cast<int>(i);
    }
    return -1;
}

int GroupList::UndeletableIndex() const {
    std::lock_guard lock(mutex_);
    for (size_t i = 0; i < groups_.size(); ++i)
        if (groups_[i].Undeletable)
            return static_cast<int>(i);
    return -1;
}

std::optional<DownloadGroup> GroupList::Undeletable() const {
    std::lock_guard lock(mutex_);
    for (const DownloadGroup& group : groups_)
        if (group.Undeletable)
            return group;
    return std::nullopt;
}

bool GroupList::Add(DownloadGroup group) {
    if (!IsAcceptableName(group.Name))
        return false;
    // Cleared whatever the caller passed, so the undeletable group cannot come in this way.
    group.Undeletable = 0;
    // The name search and the insertion share one lock, so two threads cannot both add the same
    // name.
    std::lock_guard lock(mutex_);
    if (FindByNameLocked(group.Name) >= 0)
        return false;
    groups_.push_back(std::move(group));
    return true;
}

bool GroupList::Update(size_t index, DownloadGroup group) {
    // Held to the end, through the handler call, so no Save or Delete comes between the store
    // change and the list change. Add does not take it and can still extend the list.
    std::lock_guard writing(writeMutex_);
    DownloadGroup old;
    {
        std::lock_guard lock(mutex_);
        if (index >= groups_.size())
            return false;
        old = groups_[index];
        // The undeletable group keeps its name and mark whatever the caller passes; its other
        // fields can change.
        if (old.Undeletable) {
            group.Name = old.Name;
            group.Undeletable = 1;
        } else {
            group.Undeletable = 0;
        }
        if (!IsAcceptableName(group.Name))
            return false;
        // Finding the group itself is no clash, which allows a change of case such as "video" to
        // "Video".
        const int clash = FindByNameLocked(group.Name);
        if (clash >= 0 && static_cast<size_t>(clash) != index)
            return false;
    }

    // Only a rename touches the store here. Other changed fields stay in memory until Save writes
    // them.
    if (group.Name != old.Name) {
        if (EqualsIgnoreCase(group.Name, old.Name)) {
            // The store takes both spellings for one sub-section, which keeps its first spelling:
            // only removing it lets the new spelling be stored.
            if (!settings_.DeleteSection(GroupSection(old.Name)) || !WriteGroup(group))
                return false;
        } else {
            // The new sub-section is complete before the old one goes, so no moment exists in
            // which the store holds neither.
            if (!WriteGroup(group)) {
                // The store would write the part it holds later: take it back.
                (void)settings_.DeleteSection(GroupSection(group.Name));
                return false;
            }
            // If the old sub-section cannot go, the new one is removed again, so the next Load
            // does not find the group under two names. The list is still unchanged at this point.
            if (!settings_.DeleteSection(GroupSection(old.Name))) {
                (void)settings_.DeleteSection(GroupSection(group.Name));
                return false;
            }
        }
    }

    RenameHandler handler;
    {
        std::lock_guard lock(mutex_);
        // Another thread may have changed the list meanwhile; find the group again by name.
        const int at = FindByNameLocked(old.Name);
        // The old index is only the fallback, and the range test below covers a list that has
        // become shorter.
        const size_t target = at >= 0 ? static_cast<size_t>(at) : index;
        if (target < groups_.size())
            groups_[target] = group;
        // Copied under the lock and called after its release, so the handler can read this list.
        // It runs once both store and list have the new name.
        handler = renameHandler_;
    }
    if (handler && group.Name != old.Name)
        handler(old.Name, group.Name);
    return true;
}

bool GroupList::Delete(std::string_view name) {
    std::lock_guard writing(writeMutex_);
    std::string stored;
    {
        std::lock_guard lock(mutex_);
        const int index = FindByNameLocked(name);
        if (index < 0 || groups_[static_cast<size_t>(index)].Undeletable)
            return false;
        // The caller's spelling may differ in case, so the section is addressed by the stored one.
        stored = groups_[static_cast<size_t>(index)].Name;
    }
    // The store goes first: if it fails, the group stays in the list and the two still agree.
    if (!settings_.DeleteSection(GroupSection(stored)))
        return false;
    std::lock_guard lock(mutex_);
    // Searched again because mutex_ was released during the store call and the earlier index may
    // be out of date.
    const int index = FindByNameLocked(stored);
    if (index >= 0)
        groups_.erase(groups_.begin() + index);
    return true;
}

bool GroupList::IsAcceptableName(std::string_view name) {
    // The limit counts bytes and leaves one spare, so a name accepted here passes CutToCapacity
    // unshortened.
    if (Trim(name).empty() || name.size() >= kGroupNameCapacity)
        return false;
    // The cast matters where char is signed: without it the bytes of non-ASCII UTF-8 letters would
    // be negative and refused as control characters.
    for (const char c : name)
        if (c == '\\' || static_cast<unsigned char>(c) < 0x20 || c == 0x7F)
            return false;
    return true;
}

// Exactly one of these groups is undeletable, and Open relies on that when it repairs a list
// without one.
std::vector<DownloadGroup> GroupList::DefaultGroups(std::string_view downloadFolder) {
    return {
        // Today's file types after the classic ones; stored groups keep their own lists.
        {"Video", FolderBelow(downloadFolder, "Video"), kDefaultGroupPriority,
         "avi mpg mov mp4 mkv webm", 0},
        {"Music", FolderBelow(downloadFolder, "Music"), kDefaultGroupPriority,
         "mp3 wav au flac ogg m4a opus", 0},
        {"Software", FolderBelow(downloadFolder, "Software"), kDefaultGroupPriority,
         "exe com zip 7z tar gz xz iso deb rpm AppImage", 0},
        {std::string(kUndeletableGroupName), FolderBelow(downloadFolder, ""), kDefaultGroupPriority,
         "", 1},
    };
}

// Stops at the first failed value and leaves earlier ones in the store, which is why Update
// removes the new sub-section after a failure. Both callers hold writeMutex_.
bool GroupList::WriteGroup(const DownloadGroup& group) {
    const std::string section = GroupSection(group.Name);
    return settings_.SetString(section, kOutFolderValue, group.Folder) &&
           settings_.SetString(section, kExtensionsValue, group.Extensions) &&
           settings_.SetInt(section, kPriorityValue, group.Priority) &&
           settings_.SetInt(section, kUndeadValue, static_cast<int>(group.Undeletable));
}

// The caller holds mutex_; FindByName is the form that takes the lock itself. The result is valid
// only while that lock is held.
int GroupList::FindByNameLocked(std::string_view name) const {
    for (size_t i = 0; i < groups_.size(); ++i)
        if (GroupNamesEqual(groups_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

} // namespace torvik
