#include "explorer/ListEntry.h"

#include "net/UrlFileName.h"

namespace torvik {

std::string LocalNameOf(std::string_view listedName) {
    return SafePathComponent(listedName, "download");
}

} // namespace torvik
