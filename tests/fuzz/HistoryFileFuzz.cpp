// Feeds arbitrary bytes to the reader of "history.sav". It must never crash; a list loads
// more than its 30 items when the file holds them, but never more than the reader's bound of
// 1000 (a file of tiny items must not fill the memory), items are at most 65535 bytes, and what
// it read writes back to a file that reads as the same lists.

#include "app/HistoryList.h"
#include "driver/FuzzScratch.h"

#include <cstddef>
#include <cstdint>
#include <cstdlib>
#include <fstream>
#include <string>

namespace {

const std::string& ScratchFolder() {
    static const torvik::fuzz::ScratchFolder scratch("history");
    return scratch.Path();
}

bool Bounded(const torvik::HistoryList& list) {
    if (list.Count() > 1000)
        return false;
    for (const std::string& item : list.Items())
        if (item.size() > 65535)
            return false;
    return true;
}

} // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
    const std::string path = ScratchFolder() + "/history.sav";
    std::ofstream(path, std::ios::binary | std::ios::trunc)
        .write(reinterpret_cast<const char*>(data), static_cast<std::streamsize>(size));
    torvik::HistoryLists lists;
    (void)torvik::LoadHistoryFile(path, lists);
    if (!Bounded(lists.UrlHistory) || !Bounded(lists.ExplorerAddressHistory) ||
        !Bounded(lists.FolderHistory))
        std::abort();
    const std::string again = ScratchFolder() + "/again.sav";
    if (!torvik::SaveHistoryFile(again, lists).Ok)
        std::abort();
    torvik::HistoryLists read;
    if (torvik::LoadHistoryFile(again, read).Status != torvik::HistoryLoadStatus::Loaded ||
        read.UrlHistory.Items() != lists.UrlHistory.Items() ||
        read.ExplorerAddressHistory.Items() != lists.ExplorerAddressHistory.Items() ||
        read.FolderHistory.Items() != lists.FolderHistory.Items())
        std::abort();
    // Damaged files are kept beside the file; they must not pile up between inputs.
    ::unlink((path + ".damaged").c_str());
    return 0;
}
