/*
 * Lists one FTP folder by changing into it, asking the control connection for its listing and
 * turning each item into a ListEntry with a full URL. The stop flag is checked after each network
 * step and after each entry, and a stop clears what was gathered. Server refusals and connection
 * failures take separate ways out.
 */
#include "explorer/FtpFileLister.h"

#include "net/FtpConnection.h"
#include "net/FtpControl.h"
#include "net/Url.h"

#include <ctime>

namespace torvik {
namespace {

FileTime ToFileTime(const FtpListTime& time) {
    if (!time.Known)
        return kNever;
    if (time.IsUtc) {
        // tm counts years from 1900 and months from 0, so March 2024 becomes 124 and 2. timegm
        // reads the fields as UTC, where mktime would apply the local zone.
        std::tm fields{};
        fields.tm_year = time.Year - 1900;
        fields.tm_mon = time.Month - 1;
        fields.tm_mday = time.Day;
        fields.tm_hour = time.Hour;
        fields.tm_min = time.Minute;
        fields.tm_sec = time.Second;
        return LocalFromUnixSeconds(static_cast<int64_t>(timegm(&fields)));
    }
    LocalFields fields;
    fields.Year = time.Year;
    fields.Month = time.Month;
    fields.Day = time.Day;
    fields.Hour = time.Hour;
    fields.Minute = time.Minute;
    fields.Second = time.Second;
    return FromLocalFields(fields);
}

FtpCalendarDate Today() {
    const LocalFields now = ToLocalFields(LocalNow());
    return FtpCalendarDate{now.Year, now.Month, now.Day};
}

} // namespace

InternetResult FtpFileLister::Build(std::string_view path) {
    Begin(path);
    serverMessage_.clear();
    if (connection_ == nullptr || !connection_->IsConnected() || connection_->Control() == nullptr)
        return InternetResult::NotConnected;
    const std::string folder = PercentDecode(path.empty() ? std::string_view("/") : path);
    InternetResult result = connection_->ChangeDirectory(folder);
    // Taken before the result is checked, so the reply to a failed folder change is kept too.
    serverMessage_ = connection_->LastResponse();
    if (result != InternetResult::Ok) {
        errorDetail_ = connection_->ErrorDetail();
        return result;
    }
    if (IsStopped())
        return InternetResult::Aborted;

    // The empty name goes with the folder change above: the listing is of the directory the
    // session now stands in.
    FtpResult<FtpFolderListing> listing =
        connection_->Control()->ListFolder("", Today(), connection_->AbortSignal());
    if (IsStopped()) {
        entries_.clear();
        return InternetResult::Aborted;
    }
    if (!listing.IsOk()) {
        if (listing.IsRefused()) {
            serverMessage_ = listing.Status().Reply().Text;
            return InternetResult::Ok;
        }
        errorDetail_ = listing.Status().Text();
        return MapPlatformError(listing.Status().Error());
    }

    std::string folderUrl;
    // The slash must be there because names are appended directly: "/pub" becomes "/pub/", then
    // "/pub/a.txt".
    std::string folderPath(path.empty() ? std::string_view("/") : path);
    if (folderPath.back() != '/')
        folderPath += '/';
    static_cast<void>(Url::Create(InternetScheme::Ftp, connection_->HostName(), connection_->Port(),
                                  connection_->UserName(), connection_->Password(), folderPath,
                                  folderUrl));
    for (FtpListEntry& item : listing.Value().Entries) {
        if (item.Name.empty() || item.Name == "." || item.Name == "..")
            continue;
        ListEntry entry;
        entry.IsFolder = item.IsFolder;
        entry.Size = item.IsFolder ? kEntrySizeUnknown : item.Size;
        entry.Modified = ToFileTime(item.Modified);
        // Built before the next line moves item.Name away; after that the name could no longer be
        // read.
        entry.Url = folderUrl + EncodePathSegment(item.Name) + (item.IsFolder ? "/" : "");
        entry.Name = std::move(item.Name);
        entries_.push_back(std::move(entry));
        if (IsStopped()) {
            entries_.clear();
            return InternetResult::Aborted;
        }
    }
    return InternetResult::Ok;
}

} // namespace torvik
