#pragma once
// What the program knows about servers ("sites"): a login, a limit of simultaneous connections,
// a default group for new downloads and the FTP passive mode. The user enters sites in the Sites
// view; the download manager adds temporary ones for the hosts of its downloads so that it can
// count connections per server. The list is kept in "sites.sav" in the working folder.

#include "common/ObjectList.h"
#include "connectivity/TrafficUsageMode.h"

#include <cstdint>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace torvik {

class SecretProtector;

struct SiteRecord {
    std::string Name;                    // host name, as typed or taken from a URL
    std::optional<std::string> UserName; // none: no login
    std::optional<std::string> Password;
    uint32_t MaxConnections = kNoLimit;      // simultaneous connections to the site
    uint32_t Connections = 0;                // open now; counted by the download manager
    std::optional<std::string> DefaultGroup; // the catch-all group is stored as "Other"
    uint32_t FtpPassive = 0;
    uint32_t Temporary = 0; // 1: made for a download's host; never saved

    friend bool operator==(const SiteRecord&, const SiteRecord&) = default;
};

// Two host names are one site when they are equal ignoring letter case after a leading "www."
// is dropped from each. An empty name matches nothing.
[[nodiscard]] bool SameHost(std::string_view a, std::string_view b);

enum class SiteNotice { Added = 0, Removing = 1, Changed = 2 };

// One download's part in a recount of connections, in the order of the download list.
struct SiteConnectionCount {
    uint64_t Owner = 0; // the download's id: its grants are kept under it
    std::string Host;
    uint32_t Connections = 0; // its open connections now
    std::string UserName;     // its login, for a temporary site
    std::string Password;
    uint32_t FtpPassive = 0;
};

enum class ConnectionVerdict {
    Allowed,
    ServerLimit, // the site's or the mode's limit per server
    TotalLimit,  // the mode's limit of all connections
};

constexpr int kSitesLoadFailedMessage = 553;
constexpr int kSitesSaveFailedMessage = 554;

struct SitesLoadResult {
    bool Ok = false;
    bool Damaged = false;  // the file loaded partly: the sites before the damage were kept
    int MessageNumber = 0; // language string to show, 0 for none
    size_t SitesRead = 0;
    std::string DamagedCopy;        // where the damaged file will be kept before the next save
    size_t PasswordsUnreadable = 0; // protected passwords that did not decrypt (read as none)
    std::string Problem;            // English details to show below the message, empty when none
};

struct SitesSaveResult {
    bool Ok = false;
    int MessageNumber = 0;
    int ErrorNumber = 0;
    bool DamagedCopyKept = false; // a damaged file was copied aside before this save
    size_t PasswordsLeftOut = 0;  // could not be protected, so they were not written
    std::string Problem;          // why, in English
};

// The "sites.sav" byte layout, without any file.
struct DecodedSites {
    std::vector<SiteRecord> Sites; // those read before a failure
    bool Complete = false;
    size_t PasswordsUnreadable = 0;
};
struct EncodedSites {
    std::string Data;
    size_t PasswordsLeftOut = 0; // passwords that could not be protected are not written
    std::string Problem;
};
// Writes every site that is not temporary; passwords only in the protected form.
[[nodiscard]] EncodedSites EncodeSites(const std::vector<SiteRecord>& sites,
                                       SecretProtector& protector);
// A password without the protected form is taken as plain text; one that does not decrypt
// is read as none.
[[nodiscard]] DecodedSites DecodeSites(std::string_view data, SecretProtector& protector);

// One for the program. Any thread: the list is guarded by one lock, the notifier is called with
// no lock held, and the limit check recounts and decides in one locked step.
class SiteManager {
  public:
    // record: a copy of the site the notice is about. Runs on the thread that made the change
    // (the window thread or a download's thread); the receiver posts to its own thread. A call
    // may still be running when SetNotifier replaces it.
    using Notifier = std::function<void(SiteNotice notice, const SiteRecord& record)>;

    // protector outlives the manager; it guards the stored passwords.
    SiteManager(std::string filePath, SecretProtector& protector);
    SiteManager(const SiteManager&) = delete;
    SiteManager& operator=(const SiteManager&) = delete;

    void SetNotifier(Notifier notifier);

    [[nodiscard]] size_t Count() const;
    [[nodiscard]] size_t TemporaryCount() const;
    [[nodiscard]] std::optional<SiteRecord> At(size_t index) const;
    [[nodiscard]] std::vector<SiteRecord> Sites() const;

    // The first site, in list order, that is SameHost with host.
    [[nodiscard]] std::optional<SiteRecord> FindSite(std::string_view host) const;
    [[nodiscard]] int FindSiteIndex(std::string_view host) const; // -1 when none

    // Appends a copy.
    void AddSite(const SiteRecord& record);
    // Replaces the fields of the site found by name (the counted connections stay); false when
    // there is no such site or the new name belongs to another site.
    [[nodiscard]] bool UpdateSite(std::string_view name, SiteRecord record);
    [[nodiscard]] bool DeleteSite(std::string_view name);
    [[nodiscard]] bool SetTemporary(std::string_view name, bool temporary);
    // A renamed group stays the default group of its sites.
    void RenameDefaultGroup(std::string_view oldName, std::string_view newName);

    // Sets every site's connections from the counts, adding a temporary site for a host that
    // has none; then a Changed notice for every site.
    void RecountConnections(const std::vector<SiteConnectionCount>& counts);

    // Recounts and checks in one locked step whether owner may open one more connection to
    // host under mode. An allowed connection is reserved for owner until a recount shows it open,
    // owner asks again, or ReleaseConnectionGrant. A host without a site has no per-site limit.
    [[nodiscard]] ConnectionVerdict RecountAndCheck(const std::vector<SiteConnectionCount>& counts,
                                                    uint64_t owner, std::string_view host,
                                                    const TrafficUsageMode& mode);
    // The owner's reserved connection is no longer wanted (its worker ended, it was removed).
    void ReleaseConnectionGrant(uint64_t owner);

    // "sites.sav": a missing file loads as an empty list.
    [[nodiscard]] SitesLoadResult LoadSites();
    [[nodiscard]] SitesSaveResult SaveSites();

    const std::string& FilePath() const { return filePath_; }

  private:
    struct Grant {
        uint64_t Owner = 0;
        std::string Host;
        uint32_t OwnerConnections = 0; // the owner's open connections when it was allowed
    };

    // All below need mutex_ held.
    long FindLocked(std::string_view host) const;
    // Appends the temporary sites it makes to added.
    void RecountLocked(const std::vector<SiteConnectionCount>& counts,
                       std::vector<SiteRecord>& added);
    std::vector<SiteRecord> CopyLocked() const;

    const std::string filePath_;
    SecretProtector& protector_;

    mutable std::mutex mutex_;
    mutable ObjectList<SiteRecord> sites_; // guarded by mutex_ (a lookup moves its cursor)
    std::vector<Grant> grants_;            // guarded by mutex_
    Notifier notifier_;                    // guarded by mutex_
    bool keepDamagedCopy_ = false;         // guarded by mutex_

    std::mutex saveMutex_; // one writer of the file at a time
};

} // namespace torvik
