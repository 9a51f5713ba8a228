#pragma once
// The data side of the "Create download" dialog, without any window: what the dialog shows when
// it opens (the URL, from the clipboard when none was given; the login; the group chosen by the
// file's extension or by the site; its folder and priority; the scheduled start at the next
// hour), how it follows the user's changes (every edit of the URL is evaluated again), what OK
// and "Advanced" refuse (language strings 255, 256 and 125) and what OK hands to the download
// manager: a template entry whose download is ready to go, and a scheduled start when the user
// chose one. The histories are updated at OK; a URL's "user:password@" part is never shown in the
// URL box or stored in a history — the login lives in the authorization fields.
//
// NewDownloadChoices holds what both new-download dialogs share: the group box, the priority
// slider, the folder box and the start mode with its scheduled start.
//
// Thread contract: user-interface thread; one model per open dialog. The services outlive it.

#include "common/FileTime.h"
#include "engine/DownloadLog.h"
#include "manager/DownloadEntry.h"
#include "manager/GroupList.h"
#include "manager/SchedulerLink.h"

#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class DownloadManager;
class LanguageTable;
class SettingsStore;
class SiteManager;
struct DownloadContext;
struct HistoryLists;

// Refusals, titled kInputRefusalTitle with the warning icon.
constexpr int kBadUrlMessage = 255;     // no URL of a file
constexpr int kNoUserNameMessage = 256; // a login without a user name
constexpr int kNoFolderMessage = 125;   // no folder
constexpr int kInputRefusalTitle = 123;
// Titles: the dialog, the "Advanced" property sheet, the scheduled start's sheet.
constexpr int kCreateDownloadTitle = 44;
constexpr int kCreateDownloadsTitle = 606;
constexpr int kAdvancedSheetTitle = 240;
constexpr int kScheduleSheetTitle = 47;
// The checksum box's label, and the refusal of a text that is no checksum.
inline constexpr NamedText kChecksumLabelText{"create.checksumLabel",
                                              "Checksum (sha256=… or sha512=…):"};
inline constexpr NamedText kChecksumRefusedText{
    "create.checksumRefused", "The checksum must read sha256= followed by 64 hex digits, or "
                              "sha512= followed by 128 hex digits."};
// The URL box's text when neither a URL nor the clipboard gave one.
inline constexpr std::string_view kEmptyUrlText = "http://";

enum class StartMode {
    Automatically, // queued: start flag 1
    Manually,      // start flag 0: runs when the user starts it
    Scheduled,     // start flag 0 and a task that starts it
};

enum class CreateDownloadField { Url, UserName, Folder, Checksum };

struct InputRefusal {
    int MessageNumber = 0;
    CreateDownloadField Focus = CreateDownloadField::Url;
    std::string Text; // the message in the user's language when it has no number
};

// What the dialogs work with; everything outlives the model.
struct NewDownloadServices {
    const DownloadContext* Context = nullptr; // the templates' downloads are made with it
    const GroupList* Groups = nullptr;
    const SiteManager* Sites = nullptr;
    HistoryLists* Histories = nullptr;
    SettingsStore* Settings = nullptr;       // "LastGrp" and the preset login
    const LanguageTable* Language = nullptr; // the undeletable group's shown name
};

class NewDownloadChoices {
  public:
    // The groups in list order, the one at lastGroup selected (the undeletable group when that
    // is out of range) and applied; start "Automatically"; the scheduled start at the next hour.
    NewDownloadChoices(const GroupList& groups, const LanguageTable& language, int lastGroup,
                       FileTime now);

    // The group box: names, the undeletable group under language string 106.
    const std::vector<std::string>& GroupBoxItems() const { return items_; }
    int SelectedGroup() const { return selected_; }
    // The stored name of the selected group ("Other" for the undeletable one).
    std::string SelectedGroupName() const;
    int FindGroup(std::string_view name) const; // -1 when the box has no such group
    // Selects the group and applies it: its priority to the slider, its folder to the folder box.
    void SelectGroup(int index);
    // A group made from the dialog: appended to the box, selected and applied.
    void AddGroup(const DownloadGroup& group);

    int Priority() const { return priority_; }
    void SetPriority(int priority); // clamped to 0..4
    // Language string of the priority label.
    int PriorityLabelString() const { return kPriorityNameString + priority_; }
    const std::string& Folder() const { return folder_; }
    void SetFolder(std::string_view folder) { folder_ = folder; }

    StartMode Mode() const { return mode_; }
    void SetMode(StartMode mode) { mode_ = mode; }
    uint32_t StartFlag() const { return mode_ == StartMode::Automatically ? 1 : 0; }
    const ScheduledStart& Start() const { return start_; }
    // The schedule sheet was confirmed: its start, and the mode becomes "Scheduled".
    void ConfirmScheduledStart(const ScheduledStart& start);
    // The start to hand over with the downloads: only in the mode "Scheduled".
    std::optional<ScheduledStart> StartToHandOver() const;

    // The folder as the downloads use it: blanks around it dropped, a leading "~" for the home
    // folder; empty when none was typed.
    std::string ResolvedFolder() const;

  private:
    std::vector<DownloadGroup> groups_;
    std::vector<std::string> items_;
    int selected_ = -1;
    int priority_ = kDefaultGroupPriority;
    std::string folder_;
    StartMode mode_ = StartMode::Automatically;
    ScheduledStart start_;
    std::string otherName_;
};

// folder + "/" (unless it ends with one) + name; name empty: the folder itself, so that the
// download names its file after the URL.
[[nodiscard]] std::string JoinFolderAndName(std::string_view folder, std::string_view name);

class CreateDownloadModel {
  public:
    // url: the URL to add, or empty for a new download typed by hand (then the clipboard's text
    // when it is a URL, else "http://"). fromMonitor: a monitor caught the URL.
    CreateDownloadModel(const NewDownloadServices& services, std::string_view url, bool fromMonitor,
                        std::string_view clipboardText, FileTime now);
    CreateDownloadModel(const CreateDownloadModel&) = delete;
    CreateDownloadModel& operator=(const CreateDownloadModel&) = delete;

    // The URL box (without any login) and the lists of the two boxes.
    const std::string& UrlText() const { return url_; }
    std::vector<std::string> UrlHistoryItems() const;
    std::vector<std::string> FolderHistoryItems() const;
    // Opened by a monitor: the dialog comes to the front and stays above other windows.
    bool StaysOnTop() const { return fromMonitor_; }

    // Authorization box and fields.
    bool LoginWanted() const { return loginWanted_; }
    bool LoginFieldsEnabled() const { return loginWanted_; }
    const std::string& UserName() const { return userName_; }
    const std::string& Password() const { return password_; }

    NewDownloadChoices& Choices() { return choices_; }
    const NewDownloadChoices& Choices() const { return choices_; }
    const std::string& SaveAs() const { return saveAs_; }
    const std::string& Comment() const { return comment_; }
    // The checksum box: "sha256=HEX" or "sha512=HEX", or empty for none. OK refuses any other
    // text; the download checks its file against it before the file gets its final name.
    const std::string& ChecksumBox() const { return checksum_; }
    bool GroupCreated() const { return groupCreated_; }

    // The template's download, for the "Advanced" property sheet.
    Download& TemplateDownload() { return *template_.DownloadObject; }

    // The user's changes.
    void EditUrl(std::string_view text); // typed, or picked from the box's list
    void PickGroup(int index);
    void SetUserName(std::string_view text);
    void SetPassword(std::string_view text);
    void SetLoginWanted(bool wanted);
    void SetSaveAs(std::string_view text) { saveAs_ = text; }
    void SetComment(std::string_view text) { comment_ = text; }
    void SetChecksumBox(std::string_view text) { checksum_ = text; }
    // A group was made with the group dialog from here.
    void AddCreatedGroup(const DownloadGroup& group);

    // The first step of OK and of "Advanced": the URL must name a file, and a wanted login
    // needs a user name; the login then replaces the download's own.
    [[nodiscard]] std::optional<InputRefusal> CheckUrlAndLogin();
    // Shows the download's login in the authorization fields (after "Advanced").
    void ShowDownloadLogin();

    // OK: the checks, the histories, "LastGrp" and the template. None when accepted.
    [[nodiscard]] std::optional<InputRefusal> Accept();
    bool IsAccepted() const { return accepted_; }
    // After Accept: the template, and the scheduled start when the mode is "Scheduled".
    [[nodiscard]] EntryTemplate TakeTemplate();
    // After Accept: hands the template (and the start) to the manager; the new entry's ids.
    std::vector<uint32_t> AddTo(DownloadManager& manager);

  private:
    void EvaluateUrl();

    NewDownloadServices services_;
    EntryTemplate template_;
    NewDownloadChoices choices_;
    std::string url_;
    bool fromMonitor_ = false;
    bool loginWanted_ = false;
    bool loginTyped_ = false;
    bool groupChosen_ = false;
    bool groupCreated_ = false;
    bool accepted_ = false;
    std::string userName_;
    std::string password_;
    std::string saveAs_;
    std::string comment_;
    std::string checksum_;
};

} // namespace torvik
