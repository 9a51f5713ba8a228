#pragma once
// SelectionCollector: turns a selection of the explorer's current folder into the tree the
// "Create downloads" dialog takes. Every selected file becomes a node with its URL; every
// selected folder is opened through the explorer (from its cache when listed before) and its
// entries are collected the same way, recursively.
//
// Bounds, whatever the servers list: a depth limit, a set of the folders visited (a folder seen
// twice, as through a link loop, is listed once), and a cap on the nodes collected. Only
// folders that lie below the folder they were listed in are opened, so a page's link to
// another server or to a folder above never widens the walk. Folder nodes end with "/", so an
// empty folder is never taken for a file.
//
// Thread contract: Collect runs on one thread (the "Please wait" routine's) while nothing else
// drives the explorer; cancelled is polled while a folder is listed and stops the explorer.

#include "explorer/ListEntry.h"
#include "manager/CreateDownloadsModel.h"

#include <chrono>
#include <functional>
#include <set>
#include <string>
#include <vector>

namespace torvik {

class SiteExplorer;

struct CollectLimits {
    size_t MaxDepth = 16;
    size_t MaxNodes = 20000;
};

struct CollectResult {
    std::vector<SelectionNode> Tree;
    bool Cancelled = false;
    bool LimitReached = false; // a bound cut the walk: the tree is what was collected before
    size_t Files = 0;
    size_t FoldersFailed = 0; // folders that could not be listed (left empty)
};

class SelectionCollector {
  public:
    SelectionCollector(SiteExplorer& explorer, CollectLimits limits = {});

    [[nodiscard]] CollectResult Collect(const std::vector<ListEntry>& selection,
                                        const std::function<bool()>& cancelled);

  private:
    bool Add(const ListEntry& entry, const std::string& parentUrl, size_t depth,
             std::vector<SelectionNode>& out, CollectResult& result,
             const std::function<bool()>& cancelled);

    SiteExplorer& explorer_;
    CollectLimits limits_;
    std::set<std::string> visited_;
    size_t nodes_ = 0;
};

} // namespace torvik
