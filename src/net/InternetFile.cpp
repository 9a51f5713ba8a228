#include "net/InternetFile.h"

namespace torvik {

InternetFile::~InternetFile() = default;

InternetResult InternetFile::SetConnection(ServerConnection* connection) {
    connection_ = connection;
    return InternetResult::Ok;
}

bool InternetFile::LastModified(FileTime& out) const {
    if (lastModifiedKnown_)
        out = lastModified_;
    return lastModifiedKnown_;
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
