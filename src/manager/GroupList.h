#pragma once
// The download groups. A group gives new downloads their target folder and priority and is
// chosen by the file's extension; the group stored as "Other" can never be deleted and catches
// every extension no group lists. The groups live in the settings store under "Settings\Groups",
// one sub-section per group named after it, holding "OutFolder", "Extensions", "Priority" and
// "Undead".

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class SettingsStore;

// The internal name of the group that cannot be deleted; shown under language string 106.
inline constexpr std::string_view kUndeletableGroupName = "Other";
inline constexpr int kUndeletableGroupDisplayString = 106;

// Capacities, terminating zero included as the stored form counts them. A folder may be as long
// as a path of the system.
inline constexpr size_t kGroupNameCapacity = 100;
inline constexpr size_t kGroupFolderCapacity = 4096;
inline constexpr size_t kGroupExtensionsCapacity = 1000;

inline constexpr int kLowestPriority = 0;
inline constexpr int kHighestPriority = 4;
inline constexpr int kDefaultGroupPriority = 2;

struct DownloadGroup {
    std::string Name;   // also the name of its sub-section; compared ignoring case
    std::string Folder; // default target folder of its downloads; ends with "/"
    int32_t Priority = kDefaultGroupPriority;
    std::string Extensions; // without dots, separated by single blanks: "avi mpg mov"
    uint32_t Undeletable = 0;

    friend bool operator==(const DownloadGroup&, const DownloadGroup&) = default;
};

// Group names compare ignoring case, beyond ASCII as far as the user's locale knows letters.
[[nodiscard]] bool GroupNamesEqual(std::string_view a, std::string_view b);

// Cuts text to capacity - 1 bytes without splitting a character.
[[nodiscard]] std::string CutToCapacity(std::string_view text, size_t capacity);

struct GroupsOpenResult {
    bool Ok = false;
    bool CreatedDefaults = false; // first start: the default groups were made
    bool Restored = false;        // the stored groups were unusable and the defaults came back
    std::string Problem;          // for Restored: English text for the desktop to show
};

// Owned by the Downloads view beside the download manager. Any thread: one lock guards the
// records; the rename handler is called with no lock held.
class GroupList {
  public:
    // Called after a group was renamed, so that the downloads of the group follow it.
    using RenameHandler =
        std::function<void(const std::string& oldName, const std::string& newName)>;

    // downloadFolder: where the default groups put their files (the user's download folder).
    GroupList(SettingsStore& settings, std::string downloadFolder);
    GroupList(const GroupList&) = delete;
    GroupList& operator=(const GroupList&) = delete;

    void SetRenameHandler(RenameHandler handler);

    // First start (no "Settings\Groups" yet): the default groups, written at the next Save.
    // Otherwise Load; stored groups without the undeletable group (or none at all) get the
    // default groups back beside those read, with a Problem text, instead of failing.
    [[nodiscard]] GroupsOpenResult Open();
    // Reads the stored groups in their stored order; false when none was read or none of them
    // is undeletable (the records read are kept either way).
    [[nodiscard]] bool Load();
    // Writes every group's four values; false at the first write that fails.
    [[nodiscard]] bool Save();

    [[nodiscard]] size_t Count() const;
    [[nodiscard]] std::optional<DownloadGroup> Get(size_t index) const;
    [[nodiscard]] std::string NameAt(size_t index) const;
    [[nodiscard]] std::vector<DownloadGroup> Groups() const;
    // Index of the first group whose name equals name ignoring case; -1 when none.
    [[nodiscard]] int FindByName(std::string_view name) const;
    // Index of the first group, in list order, one of whose extensions equals ext ignoring case;
    // -1 when none (the caller then takes the undeletable group). An empty ext matches nothing.
    [[nodiscard]] int FindByExtension(std::string_view ext) const;
    [[nodiscard]] int UndeletableIndex() const;
    [[nodiscard]] std::optional<DownloadGroup> Undeletable() const;

    // Appends; false for a name that is taken or cannot name a sub-section.
    [[nodiscard]] bool Add(DownloadGroup group);
    // Replaces the group at index. A new name is written under its own sub-section before the
    // old one is deleted, then the rename handler runs. The undeletable group keeps its name.
    [[nodiscard]] bool Update(size_t index, DownloadGroup group);
    // Removes the group and its sub-section at once; the undeletable group stays.
    [[nodiscard]] bool Delete(std::string_view name);

    // A name that can be a group: not empty, within capacity, without "\" (the separator of
    // sub-sections) or control characters.
    [[nodiscard]] static bool IsAcceptableName(std::string_view name);
    // Video, Music, Software and Other below downloadFolder.
    [[nodiscard]] static std::vector<DownloadGroup> DefaultGroups(std::string_view downloadFolder);

  private:
    [[nodiscard]] bool WriteGroup(const DownloadGroup& group);
    int FindByNameLocked(std::string_view name) const;

    SettingsStore& settings_; // outlives the list (process-wide)
    const std::string downloadFolder_;

    mutable std::mutex mutex_;
    std::vector<DownloadGroup> groups_; // guarded by mutex_; in stored order
    RenameHandler renameHandler_;       // guarded by mutex_
    std::mutex writeMutex_;             // one writer of the stored groups at a time
};

} // namespace torvik
