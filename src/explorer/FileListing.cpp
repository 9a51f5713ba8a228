/*
 * Routes a listing to the FTP or HTTP lister that fits the connection's scheme, then records the
 * server and login it ended on. The atomic active_ pointer links the calls: Build sets it, and
 * Stop and the getters go through it. FolderUrl joins the recorded server and login with the
 * active lister's path.
 */
#include "explorer/FileListing.h"

#include "net/UrlConnection.h"

namespace torvik {
namespace {

// Entries and Path return references, so before the first Build they need objects that outlive the
// call.
const std::vector<ListEntry> kNoEntries;
const std::string kNoPath;

} // namespace

InternetResult FileListing::Build(UrlConnection& connection, std::string_view path) {
    if (connection.IsHttp() || connection.IsHttps()) {
        http_.SetConnection(&connection.GetHttpConnection());
        http_.SetSecure(connection.IsHttps());
        active_.store(&http_);
    } else if (connection.IsFtp()) {
        ftp_.SetConnection(&connection.GetFtpConnection());
        active_.store(&ftp_);
    } else {
        // Leaves before active_ or the server fields change, so the previous listing stays
        // readable.
        return InternetResult::BadUrl;
    }
    // active_ is already set here, so a Stop from another thread reaches the lister that is
    // running.
    const InternetResult result = active_.load()->Build(path);
    // After a redirect to another server the connection points at the final page's server.
    scheme_ = connection.Scheme();
    if (ServerConnection* current = connection.Current()) {
        host_ = current->HostName();
        port_ = current->Port();
        user_ = current->UserName();
        password_ = current->Password();
        if (connection.IsHttp() || connection.IsHttps()) {
            Url page;
            // The final page's URL overrides scheme, host and port, while the login stays the
            // connection's. If it does not parse, the connection's own values remain.
            if (page.Parse(http_.PageUrl()) == InternetResult::Ok) {
                scheme_ = page.Scheme();
                host_ = page.HostName();
                port_ = page.Port();
            }
        }
    }
    return result;
}

void FileListing::Stop() {
    if (FileLister* lister = active_.load())
        lister->Stop();
}

const std::vector<ListEntry>& FileListing::Entries() const {
    const FileLister* lister = active_.load();
    return lister != nullptr ? lister->Entries() : kNoEntries;
}

const std::string& FileListing::Path() const {
    const FileLister* lister = active_.load();
    return lister != nullptr ? lister->Path() : kNoPath;
}

std::string FileListing::LastServerMessage() const {
    const FileLister* lister = active_.load();
    return lister != nullptr ? lister->LastServerMessage() : std::string();
}

std::string FileListing::ErrorDetail() const {
    const FileLister* lister = active_.load();
    return lister != nullptr ? lister->ErrorDetail() : std::string();
}

std::string FileListing::FolderUrl() const {
    if (scheme_ == InternetScheme::Unknown || host_.empty())
        return {};
    std::string url;
    if (Url::Create(scheme_, host_, port_, user_, password_, Path(), url) != InternetResult::Ok)
        return {};
    return url;
}

} // namespace torvik
