/*
 * Turns a selection of files, either a tree below a base URL or a flat list of whole URLs, into
 * download templates and prepares the ticked ones for the download manager. The constructors fill
 * items_, which mirrors the tree, and templates_ and urls_, which grow together and hold only
 * files whose URL was accepted; an item reaches both through its Template index. Ticking changes
 * items_ alone. Accept later walks the items, works out their local paths and marks the chosen
 * templates, and TakeChosen and AddTo yield nothing until it has succeeded.
 */
#include "manager/CreateDownloadsModel.h"

#include "app/HistoryList.h"
#include "common/Text.h"
#include "engine/DownloadContext.h"
#include "manager/DownloadManager.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

namespace torvik {

namespace {

bool IsSeparator(char c) {
    return c == '/' || c == '\\';
}

// The result is a view into the argument, which must outlive it. "docs/" gives "docs", and a name
// of separators alone gives an empty view.
std::string_view WithoutTrailingSeparators(std::string_view name) {
    while (!name.empty() && IsSeparator(name.back()))
        name.remove_suffix(1);
    return name;
}

} // namespace

CreateDownloadsModel::CreateDownloadsModel(const NewDownloadServices& services,
                                           std::string_view baseUrl,
                                           const std::vector<SelectionNode>& tree, FileTime now)
    : services_(services),
      choices_(*services.Groups, *services.Language, services.Settings->LastGrp(), now) {
    std::string base(Trim(baseUrl));
    if (base.empty() || base.back() != '/')
        base += '/';
    AddItems(tree, 0, std::nullopt, base);
}

CreateDownloadsModel::CreateDownloadsModel(const NewDownloadServices& services,
                                           const std::vector<std::string>& urls, FileTime now)
    : services_(services),
      choices_(*services.Groups, *services.Language, services.Settings->LastGrp(), now),
      namedByUrl_(true) {
    for (const std::string& url : urls) {
        auto download = std::make_unique<Download>(*services_.Context);
        const std::string trimmed(Trim(url));
        // A refused URL leaves no item at all here, whereas AddItems keeps a refused file in the
        // tree without a template.
        if (download->SetUrl(trimmed) != InternetResult::Ok)
            continue;
        Item item;
        // Only the shown name loses its login; the download and urls_ keep the URL as given.
        item.Name = RemoveUrlCredentials(trimmed);
        item.Template = templates_.size();
        items_.push_back(std::move(item));
        EntryTemplate entryTemplate;
        entryTemplate.DownloadObject = std::move(download);
        templates_.push_back(std::move(entryTemplate));
        urls_.push_back(trimmed);
    }
}

void CreateDownloadsModel::AddItems(const std::vector<SelectionNode>& nodes, size_t depth,
                                    std::optional<size_t> parent, const std::string& url) {
    for (const SelectionNode& node : nodes) {
        // The index is kept rather than a reference, because the recursion below appends to items_
        // and may reallocate it. Pushing a folder before its children also gives every parent a
        // lower index than its children, which Accept relies on.
        const size_t index = items_.size();
        Item item;
        item.Name = node.Name;
        item.Depth = depth;
        item.Parent = parent;
        item.HasChildren = !node.Children.empty();
        items_.push_back(item);

        const std::string_view name = WithoutTrailingSeparators(node.Name);
        if (item.HasChildren) {
            AddItems(node.Children, depth + 1, index, url + EncodePathSegment(name) + "/");
            continue;
        }
        // A name that ends with a separator is an empty folder: nothing to download.
        if (name.empty() || name.size() != node.Name.size())
            continue;
        // A URL from the listing is used unchanged; only one built from the name is
        // percent-encoded, so that "a b.txt" becomes "a%20b.txt".
        const std::string fileUrl = node.Url.empty() ? url + EncodePathSegment(name) : node.Url;
        auto download = std::make_unique<Download>(*services_.Context);
        if (download->SetUrl(fileUrl) != InternetResult::Ok)
            continue;
        EntryTemplate entryTemplate;
        entryTemplate.DownloadObject = std::move(download);
        // The size before the push is the index the new template is about to get, and the same
        // index serves urls_.
        items_[index].Template = templates_.size();
        templates_.push_back(std::move(entryTemplate));
        urls_.push_back(fileUrl);
    }
}

void CreateDownloadsModel::SetTicked(size_t item, bool ticked) {
    if (item < items_.size())
        items_[item].Ticked = ticked;
}

// An empty folder counts as having no content, since HasChildren is set from the child list and
// not from a trailing separator.
bool CreateDownloadsModel::CanChangeContent(size_t item) const {
    return item < items_.size() && items_[item].HasChildren;
}

void CreateDownloadsModel::SetContentTicked(size_t item, bool ticked) {
    if (!CanChangeContent(item))
        return;
    // The items below a folder follow it directly in tree order, deeper than it.
    const size_t depth = items_[item].Depth;
    // With depths 0, 1, 2, 1, 0, starting at the first item changes the next three and stops at
    // the last. The folder's own tick stays as it was.
    for (size_t i = item + 1; i < items_.size() && items_[i].Depth > depth; ++i)
        items_[i].Ticked = ticked;
}

std::vector<std::string> CreateDownloadsModel::FolderHistoryItems() const {
    return services_.Histories->FolderHistory.Items();
}

void CreateDownloadsModel::AddCreatedGroup(const DownloadGroup& group) {
    choices_.AddGroup(group);
    groupCreated_ = true;
}

std::string CreateDownloadsModel::TemplateUrl(size_t item) const {
    if (item >= items_.size() || !items_[item].Template)
        return {};
    return RemoveUrlCredentials(urls_[*items_[item].Template]);
}

std::optional<InputRefusal> CreateDownloadsModel::Accept() {
    const std::string folder = choices_.ResolvedFolder();
    if (folder.empty())
        return InputRefusal{kNoFolderMessage, CreateDownloadField::Folder};
    services_.Histories->FolderHistory.Add(folder);

    const std::string group = choices_.SelectedGroupName();
    const uint32_t startFlag = choices_.StartFlag();
    const int priority = choices_.Priority();
    // All local paths are made by appending to root, so it must end with a separator.
    const std::string root = JoinFolderAndName(folder, "");

    // Every item's local folder and whether its path is chosen; items come in tree order, so a
    // parent is always settled before its children.
    std::vector<std::string> paths(items_.size());
    std::vector<bool> pathChosen(items_.size(), true);
    // Starting from all false keeps marks of an earlier Accept from surviving when the user has
    // since unticked files.
    chosen_.assign(templates_.size(), false);
    for (size_t i = 0; i < items_.size(); ++i) {
        const Item& item = items_[i];
        std::string path = root;
        bool chosen = true;
        if (item.Parent) {
            const size_t parent = *item.Parent;
            path = paths[parent];
            // An unticked folder excludes everything below it, at any depth. If A is unticked but
            // A/B and A/B/c are ticked, pathChosen is false for B, and c inherits that although
            // its direct parent is ticked.
            chosen = items_[parent].Ticked && pathChosen[parent];
        }
        pathChosen[i] = chosen;
        const std::string component = SafePathComponent(WithoutTrailingSeparators(item.Name));
        if (item.HasChildren) {
            // The trailing slash lets children append to it: below root "/d/", the folder "pub"
            // gives "/d/pub/" and its file "a.txt" gives "/d/pub/a.txt".
            paths[i] = path + component + "/";
            continue;
        }
        paths[i] = path;
        if (!item.Template || !item.Ticked || !chosen)
            continue;
        EntryTemplate& entryTemplate = templates_[*item.Template];
        Download& download = *entryTemplate.DownloadObject;
        // The options are read, changed and set back as a whole, so everything except the file
        // name keeps its value.
        DownloadOptions options = download.GetOptions();
        // A file name ending in the folder's separator makes the download name it after its URL.
        options.FileName = namedByUrl_ ? path : path + component;
        download.SetOptions(options);
        entryTemplate.Group = group;
        entryTemplate.Priority = priority;
        entryTemplate.StartFlag = startFlag;
        chosen_[*item.Template] = true;
    }
    accepted_ = true;
    return std::nullopt;
}

// Moves the templates out and clears accepted_, so a second call returns an empty list.
std::vector<EntryTemplate> CreateDownloadsModel::TakeChosen() {
    std::vector<EntryTemplate> taken;
    if (!accepted_)
        return taken;
    for (size_t i = 0; i < templates_.size(); ++i)
        if (chosen_[i] && templates_[i].DownloadObject)
            taken.push_back(std::move(templates_[i]));
    accepted_ = false;
    return taken;
}

// When nothing was chosen the manager is not called, so a scheduled start is not handed over
// without downloads.
std::vector<uint32_t> CreateDownloadsModel::AddTo(DownloadManager& manager) {
    const std::optional<ScheduledStart> start = choices_.StartToHandOver();
    std::vector<EntryTemplate> chosen = TakeChosen();
    if (chosen.empty())
        return {};
    return manager.AddDownloads(std::move(chosen), start);
}

} // namespace torvik
