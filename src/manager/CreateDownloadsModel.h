#pragma once
// The data side of the "Create downloads" dialog, without any window: a tree of files that the
// site explorer selected below a base URL becomes one template entry per file. The user ticks
// and unticks items (or the whole content of a folder), picks the group, priority, folder and
// start mode for all of them; OK refuses an empty folder (language string 125) and hands the
// ticked files to the download manager, each saved at its place below the folder. Names from
// the listing become single safe path components, and percent-encoded segments of the URL.
//
// Thread contract: user-interface thread; one model per open dialog. The services outlive it.

#include "manager/CreateDownloadModel.h"

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace torvik {

// One item of the explorer's selection: a file, or a folder with its children.
struct SelectionNode {
    std::string Name; // as listed; a folder's may end with "/"
    std::vector<SelectionNode> Children;
    // A file's absolute URL as the listing gave it; "" when it is the base URL and the name.
    std::string Url;
};

class CreateDownloadsModel {
  public:
    // One item of the tree control, in tree order.
    struct Item {
        std::string Name;
        size_t Depth = 0;
        std::optional<size_t> Parent; // index of the parent item
        bool HasChildren = false;
        bool Ticked = true;
        std::optional<size_t> Template; // the template of a file
    };

    // baseUrl: the folder URL the names are below. The tree keeps the order it is given in (the
    // explorer sorts it when it wants it sorted).
    CreateDownloadsModel(const NewDownloadServices& services, std::string_view baseUrl,
                         const std::vector<SelectionNode>& tree, FileTime now);
    // Several whole URLs (pasted or dropped on the window), one item each, every file named
    // after its URL in the chosen folder.
    CreateDownloadsModel(const NewDownloadServices& services, const std::vector<std::string>& urls,
                         FileTime now);
    CreateDownloadsModel(const CreateDownloadsModel&) = delete;
    CreateDownloadsModel& operator=(const CreateDownloadsModel&) = delete;

    const std::vector<Item>& Items() const { return items_; }
    void SetTicked(size_t item, bool ticked);
    // "Select content" and "Unselect content": every item below a folder; only for folders.
    bool CanChangeContent(size_t item) const;
    void SetContentTicked(size_t item, bool ticked);

    NewDownloadChoices& Choices() { return choices_; }
    const NewDownloadChoices& Choices() const { return choices_; }
    std::vector<std::string> FolderHistoryItems() const;
    bool GroupCreated() const { return groupCreated_; }
    void AddCreatedGroup(const DownloadGroup& group);

    // The URL of a file's template ("" when the item is no file or its URL was refused).
    std::string TemplateUrl(size_t item) const;

    // OK: refuses an empty folder; otherwise fills the chosen templates. None when accepted.
    [[nodiscard]] std::optional<InputRefusal> Accept();
    // After Accept: the chosen templates in tree order (the others go with the model).
    [[nodiscard]] std::vector<EntryTemplate> TakeChosen();
    // After Accept: hands the chosen templates (and the start) to the manager.
    std::vector<uint32_t> AddTo(DownloadManager& manager);

  private:
    void AddItems(const std::vector<SelectionNode>& nodes, size_t depth,
                  std::optional<size_t> parent, const std::string& url);

    NewDownloadServices services_;
    NewDownloadChoices choices_;
    std::vector<Item> items_;
    std::vector<EntryTemplate> templates_; // one per file, in tree order
    std::vector<std::string> urls_;        // their URLs
    std::vector<bool> chosen_;             // by template, after Accept
    bool groupCreated_ = false;
    bool accepted_ = false;
    bool namedByUrl_ = false; // the files take the names of their URLs
};

} // namespace torvik
