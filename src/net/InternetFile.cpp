#include "net/InternetFile.h"

namespace torvik {

InternetFile::~InternetFile() = default;

InternetResult InternetFile::SetConnection(ServerConnection* connection) {
    connection_ = connection;
    return InternetResult::Ok;
}

std::optional<FileTime> InternetFile::LastModified() const {
    if (!lastModifiedKnown_)
        return std::nullopt;
    return lastModified_;
}

void InternetFile::ClearResponseData() {
    responseText_.clear();
    contentType_.clear();
    contentTypeKnown_ = false;
    lastModified_ = 0;
    lastModifiedKnown_ = false;
    errorDetail_.clear();
}

} // namespace torvik
