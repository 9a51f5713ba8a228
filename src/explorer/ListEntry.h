#pragma once
// ListEntry: one entry of a listed remote folder (an FTP directory or the links of a web page).
// Sizes are 64-bit with an explicit "not reported"; the modification time is a local file time
// or kNever. Url is the entry's absolute URL: a page's link resolved against the page (and its
// <base href>), or an FTP name appended to the folder's URL as one percent-encoded segment, so
// that a name never walks out of its folder on the server either.
//
// A value type; copy it freely.

#include "common/FileTime.h"

#include <cstdint>
#include <string>
#include <string_view>

namespace torvik {

constexpr uint64_t kEntrySizeUnknown = UINT64_MAX;

struct ListEntry {
    std::string Name; // as listed (UTF-8); for a link the last segment of its decoded path
    uint64_t Size = kEntrySizeUnknown;
    FileTime Modified = kNever;
    bool InfoOk = true; // false: the size and date request for the entry failed
    bool IsFolder = false;
    std::string Url; // absolute URL of the entry (a folder's ends with "/")

    [[nodiscard]] bool HasSize() const { return Size != kEntrySizeUnknown; }
    [[nodiscard]] bool HasModified() const { return Modified != kNever; }
};

// The name as one component of a local path below a chosen folder: never empty, ".", "..", and
// without "/", "\", NUL or other control characters.
[[nodiscard]] std::string LocalNameOf(std::string_view listedName);

} // namespace torvik
