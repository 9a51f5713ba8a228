#pragma once
// HttpFileLister: the links of one web page as a folder. Build fetches the page with GET on the
// page's HttpConnection (following redirects), reads its body until the body ends, and takes
// its links with HtmlLinkExtractor, resolved against the final page's URL. A page that
// announces more than kMaxPageBytes, or sends more without announcing a length, is refused
// (OutOfMemory, with the reason in ErrorDetail) before it can claim that memory.
//
// Entries: each resolved link once, except links to the page itself (the sort links of index
// pages) and to the page's folder or a folder above it (parent links). The name is the last
// segment of the link's decoded path; a link ending in "/", or whose last segment has no ".",
// is a folder. With retrieve-info set, every file gets a HEAD request for its size and date
// (a failure only marks the entry InfoOk false).
//
// A page redirected to another server is listed from its final page and Build returns
// MovedToOtherServer; the connection then points at that server.
//
// Events (callback on the thread of Build): 0 the page request was answered, 1 and 2 the page
// has been read, 3 the list is complete.
//
// Thread contract: as FileLister.

#include "explorer/FileLister.h"

#include <functional>
#include <memory>

namespace torvik {

class HttpConnection;

class HttpFileLister final : public FileLister {
  public:
    static constexpr size_t kMaxPageBytes = 16 * 1024 * 1024;
    // The first buffer for a page without a length; it grows as the page arrives.
    static constexpr size_t kInitialPageBytes = 100000;

    using EventCallback = std::function<void(int event)>;

    HttpFileLister();
    ~HttpFileLister() override;

    // The page's connection (not owned; it outlives the lister's Build).
    void SetConnection(HttpConnection* connection) { connection_ = connection; }
    void SetSecure(bool secure) { secure_ = secure; }
    void SetRetrieveInfo(bool retrieveInfo) { retrieveInfo_ = retrieveInfo; }
    void SetEventCallback(EventCallback callback) { callback_ = std::move(callback); }

    std::string LastServerMessage() const override { return {}; }
    InternetResult Build(std::string_view path) override;

    // The URL of the page the entries came from (the final one after redirects).
    [[nodiscard]] const std::string& PageUrl() const { return pageUrl_; }
    [[nodiscard]] size_t PageLength() const { return pageLength_; }
    // The last Build refused a page above kMaxPageBytes.
    [[nodiscard]] bool PageTooLarge() const { return pageTooLarge_; }

  private:
    void Emit(int event) const {
        if (callback_)
            callback_(event);
    }
    InternetResult ReadPage(class HttpFile& file, std::string& page);
    void AskInfo(ListEntry& entry);

    HttpConnection* connection_ = nullptr;
    std::unique_ptr<HttpConnection> infoConnection_;
    bool secure_ = false;
    bool retrieveInfo_ = false;
    EventCallback callback_;
    std::string pageUrl_;
    size_t pageLength_ = 0;
    bool pageTooLarge_ = false;
};

// Whether a link's name makes a folder: it ends in "/" or "\", or no "." follows its last
// separator.
[[nodiscard]] bool LinkNameIsFolder(std::string_view name);

} // namespace torvik
