/*
 * Keeps the list of known sites with their limits, logins and live connection counts, and decides
 * whether a download may open one more connection. Downloads report their counts, which are
 * recounted onto the sites; hosts without a site get a temporary one that is never saved. An
 * allowed connection is held as a grant until a recount shows it open, the download leaves or asks
 * again, or it is released. mutex_ guards the list, the grants and the notifier. Changes are made
 * under it, while notices go out from copies after it is released. Loading and saving pass through
 * DecodeSites and EncodeSites, which must agree on the layout.
 */
#include "connectivity/SiteManager.h"

#include "common/AtomicFile.h"
#include "common/ByteIO.h"
#include "common/SavedString.h"
#include "common/Text.h"
#include "platform/SecretProtector.h"

#include <algorithm>
#include <cstring>
#include <utility>

namespace torvik {
namespace {

constexpr uint64_t kMaxSitesFileBytes = 64ull * 1024 * 1024;

std::string_view WithoutWww(std::string_view host) {
    if (StartsWithIgnoreCase(host, "www."))
        host.remove_prefix(4);
    return host;
}

std::optional<std::string> NoneWhenEmpty(const std::string& text) {
    if (text.empty())
        return std::nullopt;
    return text;
}

// A string the reader would refuse makes the whole file unreadable, so it is cut first, at a
// character boundary.
std::optional<std::string> Storable(const std::optional<std::string>& text) {
    if (!text || text->size() <= kMaxSavedStringLength)
        return text;
    size_t end = kMaxSavedStringLength;
    // A byte of the form 10xxxxxx continues a UTF-8 character. If a three-byte character starts
    // one byte before the limit, the byte at the limit is its second; end steps back once to the
    // lead byte and the whole character is dropped.
    while (end > 0 && (static_cast<unsigned char>((*text)[end]) & 0xC0) == 0x80)
        --end;
    return text->substr(0, end);
}

// Adds in 64 bits and stops at the largest 32-bit value, so a huge count cannot wrap to a small
// one and slip under a limit.
uint32_t SaturatingAdd(uint32_t a, uint32_t b) {
    const uint64_t sum = static_cast<uint64_t>(a) + b;
    return sum > 0xFFFFFFFFull ? 0xFFFFFFFFu : static_cast<uint32_t>(sum);
}

// Runs on the caller's thread and must be called without mutex_ held, because a notifier that asks
// the manager something would otherwise block on that mutex. Callers pass their own copies of the
// notifier and records, so later changes do not affect the round.
void Announce(const SiteManager::Notifier& notifier, SiteNotice notice,
              const std::vector<SiteRecord>& records) {
    if (!notifier)
        return;
    for (const SiteRecord& record : records)
        notifier(notice, record);
}

} // namespace

// An empty host matches nothing, not even another empty one, so a lookup with an empty name fails.
bool SameHost(std::string_view a, std::string_view b) {
    if (a.empty() || b.empty())
        return false;
    return EqualsIgnoreCase(WithoutWww(a), WithoutWww(b));
}

EncodedSites EncodeSites(const std::vector<SiteRecord>& sites, SecretProtector& protector) {
    EncodedSites encoded;
    ByteWriter out;
    // The count precedes the sites in the file, so it has to use the same Temporary test as the
    // loop below; otherwise the reader would stop early or run past the end.
    const auto saved = std::count_if(sites.begin(), sites.end(),
                                     [](const SiteRecord& site) { return site.Temporary == 0; });
    out.U32(static_cast<uint32_t>(saved));
    for (const SiteRecord& site : sites) {
        if (site.Temporary != 0)
            continue;
        std::optional<std::string> password;
        if (site.Password) {
            ProtectResult protectedForm = protector.Protect(*site.Password);
            if (protectedForm.Ok && protectedForm.Text.size() <= kMaxSavedStringLength) {
                password = std::move(protectedForm.Text);
            } else {
                // Never in clear text: without protection the password is not written at all.
                ++encoded.PasswordsLeftOut;
                encoded.Problem = protectedForm.Ok ? "The password is too long to be stored."
                                                   : protectedForm.Problem;
            }
        }
        // The string fields' places hold no meaning in the file; readers skip them.
        out.U32(0);
        out.U32(0);
        out.U32(0);
        // The site's eight numbers are read back by position: the limit is at index 3, the
        // connections at 4 and the passive flag at 6. The zeros keep these places.
        out.U32(site.MaxConnections);
        out.U32(site.Connections);
        out.U32(0);
        out.U32(site.FtpPassive);
        out.U32(0);
        // The order group, name, password, user is the one DecodeSites reads; the strings carry no
        // label that would reveal a swap.
        WriteSavedString(out, Storable(site.DefaultGroup));
        WriteSavedString(out, Storable(site.Name));
        WriteSavedString(out, password);
        WriteSavedString(out, Storable(site.UserName));
    }
    encoded.Data = out.Take();
    return encoded;
}

// Returns what was read so far when the data ends early or a string is refused, with Complete
// still false. If the third of five sites is cut off, the first two are returned. Bytes after the
// last counted site are not looked at.
DecodedSites DecodeSites(std::string_view data, SecretProtector& protector) {
    DecodedSites decoded;
    ByteReader in(data);
    uint32_t count = 0;
    if (!in.U32(count))
        return decoded;
    // The count comes from the file: sites are added as they are read, never reserved ahead.
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t fields[8] = {};
        for (uint32_t& field : fields)
            if (!in.U32(field))
                return decoded;
        std::optional<std::string> group, name, password, user;
        if (!ReadSavedString(in, group) || !ReadSavedString(in, name) ||
            !ReadSavedString(in, password) || !ReadSavedString(in, user))
            return decoded;

        SiteRecord site;
        site.Name = name.value_or(std::string());
        site.UserName = std::move(user);
        site.MaxConnections = fields[3];
        // The saved count described connections of an earlier run; the next recount supplies the
        // live one.
        site.Connections = 0;
        site.DefaultGroup = std::move(group);
        site.FtpPassive = fields[6] != 0 ? 1 : 0;
        site.Temporary = 0;
        if (password) {
            UnprotectResult plain = protector.Unprotect(*password);
            // An unreadable password costs only itself: the site is kept without one and the
            // failure is counted.
            if (plain.Status == UnprotectStatus::Failed)
                ++decoded.PasswordsUnreadable;
            else
                site.Password = std::move(plain.Text);
        }
        decoded.Sites.push_back(std::move(site));
    }
    decoded.Complete = true;
    return decoded;
}

SiteManager::SiteManager(std::string filePath, SecretProtector& protector)
    : filePath_(std::move(filePath)), protector_(protector) {}

void SiteManager::SetNotifier(Notifier notifier) {
    std::lock_guard lock(mutex_);
    notifier_ = std::move(notifier);
}

size_t SiteManager::Count() const {
    std::lock_guard lock(mutex_);
    return sites_.Count();
}

size_t SiteManager::TemporaryCount() const {
    std::lock_guard lock(mutex_);
    size_t count = 0;
    sites_.ForEach([&](const SiteRecord& site) { count += site.Temporary != 0 ? 1 : 0; });
    return count;
}

std::optional<SiteRecord> SiteManager::At(size_t index) const {
    std::lock_guard lock(mutex_);
    if (index >= sites_.Count())
        return std::nullopt;
    // Hands out a copy, so the caller can use it after the lock is released.
    return sites_.At(index);
}

std::vector<SiteRecord> SiteManager::Sites() const {
    std::lock_guard lock(mutex_);
    return CopyLocked();
}

std::optional<SiteRecord> SiteManager::FindSite(std::string_view host) const {
    std::lock_guard lock(mutex_);
    const long index = FindLocked(host);
    if (index < 0)
        return std::nullopt;
    return sites_.At(static_cast<size_t>(index));
}

int SiteManager::FindSiteIndex(std::string_view host) const {
    std::lock_guard lock(mutex_);
    return static_cast<int>(FindLocked(host));
}

// Does not look for an existing site of the same host. Callers check first, as SiteForm::Apply
// does, because lookups by name only reach the first match.
void SiteManager::AddSite(const SiteRecord& record) {
    Notifier notifier;
    {
        std::lock_guard lock(mutex_);
        sites_.Append(record);
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Added, {record});
}

// Replaces the site found by name, which may be renamed in the same step. Returns false when no
// site has that name or when the new name belongs to a different site; a clash with itself is
// fine.
bool SiteManager::UpdateSite(std::string_view name, SiteRecord record) {
    Notifier notifier;
    {
        std::lock_guard lock(mutex_);
        const long index = FindLocked(name);
        if (index < 0)
            return false;
        const long clash = FindLocked(record.Name);
        if (clash >= 0 && clash != index)
            return false;
        SiteRecord& site = sites_.At(static_cast<size_t>(index));
        // The caller's record was copied earlier and its count may be out of date, so the live
        // count is kept. Setting it in record also puts it into the notice below.
        record.Connections = site.Connections;
        site = record;
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Changed, {record});
    return true;
}

bool SiteManager::DeleteSite(std::string_view name) {
    Notifier notifier;
    SiteRecord removed;
    {
        std::lock_guard lock(mutex_);
        const long index = FindLocked(name);
        if (index < 0)
            return false;
        removed = sites_.At(static_cast<size_t>(index));
        sites_.RemoveAt(static_cast<size_t>(index));
        notifier = notifier_;
    }
    // The view learns of the removal after the fact: no lock is held while it is told.
    Announce(notifier, SiteNotice::Removing, {removed});
    return true;
}

// Decides whether the site survives a save, since EncodeSites skips temporary ones.
bool SiteManager::SetTemporary(std::string_view name, bool temporary) {
    Notifier notifier;
    SiteRecord changed;
    {
        std::lock_guard lock(mutex_);
        const long index = FindLocked(name);
        if (index < 0)
            return false;
        SiteRecord& site = sites_.At(static_cast<size_t>(index));
        site.Temporary = temporary ? 1 : 0;
        changed = site;
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Changed, {changed});
    return true;
}

// Group names are compared without regard to case. Sites with no default group stay that way, and
// only the sites changed are announced.
void SiteManager::RenameDefaultGroup(std::string_view oldName, std::string_view newName) {
    Notifier notifier;
    std::vector<SiteRecord> changed;
    {
        std::lock_guard lock(mutex_);
        sites_.ForEach([&](SiteRecord& site) {
            if (site.DefaultGroup && EqualsIgnoreCase(*site.DefaultGroup, oldName)) {
                site.DefaultGroup = std::string(newName);
                changed.push_back(site);
            }
        });
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Changed, changed);
}

void SiteManager::RecountConnections(const std::vector<SiteConnectionCount>& counts) {
    Notifier notifier;
    std::vector<SiteRecord> added, all;
    {
        std::lock_guard lock(mutex_);
        RecountLocked(counts, added);
        all = CopyLocked();
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Added, added);
    // Covers the whole list, including sites just announced as added. Their Added notice carries
    // the count at creation, while this one carries the final sum.
    Announce(notifier, SiteNotice::Changed, all);
}

// Recounts, checks and reserves under one lock, so two downloads asking at once cannot both take
// the last free connection. Both limits count open connections plus grants not yet seen open. The
// server limit is tested first and is the one reported when both are reached.
ConnectionVerdict SiteManager::RecountAndCheck(const std::vector<SiteConnectionCount>& counts,
                                               uint64_t owner, std::string_view host,
                                               const TrafficUsageMode& mode) {
    ConnectionVerdict verdict = ConnectionVerdict::Allowed;
    Notifier notifier;
    std::vector<SiteRecord> added, all;
    {
        std::lock_guard lock(mutex_);
        // A download asks for one connection at a time: its new question settles the last one.
        std::erase_if(grants_, [owner](const Grant& grant) { return grant.Owner == owner; });
        RecountLocked(counts, added);

        // The sum is 64 bits wide because the per-site counts are 32-bit and may add up to more
        // than that.
        uint64_t total = grants_.size();
        sites_.ForEach([&](const SiteRecord& site) { total += site.Connections; });

        const long index = FindLocked(host);
        if (index >= 0) {
            const SiteRecord& site = sites_.At(static_cast<size_t>(index));
            uint64_t onSite = site.Connections;
            for (const Grant& grant : grants_)
                onSite += SameHost(grant.Host, site.Name) ? 1 : 0;
            // The stricter of the mode's and the site's limit applies. With 3 connections open,
            // one grant pending and a per-server limit of 4, onSite is 4 and the request is
            // refused; without the grant it would pass as the fourth.
            if (onSite >= mode.MaxPerServer || onSite >= site.MaxConnections)
                verdict = ConnectionVerdict::ServerLimit;
        }
        if (verdict == ConnectionVerdict::Allowed && total >= mode.MaxConnections)
            verdict = ConnectionVerdict::TotalLimit;

        if (verdict == ConnectionVerdict::Allowed) {
            // The count at the time of the grant is the baseline for RecountLocked: an owner with
            // 2 open connections keeps the grant until a recount shows 3. An owner not in counts
            // starts from 0.
            uint32_t ownerConnections = 0;
            for (const SiteConnectionCount& count : counts)
                if (count.Owner == owner)
                    ownerConnections = count.Connections;
            grants_.push_back(Grant{owner, std::string(host), ownerConnections});
        }
        all = CopyLocked();
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Added, added);
    Announce(notifier, SiteNotice::Changed, all);
    return verdict;
}

// Gives back a reservation that will not turn into an open connection, which would otherwise keep
// counting against the limits. Does nothing when the owner holds no grant.
void SiteManager::ReleaseConnectionGrant(uint64_t owner) {
    std::lock_guard lock(mutex_);
    std::erase_if(grants_, [owner](const Grant& grant) { return grant.Owner == owner; });
}

// Replaces the list with the file's sites, even when damage let only some of them be read. When
// the file is missing or cannot be read, the function returns early and the current list stays as
// it is.
SitesLoadResult SiteManager::LoadSites() {
    SitesLoadResult result;
    const FileReadResult file = ReadWholeFile(filePath_, kMaxSitesFileBytes);
    // No file yet, as on a first start, counts as success with no sites read.
    if (!file.Exists && !file.TooLarge) {
        result.Ok = true;
        return result;
    }
    if (!file.Ok) {
        result.MessageNumber = kSitesLoadFailedMessage;
        result.Problem =
            file.TooLarge
                ? StringPrintf("The sites file %s is too large to be read.", filePath_.c_str())
                : StringPrintf("The sites file %s cannot be read (%s).", filePath_.c_str(),
                               std::strerror(file.ErrorNumber));
        return result;
    }
    DecodedSites decoded = DecodeSites(file.Data, protector_);
    result.SitesRead = decoded.Sites.size();
    result.PasswordsUnreadable = decoded.PasswordsUnreadable;
    result.Ok = decoded.Complete;
    if (!decoded.Complete) {
        result.Damaged = true;
        result.MessageNumber = kSitesLoadFailedMessage;
        result.DamagedCopy = filePath_ + ".damaged";
        result.Problem = StringPrintf(
            "The sites file %s is damaged: %zu sites were read, the rest is lost. The damaged "
            "file will be kept as %s.",
            filePath_.c_str(), decoded.Sites.size(), result.DamagedCopy.c_str());
    }
    if (decoded.PasswordsUnreadable > 0) {
        if (!result.Problem.empty())
            result.Problem += ' ';
        result.Problem += StringPrintf("%zu stored passwords could not be read and are left empty.",
                                       decoded.PasswordsUnreadable);
    }

    Notifier notifier;
    std::vector<SiteRecord> removed;
    {
        std::lock_guard lock(mutex_);
        removed = CopyLocked();
        sites_.Clear();
        for (const SiteRecord& site : decoded.Sites)
            sites_.Append(site);
        // Only noted here; the copy is made by the next SaveSites, before it overwrites the file.
        if (!decoded.Complete)
            keepDamagedCopy_ = true;
        notifier = notifier_;
    }
    Announce(notifier, SiteNotice::Removing, removed);
    Announce(notifier, SiteNotice::Added, decoded.Sites);
    return result;
}

// saveMutex_ is held throughout so that a slower save cannot put an older snapshot over a newer
// one. It is taken before mutex_, and that order must be kept. mutex_ is held only to copy the
// list, so encoding and disk writes do not hold up connection checks.
SitesSaveResult SiteManager::SaveSites() {
    std::lock_guard saving(saveMutex_);
    SitesSaveResult result;
    std::vector<SiteRecord> sites;
    bool keepCopy = false;
    {
        std::lock_guard lock(mutex_);
        sites = CopyLocked();
        keepCopy = keepDamagedCopy_;
    }
    // Must come before the write, which replaces the damaged file at the same path.
    if (keepCopy)
        result.DamagedCopyKept = KeepDamagedCopy(filePath_);

    const EncodedSites encoded = EncodeSites(sites, protector_);
    result.PasswordsLeftOut = encoded.PasswordsLeftOut;
    // Passwords left out do not fail the save, so Problem can hold text while Ok is true.
    result.Problem = encoded.Problem;
    // The file holds logins: only the user may read it.
    const FileWriteResult written = WriteFileAtomically(filePath_, encoded.Data, 0600);
    if (!written.Ok) {
        result.MessageNumber = kSitesSaveFailedMessage;
        result.ErrorNumber = written.ErrorNumber;
        return result;
    }
    // Cleared only after a successful write; after a failed one the next save tries the copy
    // again.
    if (keepCopy) {
        std::lock_guard lock(mutex_);
        keepDamagedCopy_ = false;
    }
    result.Ok = true;
    return result;
}

// Returns the first match in list order, or -1. mutex_ must be held, and the index is valid only
// until the list changes or the lock is released.
long SiteManager::FindLocked(std::string_view host) const {
    const size_t count = sites_.Count();
    for (size_t i = 0; i < count; ++i)
        if (SameHost(sites_.At(i).Name, host))
            return static_cast<long>(i);
    return -1;
}

// Rebuilds the counts from zero; mutex_ must be held. Sites no download uses stay listed with 0
// connections, temporary ones included. For two downloads of one new host with 2 and then 3
// connections, the second creates the site with 3 and the first raises it to 5.
void SiteManager::RecountLocked(const std::vector<SiteConnectionCount>& counts,
                                std::vector<SiteRecord>& added) {
    sites_.ForEach([](SiteRecord& site) { site.Connections = 0; });
    // From the last download to the first, so a new temporary site takes the login of the
    // last download of its host.
    for (auto it = counts.rbegin(); it != counts.rend(); ++it) {
        if (it->Host.empty())
            continue;
        const long index = FindLocked(it->Host);
        if (index >= 0) {
            SiteRecord& site = sites_.At(static_cast<size_t>(index));
            site.Connections = SaturatingAdd(site.Connections, it->Connections);
            continue;
        }
        SiteRecord site;
        site.Name = it->Host;
        site.UserName = NoneWhenEmpty(it->UserName);
        site.Password = NoneWhenEmpty(it->Password);
        site.MaxConnections = kNoLimit;
        site.Connections = it->Connections;
        // No group: a site's group overrides the extension rule of a new download, and only
        // the user may decide that for a site.
        site.FtpPassive = it->FtpPassive != 0 ? 1 : 0;
        site.Temporary = 1;
        // Copied before the move below empties site, and before earlier downloads of the same host
        // add to its count.
        added.push_back(site);
        sites_.Append(std::move(site));
    }
    // A reserved connection that a recount shows open is counted there from now on.
    std::erase_if(grants_, [&counts](const Grant& grant) {
        for (const SiteConnectionCount& count : counts)
            if (count.Owner == grant.Owner)
                return count.Connections > grant.OwnerConnections;
        return true; // the download has left the list
    });
}

std::vector<SiteRecord> SiteManager::CopyLocked() const {
    std::vector<SiteRecord> copy;
    copy.reserve(sites_.Count());
    sites_.ForEach([&](const SiteRecord& site) { copy.push_back(site); });
    return copy;
}

} // namespace torvik
