#pragma once
// FileListing: one listed folder of the site explorer, and the front through which it lists:
// one FtpFileLister and one HttpFileLister, the active one chosen by the scheme of the
// UrlConnection that Build is given. After Build it keeps what the explorer shows: the
// entries, the path, the server (scheme, host, port) and login the folder was listed on.
//
// Thread contract: Build on the explorer's worker; Stop from any thread. A listing that is
// published to the window thread is no longer built on (the explorer hands out const ones).

#include "explorer/FtpFileLister.h"
#include "explorer/HttpFileLister.h"
#include "net/Url.h"

#include <atomic>

namespace torvik {

class UrlConnection;

class FileListing {
  public:
    FileListing() = default;
    FileListing(const FileListing&) = delete;
    FileListing& operator=(const FileListing&) = delete;

    // BadUrl when the connection is neither HTTP, HTTPS nor FTP.
    [[nodiscard]] InternetResult Build(UrlConnection& connection, std::string_view path);
    void Stop();

    void SetEventCallback(HttpFileLister::EventCallback callback) {
        http_.SetEventCallback(std::move(callback));
    }
    void SetRetrieveInfo(bool retrieveInfo) { http_.SetRetrieveInfo(retrieveInfo); }

    [[nodiscard]] size_t Count() const { return Entries().size(); }
    [[nodiscard]] const ListEntry& Entry(size_t index) const { return Entries().at(index); }
    [[nodiscard]] const std::vector<ListEntry>& Entries() const;
    [[nodiscard]] const std::string& Path() const;
    [[nodiscard]] std::string LastServerMessage() const;
    [[nodiscard]] std::string ErrorDetail() const;
    [[nodiscard]] bool PageTooLarge() const {
        return active_.load() == &http_ && http_.PageTooLarge();
    }

    // The server and login of the last Build.
    [[nodiscard]] InternetScheme Scheme() const { return scheme_; }
    [[nodiscard]] const std::string& Host() const { return host_; }
    [[nodiscard]] uint16_t Port() const { return port_; }
    [[nodiscard]] const std::string& UserName() const { return user_; }
    [[nodiscard]] const std::string& Password() const { return password_; }
    // The folder's URL with the login ("" before a Build).
    [[nodiscard]] std::string FolderUrl() const;
    [[nodiscard]] bool IsAtRoot() const { return Path() == "/" || Path() == "\\"; }

  private:
    FtpFileLister ftp_;
    HttpFileLister http_;
    std::atomic<FileLister*> active_{nullptr};
    InternetScheme scheme_ = InternetScheme::Unknown;
    std::string host_;
    uint16_t port_ = 0;
    std::string user_;
    std::string password_;
};

} // namespace torvik
