#include "explorer/HttpFileLister.h"

#include "common/Text.h"
#include "explorer/HtmlLinkExtractor.h"
#include "net/HttpConnection.h"
#include "net/HttpFile.h"
#include "net/Url.h"

#include <array>

namespace torvik {
namespace {

std::string_view WithoutQuery(std::string_view path) {
    const size_t query = path.find('?');
    return query == std::string_view::npos ? path : path.substr(0, query);
}

std::string_view FolderOf(std::string_view path) {
    const size_t slash = path.rfind('/');
    return slash == std::string_view::npos ? std::string_view("/") : path.substr(0, slash + 1);
}

// Expects folder to end in "/", as FolderOf returns it. With folder "/a/b/", the targets "/a/",
// "/a" and "/a/b" count as above or equal, because the match ends at a separator. With folder
// "/ab/", target "/a" is no match: the next character is "b".
bool IsPageOrAbove(std::string_view target, std::string_view page, std::string_view folder) {
    if (target == page)
        return true;
    if (target.size() > folder.size() || folder.substr(0, target.size()) != target)
        return false;
    return target.size() == folder.size() || target.back() == '/' || folder[target.size()] == '/';
}

} // namespace

// Only the part after the last separator is searched for a dot: "a.b/readme" is a folder,
// "docs/v1.2" a file. An empty name is not a folder.
bool LinkNameIsFolder(std::string_view name) {
    if (name.empty())
        return false;
    if (name.back() == '/' || name.back() == '\\')
        return true;
    const size_t separator = name.find_last_of("/\\");
    const std::string_view last =
        separator == std::string_view::npos ? name : name.substr(separator + 1);
    return last.find('.') == std::string_view::npos;
}

HttpFileLister::HttpFileLister() = default;

HttpFileLister::~HttpFileLister() = default;

InternetResult HttpFileLister::ReadPage(HttpFile& file, std::string& page) {
    const int64_t size = file.Size();
    if (size != kSizeUnknown && static_cast<uint64_t>(size) > kMaxPageBytes) {
        errorDetail_ = StringPrintf("the page has %lld bytes; pages above %zu bytes are not read",
                                    static_cast<long long>(size), kMaxPageBytes);
        pageTooLarge_ = true;
        return InternetResult::OutOfMemory;
    }
    page.clear();
    page.reserve(size != kSizeUnknown ? static_cast<size_t>(size) : kInitialPageBytes);
    std::array<char, 16 * 1024> buffer{};
    for (;;) {
        if (IsStopped())
            return InternetResult::Aborted;
        size_t got = 0;
        const InternetResult result = file.Read(buffer.data(), buffer.size(), got);
        if (result != InternetResult::Ok) {
            errorDetail_ = file.ErrorDetail();
            return IsStopped() ? InternetResult::Aborted : result;
        }
        if (got == 0)
            break;
        if (page.size() + got > kMaxPageBytes) {
            errorDetail_ =
                StringPrintf("the page is larger than %zu bytes and was not read", kMaxPageBytes);
            pageTooLarge_ = true;
            page.clear();
            page.shrink_to_fit();
            return InternetResult::OutOfMemory;
        }
        page.append(buffer.data(), got);
    }
    return InternetResult::Ok;
}

void HttpFileLister::AskInfo(ListEntry& entry) {
    if (entry.IsFolder || IsStopped())
        return;
    if (!infoConnection_)
        infoConnection_ = std::make_unique<HttpConnection>();
    static_cast<void>(infoConnection_->SetSession(connection_->Session()));
    infoConnection_->SetAbortToken(&connection_->AbortSignal());
    HttpFile head;
    head.SetUseHead(true);
    head.SetHttpVersion(true);
    std::string finalUrl;
    bool sameServer = true;
    const InternetResult result = HttpFile::OpenFollowingRedirects(
        entry.Url, {}, {}, *infoConnection_, head, finalUrl, sameServer);
    if (result != InternetResult::Ok) {
        head.Close();
        entry.InfoOk = false;
        return;
    }
    entry.Size =
        head.Size() == kSizeUnknown ? kEntrySizeUnknown : static_cast<uint64_t>(head.Size());
    entry.Modified = head.LastModified().value_or(kNever);
    head.Close();
}

InternetResult HttpFileLister::Build(std::string_view path) {
    Begin(path);
    pageUrl_.clear();
    pageLength_ = 0;
    pageTooLarge_ = false;
    if (connection_ == nullptr)
        return InternetResult::NotConnected;
    std::string url;
    InternetResult result =
        Url::Create(secure_ ? InternetScheme::Https : InternetScheme::Http, connection_->HostName(),
                    connection_->Port(), {}, {}, path, url);
    if (result != InternetResult::Ok)
        return result;

    HttpFile file;
    file.SetHttpVersion(true);
    std::string finalUrl;
    bool sameServer = true;
    result = HttpFile::OpenFollowingRedirects(url, connection_->UserName(), connection_->Password(),
                                              *connection_, file, finalUrl, sameServer);
    if (result != InternetResult::Ok) {
        errorDetail_ = file.ErrorDetail();
        file.Close();
        return IsStopped() ? InternetResult::Aborted : result;
    }
    Emit(0);
    pageUrl_ = finalUrl.empty() ? url : finalUrl;
    Url page;
    if (page.Parse(pageUrl_) != InternetResult::Ok) {
        file.Close();
        return InternetResult::BadUrl;
    }
    path_ = page.Path();
    const bool moved = !sameServer;

    std::string text;
    result = ReadPage(file, text);
    const std::string charset = CharsetFromContentType(file.ContentType());
    file.Close();
    if (result != InternetResult::Ok)
        return result;
    pageLength_ = text.size();
    Emit(1);
    Emit(2);

    HtmlLinkExtractor extractor;
    extractor.Extract(text, charset);
    text.clear();
    const std::string_view pagePath = WithoutQuery(page.Path());
    const std::string_view pageFolder = FolderOf(pagePath);
    for (const std::string& link : ResolvePageLinks(extractor, pageUrl_)) {
        if (IsStopped()) {
            entries_.clear();
            return InternetResult::Aborted;
        }
        Url target;
        if (target.Parse(link) != InternetResult::Ok)
            continue;
        const std::string_view targetPath = WithoutQuery(target.Path());
        if (target.IsSameServer(page) && IsPageOrAbove(targetPath, pagePath, pageFolder))
            continue; // the page itself, its folder or one above
        ListEntry entry;
        entry.Url = link;
        std::string decoded = PercentDecode(targetPath);
        entry.IsFolder = LinkNameIsFolder(decoded) && target.Path().find('?') == std::string::npos;
        while (!decoded.empty() && (decoded.back() == '/' || decoded.back() == '\\'))
            decoded.pop_back();
        const size_t slash = decoded.rfind('/');
        entry.Name = slash == std::string::npos ? decoded : decoded.substr(slash + 1);
        if (entry.Name.empty())
            entry.Name = target.HostName();
        if (entry.IsFolder && entry.Url.back() != '/' && entry.Url.find('?') == std::string::npos)
            entry.Url += '/';
        if (retrieveInfo_)
            AskInfo(entry);
        entries_.push_back(std::move(entry));
    }
    if (IsStopped()) {
        entries_.clear();
        return InternetResult::Aborted;
    }
    Emit(3);
    return moved ? InternetResult::MovedToOtherServer : InternetResult::Ok;
}

} // namespace torvik
