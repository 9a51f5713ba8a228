#include "explorer/SelectionCollector.h"

#include "explorer/SiteExplorer.h"
#include "net/Url.h"

namespace torvik {
namespace {

// Whether child is a folder strictly below parent on the same server.
bool IsBelow(const std::string& child, const std::string& parent) {
    Url childUrl;
    Url parentUrl;
    if (childUrl.Parse(child) != InternetResult::Ok ||
        parentUrl.Parse(parent) != InternetResult::Ok)
        return false;
    if (!childUrl.IsSameServer(parentUrl))
        return false;
    const std::string& childPath = childUrl.Path();
    std::string parentPath = parentUrl.Path();
    const size_t query = parentPath.find('?');
    if (query != std::string::npos)
        parentPath.resize(query);
    const size_t slash = parentPath.rfind('/');
    parentPath.resize(slash + 1);
    return childPath.size() > parentPath.size() &&
           childPath.compare(0, parentPath.size(), parentPath) == 0;
}

// Leaves out the login, so one folder linked with and without it counts as the same.
std::string VisitKey(const std::string& url) {
    Url parsed;
    if (parsed.Parse(url) != InternetResult::Ok)
        return url;
    return parsed.TextWithoutLogin();
}

} // namespace

SelectionCollector::SelectionCollector(SiteExplorer& explorer, CollectLimits limits)
    : explorer_(explorer), limits_(limits) {}

CollectResult SelectionCollector::Collect(const std::vector<ListEntry>& selection,
                                          const std::function<bool()>& cancelled) {
    CollectResult result;
    visited_.clear();
    nodes_ = 0;
    const std::string base = explorer_.CurrentUrl();
    // The starting folder counts as visited, so a link back to it is not opened again.
    visited_.insert(VisitKey(base));
    for (const ListEntry& entry : selection) {
        if (!Add(entry, base, 0, result.Tree, result, cancelled))
            break;
    }
    if (result.Cancelled)
        result.Tree.clear();
    return result;
}

bool SelectionCollector::Add(const ListEntry& entry, const std::string& parentUrl, size_t depth,
                             std::vector<SelectionNode>& out, CollectResult& result,
                             const std::function<bool()>& cancelled) {
    if (cancelled && cancelled()) {
        result.Cancelled = true;
        return false;
    }
    if (nodes_ >= limits_.MaxNodes) {
        result.LimitReached = true;
        return false;
    }
    ++nodes_;
    SelectionNode node;
    node.Url = entry.Url;
    if (!entry.IsFolder) {
        node.Name = entry.Name;
        out.push_back(std::move(node));
        ++result.Files;
        return true;
    }
    node.Name = entry.Name + "/";
    // The insert stands last on purpose: a folder refused for its depth or place is not marked as
    // visited and can still be opened where it is allowed.
    const bool open = depth < limits_.MaxDepth && IsBelow(entry.Url, parentUrl) &&
                      visited_.insert(VisitKey(entry.Url)).second;
    if (depth >= limits_.MaxDepth)
        result.LimitReached = true;
    if (open) {
        // Passing the login already in use keeps Go from dropping its cache.
        const ExplorerLogin login = explorer_.LoginInUse();
        if (explorer_.Go(entry.Url, login.UserName, login.Password) != 0) {
            ++result.FoldersFailed;
        } else {
            while (!explorer_.WaitUntilIdle(std::chrono::milliseconds(50))) {
                if (cancelled && cancelled()) {
                    explorer_.Stop(true);
                    result.Cancelled = true;
                    return false;
                }
            }
            // Holding the pointer keeps this listing alive while deeper calls replace the
            // explorer's current one.
            std::shared_ptr<const FileListing> listing = explorer_.Current();
            if (explorer_.ResultCode() != InternetResult::Ok || !listing) {
                ++result.FoldersFailed;
            } else {
                const std::vector<ListEntry> entries = listing->Entries();
                for (const ListEntry& child : entries)
                    if (!Add(child, entry.Url, depth + 1, node.Children, result, cancelled)) {
                        // Keeps the children gathered so far when the node limit ends the walk;
                        // after a cancel Collect clears the tree anyway.
                        out.push_back(std::move(node));
                        return false;
                    }
            }
        }
    }
    out.push_back(std::move(node));
    return true;
}

} // namespace torvik
