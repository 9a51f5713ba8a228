/*
 * Holds the state behind a dialog that creates one download and turns it into a template for the
 * manager. NewDownloadChoices keeps the group, priority, folder and start; CreateDownloadModel
 * adds the URL, login, file name and checksum. Each edit of the URL runs EvaluateUrl, which
 * proposes a group and a login until the user has set their own, as groupChosen_ and loginTyped_
 * record. Accept checks the input and fills template_, and only after it succeeds does AddTo hand
 * the template over.
 */
#include "manager/CreateDownloadModel.h"

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "connectivity/SiteManager.h"
#include "engine/DownloadContext.h"
#include "manager/DownloadManager.h"
#include "net/Url.h"
#include "net/UrlFileName.h"
#include "platform/Paths.h"

#include <algorithm>

namespace torvik {

namespace {

bool EndsWithSeparator(std::string_view text) {
    return !text.empty() && (text.back() == '/' || text.back() == '\\');
}

// The extension of a URL's file: the text after its last "." that lies after the first
// character; empty when there is none or the "." ends the name.
std::string ExtensionOfUrlPath(std::string_view path) {
    std::string name;
    if (!FileNameFromPath(path, name))
        return {};
    // Decoded before the dot is sought, so an encoded dot counts as well. "a.tar.gz" gives "gz",
    // while ".profile" and "file." give nothing.
    name = PercentDecode(name);
    const size_t dot = name.rfind('.');
    if (dot == std::string::npos || dot == 0 || dot + 1 == name.size())
        return {};
    return name.substr(dot + 1);
}

} // namespace

// ---------------------------------------------------------------------------------------------
// NewDownloadChoices

NewDownloadChoices::NewDownloadChoices(const GroupList& groups, const LanguageTable& language,
                                       int lastGroup, FileTime now)
    : groups_(groups.Groups()), start_(DefaultScheduledStart(now)),
      otherName_(language.Text(kUndeletableGroupDisplayString)) {
    // items_ runs parallel to groups_: one index serves both, and AddGroup appends to both. The
    // undeletable group is shown under its translated name but keeps its own in groups_.
    for (const DownloadGroup& group : groups_)
        items_.push_back(group.Undeletable ? otherName_ : group.Name);
    int selected = -1;
    // The stored index may be out of date: 7 with three groups falls back to the undeletable
    // group, and without that to the first one. With no groups SelectGroup gets -1 and changes
    // nothing.
    if (lastGroup >= 0 && static_cast<size_t>(lastGroup) < groups_.size())
        selected = lastGroup;
    else
        selected = groups.UndeletableIndex();
    if (selected < 0 && !groups_.empty())
        selected = 0;
    SelectGroup(selected);
}

std::string NewDownloadChoices::SelectedGroupName() const {
    if (selected_ < 0 || static_cast<size_t>(selected_) >= groups_.size())
        return std::string(kUndeletableGroupName);
    return groups_[static_cast<size_t>(selected_)].Name;
}

int NewDownloadChoices::FindGroup(std::string_view name) const {
    for (size_t i = 0; i < groups_.size(); ++i)
        if (GroupNamesEqual(groups_[i].Name, name))
            return static_cast<int>(i);
    return -1;
}

// Takes over the group's priority and folder, replacing what was set before; an index out of range
// leaves everything as it was.
void NewDownloadChoices::SelectGroup(int index) {
    if (index < 0 || static_cast<size_t>(index) >= groups_.size())
        return;
    selected_ = index;
    const DownloadGroup& group = groups_[static_cast<size_t>(index)];
    SetPriority(group.Priority);
    folder_ = group.Folder;
}

// A name already in the list is not added twice: the existing group is selected, with its own
// folder and priority.
void NewDownloadChoices::AddGroup(const DownloadGroup& group) {
    int index = FindGroup(group.Name);
    if (index < 0) {
        groups_.push_back(group);
        items_.push_back(group.Undeletable ? otherName_ : group.Name);
        index = static_cast<int>(groups_.size() - 1);
    }
    SelectGroup(index);
}

void NewDownloadChoices::SetPriority(int priority) {
    priority_ = std::clamp(priority, kLowestEntryPriority, kHighestEntryPriority);
}

void NewDownloadChoices::ConfirmScheduledStart(const ScheduledStart& start) {
    start_ = start;
    mode_ = StartMode::Scheduled;
}

// start_ holds a default from the beginning, so the mode, not the value, tells whether a start was
// chosen.
std::optional<ScheduledStart> NewDownloadChoices::StartToHandOver() const {
    if (mode_ != StartMode::Scheduled)
        return std::nullopt;
    return start_;
}

std::string NewDownloadChoices::ResolvedFolder() const {
    std::string folder(Trim(folder_));
    // Only the user's own home is expanded: "~/x" becomes the home folder plus "/x", while "~bob"
    // stays as typed.
    if (folder == "~" || folder.rfind("~/", 0) == 0)
        folder = HomeFolder() + folder.substr(1);
    return folder;
}

// An empty name leaves the folder with a closing separator, "/data" giving "/data/"; Accept relies
// on this when no file name was typed.
std::string JoinFolderAndName(std::string_view folder, std::string_view name) {
    std::string path(folder);
    if (!EndsWithSeparator(path))
        path += '/';
    return path + std::string(name);
}

// ---------------------------------------------------------------------------------------------
// CreateDownloadModel

CreateDownloadModel::CreateDownloadModel(const NewDownloadServices& services, std::string_view url,
                                         bool fromMonitor, std::string_view clipboardText,
                                         FileTime now)
    : services_(services),
      choices_(*services.Groups, *services.Language, services.Settings->LastGrp(), now),
      fromMonitor_(fromMonitor) {
    template_.DownloadObject = std::make_unique<Download>(*services.Context);
    template_.StartFlag = 1;

    std::string text(Trim(url));
    if (text.empty()) {
        const std::string clip(Trim(clipboardText));
        Url parsed;
        // The clipboard is used only when no URL was given, and only if it parses as one.
        if (!clip.empty() && parsed.Parse(clip) == InternetResult::Ok)
            text = clip;
    }
    if (text.empty())
        text = kEmptyUrlText;

    // The preset login of the settings, until the download's own is shown below.
    userName_ = services.Settings->UserName();
    password_ = services.Settings->UserPassword();
    loginWanted_ = !userName_.empty();

    (void)template_.DownloadObject->SetUrl(text); // a refused URL is refused again at OK
    Url parsed;
    if (parsed.Parse(text) == InternetResult::Ok && !parsed.HostName().empty()) {
        // The download has received the URL with its login by now; the text shown goes without it.
        // A user name in the URL counts as typed, so EvaluateUrl below does not replace it with
        // the site's.
        const std::string shown = parsed.TextWithoutLogin();
        if (!shown.empty())
            text = shown;
        if (!parsed.UserName().empty())
            loginTyped_ = true;
    }
    ShowDownloadLogin();
    url_ = text;
    EvaluateUrl();
}

std::vector<std::string> CreateDownloadModel::UrlHistoryItems() const {
    return services_.Histories->UrlHistory.Items();
}

std::vector<std::string> CreateDownloadModel::FolderHistoryItems() const {
    return services_.Histories->FolderHistory.Items();
}

void CreateDownloadModel::ShowDownloadLogin() {
    const ConnectionParams params = template_.DownloadObject->GetConnectionParams();
    userName_ = params.UserName;
    password_ = params.UserPassword;
    loginWanted_ = !userName_.empty();
}

void CreateDownloadModel::EditUrl(std::string_view text) {
    url_ = text;
    EvaluateUrl();
}

// Runs on each edit, so a half-typed URL that does not parse leaves the earlier proposals in
// place.
void CreateDownloadModel::EvaluateUrl() {
    Url parsed;
    if (parsed.Parse(url_) != InternetResult::Ok)
        return;
    if (!groupChosen_) {
        const std::string ext = ExtensionOfUrlPath(parsed.Path());
        const int found = ext.empty() ? -1 : services_.Groups->FindByExtension(ext);
        if (found >= 0) {
            // The index found belongs to the shared group list, while choices_ works on its own
            // copy, so the group is looked up again by name.
            const int index =
                choices_.FindGroup(services_.Groups->NameAt(static_cast<size_t>(found)));
            // Selecting the same group again would reset a priority or folder the user has
            // changed.
            if (index >= 0 && index != choices_.SelectedGroup())
                choices_.SelectGroup(index);
        }
    }
    const std::optional<SiteRecord> site = services_.Sites->FindSite(parsed.HostName());
    if (!site)
        return;
    // loginTyped_ stays false here, so this login is only a proposal that the site of a later URL
    // can replace.
    if (site->UserName && !site->UserName->empty() && !loginTyped_ && parsed.UserName().empty()) {
        loginWanted_ = true;
        userName_ = *site->UserName;
        password_ = site->Password.value_or(std::string());
    }
    // Applied after the extension's group, so the site's default wins when both match.
    if (site->DefaultGroup && !groupChosen_) {
        const int index = choices_.FindGroup(*site->DefaultGroup);
        if (index >= 0)
            choices_.SelectGroup(index);
    }
}

// From here on neither the extension nor the site changes the group.
void CreateDownloadModel::PickGroup(int index) {
    groupChosen_ = true;
    choices_.SelectGroup(index);
}

void CreateDownloadModel::SetUserName(std::string_view text) {
    userName_ = text;
    loginTyped_ = true;
}

void CreateDownloadModel::SetPassword(std::string_view text) {
    password_ = text;
    loginTyped_ = true;
}

void CreateDownloadModel::SetLoginWanted(bool wanted) {
    loginWanted_ = wanted;
}

void CreateDownloadModel::AddCreatedGroup(const DownloadGroup& group) {
    choices_.AddGroup(group);
    groupCreated_ = true;
}

std::optional<InputRefusal> CreateDownloadModel::CheckUrlAndLogin() {
    Download& download = *template_.DownloadObject;
    const std::string url(Trim(url_));
    Url parsed;
    const bool parses = parsed.Parse(url) == InternetResult::Ok;
    // SetUrl is reached only for a URL that parses and names a file, so a refused text does not
    // touch the download.
    if (!parses || UrlPathNamesFolder(parsed.Path()) || download.SetUrl(url) != InternetResult::Ok)
        return InputRefusal{kBadUrlMessage, CreateDownloadField::Url};
    // A wanted login needs a user name, but an empty password is accepted.
    if (loginWanted_) {
        if (userName_.empty())
            return InputRefusal{kNoUserNameMessage, CreateDownloadField::UserName};
        ConnectionParams params = download.GetConnectionParams();
        params.UserName = userName_;
        params.UserPassword = password_;
        download.SetConnectionParams(params);
    }
    return std::nullopt;
}

// Everything that can be refused is checked before the histories, options and settings are
// written, so a refusal leaves those alone and the user can correct the field and try again.
std::optional<InputRefusal> CreateDownloadModel::Accept() {
    if (std::optional<InputRefusal> refusal = CheckUrlAndLogin())
        return refusal;
    const std::string folder = choices_.ResolvedFolder();
    if (folder.empty())
        return InputRefusal{kNoFolderMessage, CreateDownloadField::Folder};
    std::optional<Checksum> checksum;
    // The checksum is optional: blanks count as none, but text that cannot be read as one is
    // refused.
    if (!Trim(checksum_).empty()) {
        checksum = ParseChecksumText(checksum_);
        if (!checksum)
            return InputRefusal{
                0, CreateDownloadField::Checksum,
                services_.Language->Named(kChecksumRefusedText.Key, kChecksumRefusedText.English)};
    }

    services_.Histories->FolderHistory.Add(folder);
    // The history keeps the URL without its credentials.
    services_.Histories->UrlHistory.Add(RemoveUrlCredentials(Trim(url_)));

    // A typed name is one file in the folder; an empty one lets the download name the file
    // after the URL when it starts.
    const std::string name(Trim(saveAs_));
    DownloadOptions options = template_.DownloadObject->GetOptions();
    options.FileName =
        JoinFolderAndName(folder, name.empty() ? std::string() : SafePathComponent(name));
    template_.DownloadObject->SetOptions(options);
    // An empty checksum is set as well, so one from an earlier Accept does not remain.
    template_.DownloadObject->SetTypedChecksum(checksum.value_or(Checksum{}));

    template_.Priority = choices_.Priority();
    template_.StartFlag = choices_.StartFlag();
    template_.Group = choices_.SelectedGroupName();
    template_.Comment = comment_;
    // The index the next dialog starts with, through LastGrp in the constructor.
    services_.Settings->SetLastGrp(choices_.SelectedGroup());
    accepted_ = true;
    return std::nullopt;
}

// Moves the download out and withdraws the acceptance. Only the constructor puts a Download into
// template_, so a model yields one download.
EntryTemplate CreateDownloadModel::TakeTemplate() {
    EntryTemplate taken = std::move(template_);
    template_ = EntryTemplate();
    accepted_ = false;
    return taken;
}

std::vector<uint32_t> CreateDownloadModel::AddTo(DownloadManager& manager) {
    // Without a successful Accept nothing is added and the list is empty; the same holds for a
    // second call, as TakeTemplate cleared the flag.
    if (!accepted_)
        return {};
    const std::optional<ScheduledStart> start = choices_.StartToHandOver();
    std::vector<EntryTemplate> templates;
    templates.push_back(TakeTemplate());
    return manager.AddDownloads(std::move(templates), start);
}

} // namespace torvik
