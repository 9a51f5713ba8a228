#include "manager/DownloadManager.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "engine/OutputFile.h"
#include "manager/RemovalQuestions.h"
#include "net/KeptConnections.h"
#include "net/SystemProxyResolver.h"

#include <algorithm>
#include <system_error>
#include <unordered_map>
#include <unordered_set>

namespace torvik {

namespace {

constexpr uint32_t kLeastAutosavePeriod = 1000;

uint32_t Saturate(uint64_t value) {
    return value >= kNoLimit ? kNoLimit : static_cast<uint32_t>(value);
}

// A site's name as a key: letter case and a leading "www." make no difference (SameHost).
std::string HostKey(std::string_view host) {
    if (StartsWithIgnoreCase(host, "www."))
        host.remove_prefix(4);
    return ToLowerAscii(host);
}

} // namespace

void DownloadManager::ConnectionTally::Add(const DownloadEntry& entry, bool runs) {
    const Download& download = entry.GetDownload();
    uint64_t open = static_cast<uint64_t>(download.ConnectionsInUse());
    // A started download that has no connection yet is about to open one.
    if (runs && open == 0 && !download.IsComplete())
        open = 1;
    if (open == 0)
        return;
    perHost_[HostKey(download.GetConnectionParams().HostName)] += open;
    total_ += open;
}

DownloadManager::ConnectionTally::ConnectionTally(const std::vector<SiteRecord>& sites) {
    // The first site of a name counts, as FindSite's; equal keys are SameHost names.
    for (const SiteRecord& site : sites)
        if (!site.Name.empty())
            siteLimits_.emplace(HostKey(site.Name), site.MaxConnections);
}

WaitReason DownloadManager::ConnectionTally::WouldWait(const DownloadEntry& entry,
                                                       const TrafficUsageMode& mode) const {
    const Download& download = entry.GetDownload();
    if (download.GetOptions().IgnoreRestrictions != 0)
        return WaitReason::None;
    const std::string key = HostKey(download.GetConnectionParams().HostName);
    const auto found = perHost_.find(key);
    const uint64_t onHost = found == perHost_.end() ? 0 : found->second;
    const auto limit = siteLimits_.find(key);
    const uint32_t siteLimit = limit == siteLimits_.end() ? kNoLimit : limit->second;
    if (onHost >= mode.MaxPerServer || onHost >= siteLimit)
        return WaitReason::ServerLimit;
    if (total_ >= mode.MaxConnections)
        return WaitReason::TotalLimit;
    return WaitReason::None;
}

void DownloadManager::ConnectionTally::Take(const DownloadEntry& entry) {
    const Download& download = entry.GetDownload();
    ++perHost_[HostKey(download.GetConnectionParams().HostName)];
    ++total_;
}

bool IsCompleted(const Download& download) {
    return download.Flags() == Download::kCompleted;
}

DownloadManager::DownloadManager(const DownloadManagerSetup& setup)
    : settings_(*setup.Settings), language_(*setup.Language), sites_(*setup.Sites),
      context_(setup.Context), beatMs_(std::max<uint64_t>(setup.BeatMs, 1)),
      sampleMs_(std::max<uint64_t>(setup.SampleMs, 1)),
      file_(setup.DownloadsFilePath, *setup.Protector) {
    if (!context_.Settings)
        context_.Settings = setup.Settings;
    if (!context_.Language)
        context_.Language = setup.Language;
    if (!context_.PushBack)
        context_.PushBack = &pushBack_;
    // Many downloads from one server ask the desktop's proxy settings once, and a download
    // goes on over an idle connection another one left to the same server.
    if (!context_.Shares.SystemProxies)
        context_.Shares.SystemProxies = std::make_shared<SystemProxyResolver>();
    if (!context_.Shares.Connections)
        context_.Shares.Connections = std::make_shared<KeptConnections>();

    (void)modes_.Load(settings_, *setup.Connection); // a first filling is stored at once
    const int ddr = settings_.DDR();
    deleteFileChoice_.store(ddr >= 0 && ddr <= 2 ? static_cast<uint32_t>(ddr) : 0);
    autoDeleteCompleted_.store(settings_.AutoDelCompleted() != 0);
    const int autosave = settings_.Autosave();
    autosavePeriod_.store(autosave > 0
                              ? std::max(static_cast<uint32_t>(autosave), kLeastAutosavePeriod)
                              : static_cast<uint32_t>(kDefaultAutosave));
    thread_ = std::thread([this] { BackgroundMain(); });
}

DownloadManager::~DownloadManager() {
    {
        std::lock_guard lock(threadMutex_);
        stopRequested_ = true;
    }
    threadCv_.notify_all();
    if (thread_.joinable())
        thread_.join();

    // No callback may reach the manager once it is gone: cut them, then wait until no worker
    // that might still be inside one runs.
    PrepareShutdown();
    for (const EntryRef& entry : Entries())
        entry->GetDownload().WaitForWorker();
    ReapRemovalThreads(true);
    {
        std::lock_guard lock(listLock_);
        entries_.ForEach([](EntryRef& entry) { entry->SetListed(false); });
        entries_.Clear();
    }
    StoreSettings();
}

void DownloadManager::SetNotifier(Notifier notifier) {
    std::lock_guard lock(callbackMutex_);
    notifier_ = std::move(notifier);
}

void DownloadManager::SetSaveAllPoster(SaveAllPoster poster) {
    std::lock_guard lock(callbackMutex_);
    saveAllPoster_ = std::move(poster);
}

void DownloadManager::SetSchedulerLink(std::shared_ptr<SchedulerLink> link) {
    std::lock_guard lock(callbackMutex_);
    link_ = std::move(link);
}

void DownloadManager::SetRemovalQuestions(std::shared_ptr<RemovalQuestions> questions) {
    std::lock_guard lock(callbackMutex_);
    questions_ = std::move(questions);
}

std::shared_ptr<SchedulerLink> DownloadManager::Link() const {
    std::lock_guard lock(callbackMutex_);
    return link_;
}

std::shared_ptr<RemovalQuestions> DownloadManager::Questions() const {
    std::lock_guard lock(callbackMutex_);
    return questions_;
}

void DownloadManager::Notify(const EntryRef& entry, ManagerEvent event) {
    Notifier notifier;
    {
        std::lock_guard lock(callbackMutex_);
        notifier = notifier_;
    }
    if (notifier)
        notifier(entry, event);
}

std::string DownloadManager::Text(int number) const {
    return language_.Text(number);
}

bool DownloadManager::Runs(const DownloadEntry& entry) {
    return entry.IsStarted();
}

// ---------------------------------------------------------------------------------------------
// The list

void DownloadManager::InstallCallbacks(DownloadEntry& entry) {
    // The entry outlives every call of these: its download is destroyed only with the entry,
    // and a removed entry is released only after its worker (and with it every section thread)
    // has ended.
    DownloadEntry* raw = &entry;
    entry.GetDownload().SetOwnerCallback(
        [this, raw](Download&, DownloaderEvent event, uint32_t argument, const std::string&) {
            return OnDownloadEvent(*raw, event, argument);
        });
    entry.GetDownload().SetLogCallback(
        [this, raw](Download&, LogType type, const std::string& text) {
            OnDownloadLog(*raw, type, text);
        });
}

void DownloadManager::RemoveCallbacks(DownloadEntry& entry) {
    entry.GetDownload().SetOwnerCallback({});
    entry.GetDownload().SetLogCallback({});
}

uint32_t DownloadManager::AddEntry(EntryTemplate entryTemplate) {
    const uint32_t id = Append(std::move(entryTemplate));
    if (id != kNoEntryId)
        RecountConnections();
    return id;
}

uint32_t DownloadManager::Append(EntryTemplate entryTemplate) {
    if (!entryTemplate.DownloadObject)
        return kNoEntryId;
    EntryRef entry = DownloadEntry::Create(std::move(entryTemplate.DownloadObject));
    entry->SetPriority(entryTemplate.Priority);
    entry->SetStartFlag(entryTemplate.StartFlag);
    entry->SetGroup(entryTemplate.Group);
    entry->SetComment(entryTemplate.Comment);
    entry->SetLog(std::move(entryTemplate.Log));
    entry->SetFinished(IsCompleted(entry->GetDownload()));
    uint32_t id = 0;
    {
        std::lock_guard lock(listLock_);
        id = nextId_++;
        entry->SetId(id);
        InstallCallbacks(*entry);
        entry->SetListed(true);
        entries_.Append(entry);
    }
    justManaged_.store(true);
    saveWanted_.store(true);
    return id;
}

std::vector<uint32_t> DownloadManager::AddDownloads(std::vector<EntryTemplate> templates,
                                                    const std::optional<ScheduledStart>& start) {
    std::vector<uint32_t> ids;
    for (EntryTemplate& entryTemplate : templates) {
        const uint32_t id = Append(std::move(entryTemplate));
        if (id != kNoEntryId)
            ids.push_back(id);
    }
    // One recount for the whole batch: a listing may add thousands of files at once.
    if (!ids.empty())
        RecountConnections();
    if (start && !ids.empty()) {
        if (std::shared_ptr<SchedulerLink> link = Link())
            link->AddStartTask(*start, ids);
    }
    SchedulingPass();
    return ids;
}

size_t DownloadManager::RemoveEntries(const std::vector<EntryRef>& entries) {
    size_t dealt = 0;
    std::vector<RemovedEntry> removed;
    for (const EntryRef& entry : entries) {
        if (!entry || !entry->IsListed()) {
            ++dealt;
            continue;
        }
        bool deleteFile = false;
        if (!IsCompleted(entry->GetDownload())) {
            DeleteFileChoice choice = GetDeleteFileChoice();
            if (choice == DeleteFileChoice::Ask) {
                // Without anyone to ask the file stays: losing data is never the default.
                choice = DeleteFileChoice::Keep;
                if (std::shared_ptr<RemovalQuestions> questions = Questions()) {
                    const std::string url = entry->GetDownload().DisplayUrl();
                    const DeleteFileReply reply =
                        questions->AskDeleteFile(DeleteFileQuestionText(language_, url), url);
                    if (reply.Answer == DeleteFileAnswer::Cancel)
                        break;
                    choice = reply.Answer == DeleteFileAnswer::Yes ? DeleteFileChoice::Delete
                                                                   : DeleteFileChoice::Keep;
                    if (reply.DontAskAgain)
                        SetDeleteFileChoice(choice);
                }
            }
            deleteFile = choice == DeleteFileChoice::Delete;
        }
        bool unlinked = false;
        {
            std::lock_guard lock(listLock_);
            if (entry->IsListed()) {
                entry->SetListed(false);
                unlinked = entries_.Remove(entry);
            }
        }
        if (unlinked) {
            RemoveCallbacks(*entry);
            removed.push_back({entry, deleteFile});
        }
        ++dealt;
    }

    if (!removed.empty()) {
        std::shared_ptr<SchedulerLink> link = Link();
        for (const RemovedEntry& r : removed) {
            sites_.ReleaseConnectionGrant(r.Entry->Id());
            if (link)
                link->RemoveDownloadFromTasks(r.Entry->Id());
        }
        StartRemovalThread(std::move(removed));
    }
    RecountConnections();
    SchedulingPass();
    return dealt;
}

void DownloadManager::StartRemovalThread(std::vector<RemovedEntry> removed) {
    ReapRemovalThreads(false);
    auto work = [this](std::vector<RemovedEntry> list) {
        for (RemovedEntry& r : list)
            r.Entry->GetDownload().Stop();
        std::shared_ptr<RemovalQuestions> questions = Questions();
        for (RemovedEntry& r : list) {
            Download& download = r.Entry->GetDownload();
            download.WaitForWorker();
            if (r.DeleteFile && !download.DeleteFile() && questions)
                questions->ReportDeleteFailed(download.GetOptions().FileName);
        }
        // The downloads go with the last holders of their entries (often right here).
        list.clear();
    };
    auto done = std::make_shared<std::atomic<bool>>(false);
    std::lock_guard lock(removalMutex_);
    try {
        std::thread thread([work, done, list = std::move(removed)]() mutable {
            work(std::move(list));
            done->store(true);
        });
        removalThreads_.push_back({std::move(thread), done});
    } catch (const std::system_error&) {
        // No thread to be had: the entries were moved into the failed closure and are released
        // with it; their downloads stop and wait in their destructors.
    }
}

void DownloadManager::ReapRemovalThreads(bool waitForAll) {
    std::vector<std::thread> finished;
    {
        std::lock_guard lock(removalMutex_);
        for (auto it = removalThreads_.begin(); it != removalThreads_.end();) {
            if (waitForAll || it->Done->load()) {
                finished.push_back(std::move(it->Thread));
                it = removalThreads_.erase(it);
            } else {
                ++it;
            }
        }
    }
    for (std::thread& thread : finished)
        if (thread.joinable())
            thread.join();
}

void DownloadManager::StartDownloads(const std::vector<EntryRef>& entries) {
    {
        std::lock_guard lock(listLock_);
        for (const EntryRef& entry : entries) {
            if (!entry || !entry->IsListed())
                continue;
            if (entry->GetDownload().Start() == 0) {
                entry->SetStarted(true);
                entry->SetStoppedOnRequest(false);
                entry->SetRetryUntilMs(0);
                runningSinceNotice_.store(true);
            } else if (!IsCompleted(entry->GetDownload()) &&
                       !entry->GetDownload().IsWorkerActive()) {
                // Its last worker is still on its way out (this may be that worker's own call):
                // the background thread tries again at its next beat.
                passWanted_.store(true);
            }
        }
    }
    DistributeSpeed();
}

void DownloadManager::StopDownloads(const std::vector<EntryRef>& entries, bool clearFlags) {
    {
        std::lock_guard lock(listLock_);
        for (const EntryRef& entry : entries) {
            if (!entry || !entry->IsListed())
                continue;
            if (Runs(*entry) || entry->GetDownload().IsWorkerActive())
                entry->SetStoppedOnRequest(true);
            entry->GetDownload().Stop();
            if (clearFlags)
                entry->SetStartFlag(0);
        }
    }
    DistributeSpeed();
}

void DownloadManager::StartAllDownloads() {
    StartDownloads(Entries());
}

void DownloadManager::StopAllDownloads() {
    StopDownloads(Entries(), false);
}

EntryRef DownloadManager::EntryAt(size_t index) {
    std::lock_guard lock(listLock_);
    if (index >= entries_.Count())
        return {};
    return entries_.At(index);
}

EntryRef DownloadManager::FindDownload(uint32_t id) {
    std::lock_guard lock(listLock_);
    for (size_t i = entries_.Count(); i > 0; --i) {
        const EntryRef& entry = entries_.At(i - 1);
        if (entry->Id() == id)
            return entry;
    }
    return {};
}

size_t DownloadManager::Count() const {
    std::lock_guard lock(listLock_);
    return entries_.Count();
}

std::vector<EntryRef> DownloadManager::Entries() const {
    std::lock_guard lock(listLock_);
    std::vector<EntryRef> copy;
    copy.reserve(entries_.Count());
    entries_.ForEach([&](const EntryRef& entry) { copy.push_back(entry); });
    return copy;
}

bool DownloadManager::AnyDownloadRunning() const {
    std::lock_guard lock(listLock_);
    bool any = false;
    entries_.ForEach([&](const EntryRef& entry) { any = any || Runs(*entry); });
    return any;
}

bool DownloadManager::IsDownloadScheduled(uint32_t id) {
    std::shared_ptr<SchedulerLink> link = Link();
    return link && link->IsDownloadScheduled(id);
}

void DownloadManager::RenameGroupInEntries(const std::string& oldName, const std::string& newName) {
    std::lock_guard lock(listLock_);
    entries_.ForEach([&](EntryRef& entry) {
        if (entry->Group() == oldName)
            entry->SetGroup(newName);
    });
}

// ---------------------------------------------------------------------------------------------
// Settings

void DownloadManager::SetTrafficMode(int mode) {
    if (modes_.SetMode(mode))
        DistributeSpeed();
}

DeleteFileChoice DownloadManager::GetDeleteFileChoice() const {
    return static_cast<DeleteFileChoice>(deleteFileChoice_.load());
}

void DownloadManager::SetDeleteFileChoice(DeleteFileChoice choice) {
    deleteFileChoice_.store(static_cast<uint32_t>(choice));
}

void DownloadManager::SetAutosavePeriod(uint32_t milliseconds) {
    autosavePeriod_.store(std::max(milliseconds, kLeastAutosavePeriod));
}

void DownloadManager::StoreSettings() {
    const SettingsStore::Batch batch(settings_);
    modes_.Store(settings_);
    settings_.SetDDR(static_cast<int>(deleteFileChoice_.load()));
    settings_.SetAutoDelCompleted(autoDeleteCompleted_.load() ? 1 : 0);
    settings_.SetAutosave(static_cast<int>(std::min<uint32_t>(autosavePeriod_.load(), 0x7FFFFFFF)));
}

// ---------------------------------------------------------------------------------------------
// Scheduling, speed and connections

void DownloadManager::SchedulingPass() {
    if (!enabled_.load())
        return;
    const TrafficUsageMode mode = modes_.Current();
    // The site list is read before the list lock is taken: the site manager is never called
    // with it held.
    ConnectionTally tally(sites_.Sites());

    std::vector<EntryRef> startList, stopList;
    std::vector<std::pair<EntryRef, WaitReason>> nowWaiting;
    bool anyWaiting = false;
    {
        // The selection holds the list lock, so two passes (the window's and a download
        // thread's) never both count the same free slot.
        std::lock_guard lock(listLock_);

        // A finished download neither runs nor waits, so it takes no slot and sets no priority;
        // nor does one that failed for good, which waits for the user (or a task) to start it
        // again.
        const auto isOver = [](const EntryRef& entry) {
            return entry->IsFinished() || entry->GetDownload().HasFailed();
        };
        int32_t top = 0;
        uint64_t active = 0;
        entries_.ForEach([&](const EntryRef& entry) {
            const bool runs = Runs(*entry);
            tally.Add(*entry, runs);
            if (!runs && (entry->StartFlag() == 0 || isOver(entry)))
                return;
            top = std::max(top, entry->Priority());
            if (runs && !IsCompleted(entry->GetDownload()))
                ++active;
        });

        bool full = false;
        entries_.ForEach([&](const EntryRef& entry) {
            const bool runs = Runs(*entry);
            const bool candidate =
                entry->StartFlag() == 1 && !runs && !isOver(entry) && entry->Priority() >= top;
            if (!candidate && !runs) {
                // Only a queued download that is held back waits. A running one keeps what its
                // last connection question found, so a refusal is told once.
                (void)entry->ExchangeWaiting(WaitReason::None);
            }
            if (full)
                return;
            if (entry->Priority() >= top) {
                if (!candidate)
                    return;
                // All ones (no limit) is never reached.
                if (active >= mode.MaxConnections) {
                    full = true;
                    return;
                }
                // A start whose first connection would be refused is not made: the download
                // waits, without an attempt, until a connection is free.
                const WaitReason reason = tally.WouldWait(*entry, mode);
                if (reason != WaitReason::None) {
                    anyWaiting = true;
                    if (entry->ExchangeWaiting(reason) != reason)
                        nowWaiting.emplace_back(entry, reason);
                    return;
                }
                (void)entry->ExchangeWaiting(WaitReason::None);
                tally.Take(*entry);
                startList.push_back(entry);
                ++active;
                return;
            }
            const SectionedDownloader& downloader = entry->GetDownload().GetDownloader();
            if (runs && downloader.FileSize() > 0 && downloader.IsResumable()) {
                stopList.push_back(entry);
                if (active > 0)
                    --active;
            }
        });
    }
    anyWaiting_.store(anyWaiting);
    // One line when a download starts waiting, however many passes find it so.
    for (const auto& [entry, reason] : nowWaiting) {
        AppendLogLine(
            entry, LogType::FileAction,
            Text(reason == WaitReason::ServerLimit ? kServerLimitString : kTotalLimitString));
        Notify(entry, ManagerEvent::EntryChanged);
    }
    // The stopped entries keep their start flag and come back when the higher ones are gone.
    if (!stopList.empty())
        StopDownloads(stopList, false);
    if (!startList.empty())
        StartDownloads(startList);
}

void DownloadManager::DistributeSpeed() {
    std::lock_guard lock(listLock_);
    uint32_t running = 0;
    entries_.ForEach([&](const EntryRef& entry) { running += Runs(*entry) ? 1 : 0; });
    if (running == 0)
        return;
    justManaged_.store(true);
    const uint32_t share = modes_.Current().SpeedLimit / running;

    uint64_t leftover = 0;
    uint32_t full = 0;
    entries_.ForEach([&](const EntryRef& entry) {
        if (!Runs(*entry))
            return;
        Download& download = entry->GetDownload();
        const DownloadOptions options = download.GetOptions();
        if (options.IgnoreRestrictions != 0)
            return;
        const uint32_t own = options.TrafficRestriction;
        if (own < share) {
            download.GetDownloader().SetSpeedLimit(own);
            leftover += share - own;
        } else {
            download.GetDownloader().SetSpeedLimit(share);
            ++full;
        }
    });
    if (full == 0)
        return;
    const uint32_t raised = Saturate(static_cast<uint64_t>(share) + leftover / full);
    entries_.ForEach([&](const EntryRef& entry) {
        if (!Runs(*entry))
            return;
        Download& download = entry->GetDownload();
        if (download.GetOptions().IgnoreRestrictions == 0 &&
            download.GetDownloader().SpeedLimit() == share)
            download.GetDownloader().SetSpeedLimit(raised);
    });
}

std::vector<SiteConnectionCount>
DownloadManager::ConnectionCounts(std::optional<uint32_t> asking) const {
    std::vector<SiteConnectionCount> all;
    std::vector<bool> idle;
    {
        std::lock_guard lock(listLock_);
        all.reserve(entries_.Count());
        idle.reserve(entries_.Count());
        entries_.ForEach([&](const EntryRef& entry) {
            const Download& download = entry->GetDownload();
            ConnectionParams params = download.GetConnectionParams();
            SiteConnectionCount count;
            count.Owner = entry->Id();
            count.Host = std::move(params.HostName);
            count.Connections = static_cast<uint32_t>(download.ConnectionsInUse());
            count.UserName = std::move(params.UserName);
            count.Password = std::move(params.UserPassword);
            count.FtpPassive = params.PassiveMode;
            idle.push_back(!Runs(*entry) && count.Connections == 0 && entry->Id() != asking);
            all.push_back(std::move(count));
        });
    }
    // A download that does not run holds no connection and no reservation: of each host only
    // the last such one matters (a temporary site takes the login of the host's last
    // download), so the site manager's walk is as long as the list of hosts, not of downloads.
    std::vector<bool> keep(all.size(), false);
    std::unordered_set<std::string> seen;
    for (size_t i = all.size(); i-- > 0;)
        keep[i] = !idle[i] || seen.insert(all[i].Host).second;
    std::vector<SiteConnectionCount> counts;
    counts.reserve(seen.size() + 8);
    for (size_t i = 0; i < all.size(); ++i)
        if (keep[i])
            counts.push_back(std::move(all[i]));
    return counts;
}

void DownloadManager::RecountConnections() {
    // Counting and deciding happen in one step with the limit check, so that a check never
    // works on counts older than those the last recount announced.
    std::lock_guard limit(limitLock_);
    sites_.RecountConnections(ConnectionCounts());
}

bool DownloadManager::CheckConnectionLimits(const EntryRef& entry) {
    if (!entry)
        return false;
    Download& download = entry->GetDownload();
    if (download.GetOptions().IgnoreRestrictions != 0)
        return true;
    ConnectionVerdict verdict = ConnectionVerdict::Allowed;
    {
        std::lock_guard limit(limitLock_);
        const std::string host = download.GetConnectionParams().HostName;
        verdict = sites_.RecountAndCheck(ConnectionCounts(entry->Id()), entry->Id(), host,
                                         modes_.Current());
    }
    WaitReason reason = WaitReason::None;
    switch (verdict) {
    case ConnectionVerdict::Allowed:
        (void)entry->ExchangeWaiting(WaitReason::None);
        return true;
    case ConnectionVerdict::ServerLimit:
        reason = WaitReason::ServerLimit;
        break;
    case ConnectionVerdict::TotalLimit:
        reason = WaitReason::TotalLimit;
        break;
    }
    // A download that keeps asking while the limit holds hears it once, not at every question.
    if (entry->ExchangeWaiting(reason) != reason)
        AppendLogLine(
            entry, LogType::FileAction,
            Text(reason == WaitReason::ServerLimit ? kServerLimitString : kTotalLimitString));
    return false;
}

// ---------------------------------------------------------------------------------------------
// Speed history

void DownloadManager::TakeSpeedSample() {
    uint64_t total = 0;
    bool anyRunning = false;
    {
        std::lock_guard lock(listLock_);
        // A stopped download's meter fades out over some seconds; it moves no bytes.
        entries_.ForEach([&](const EntryRef& entry) {
            if (!Runs(*entry))
                return;
            total += entry->GetDownload().GetDownloader().CurrentSpeed();
            anyRunning = true;
        });
    }
    std::lock_guard lock(historyMutex_);
    if (historyCount_ == kSpeedHistorySize)
        historyCount_ = 0;
    if (total == 0 && !anyRunning) {
        historyCount_ = 0;
        return;
    }
    history_[historyCount_++] = Saturate(total);
}

bool DownloadManager::SpeedBelowFor(uint32_t threshold, uint32_t seconds) const {
    const size_t samples = seconds / 5;
    std::lock_guard lock(historyMutex_);
    if (historyCount_ == 0 || historyCount_ < samples)
        return false;
    for (size_t i = 1; i < samples; ++i)
        if (history_[historyCount_ - i] >= threshold)
            return false;
    return true;
}

size_t DownloadManager::HistoryCount() const {
    std::lock_guard lock(historyMutex_);
    return historyCount_;
}

std::vector<uint32_t> DownloadManager::SpeedHistory() const {
    std::lock_guard lock(historyMutex_);
    return {history_.begin(), history_.begin() + static_cast<long>(historyCount_)};
}

void DownloadManager::BackgroundMain() {
    uint64_t beat = TickTimer::NowMs();
    uint64_t sample = beat;
    uint64_t save = beat;
    {
        std::lock_guard lock(historyMutex_);
        historyCount_ = 0;
    }
    for (;;) {
        if (beat - sample >= sampleMs_) {
            sample = TickTimer::NowMs();
            TakeSpeedSample();
        }
        // A waiting download is looked at again on every beat: a limit may have been raised
        // or a connection closed without a notice. The look starts nothing that would wait.
        if (passWanted_.exchange(false) || anyWaiting_.load())
            SchedulingPass();
        // The autosave runs on its period whatever the pass or the downloads did meanwhile.
        if (beat - save > autosavePeriod_.load()) {
            saveWanted_.store(false);
            (void)Save(); // the autosave reports nothing; SaveAll and shut-down do
            SaveAllPoster poster;
            {
                std::lock_guard lock(callbackMutex_);
                poster = saveAllPoster_;
            }
            if (poster)
                poster();
            save = TickTimer::NowMs();
        } else if (saveWanted_.exchange(false)) {
            // A download just added survives a crash before the next autosave.
            (void)Save();
        }
        // Right after a distribution or an addition one beat is skipped, so while downloads run
        // the distribution comes every second beat.
        if (!justManaged_.exchange(false))
            DistributeSpeed();
        {
            std::unique_lock lock(threadMutex_);
            if (threadCv_.wait_for(lock, std::chrono::milliseconds(beatMs_),
                                   [this] { return stopRequested_; }))
                break;
        }
        beat = TickTimer::NowMs();
    }
}

// ---------------------------------------------------------------------------------------------
// The downloads' callbacks

void DownloadManager::AppendLogLine(const EntryRef& entry, LogType type, const std::string& text) {
    const std::optional<LogStyle> style = LogStyleFor(static_cast<uint32_t>(type));
    if (!style || !entry->IsListed())
        return;
    entry->AppendLog(LogRecord{text, style->Background, 0, LocalNow(), style->Image});
    Notify(entry, ManagerEvent::LogAppended);
}

void DownloadManager::OnDownloadLog(DownloadEntry& entry, LogType type, const std::string& text) {
    if (!entry.IsListed())
        return;
    // An error of a running download is followed by the pause before its next attempt.
    if (type == LogType::Error && entry.GetDownload().IsWorkerActive())
        NotePause(entry);
    AppendLogLine(EntryRef(&entry), type, text);
}

uint32_t DownloadManager::OnDownloadEvent(DownloadEntry& entry, DownloaderEvent event,
                                          uint32_t argument) {
    if (!entry.IsListed())
        return 1;
    const EntryRef ref(&entry);
    switch (event) {
    case DownloaderEvent::AttemptFailed:
    case DownloaderEvent::Pausing:
        NotePause(entry);
        break;
    case DownloaderEvent::ConnectAttempt:
    case DownloaderEvent::Reconnected:
        entry.SetRetryUntilMs(0);
        break;
    case DownloaderEvent::SectionThreadStarted:
        entry.SetRetryUntilMs(0);
        DistributeSpeed();
        break;
    case DownloaderEvent::SectionDone:
        Notify(ref, ManagerEvent::EntryChanged);
        [[fallthrough]];
    case DownloaderEvent::SectionEnded:
        RecountConnections();
        SchedulingPass();
        DistributeSpeed();
        break;
    case DownloaderEvent::RedirectApplied:
        Notify(ref, ManagerEvent::FileNameChanged);
        break;
    case DownloaderEvent::WorkerEnded:
        OnWorkerEnded(ref, argument);
        break;
    case DownloaderEvent::ConnectionWanted:
        return CheckConnectionLimits(ref) ? 1 : 0;
    case DownloaderEvent::PrepareFile:
        RecordFileName(ref);
        return 1;
    case DownloaderEvent::Completing:
        // Downloads that finish together share a save.
        (void)Save();
        return 1;
    default:
        break;
    }
    if (ref->IsListed())
        Notify(ref, ManagerEvent::EntryChanged);
    return 1;
}

void DownloadManager::NotePause(DownloadEntry& entry) {
    entry.SetRetryUntilMs(TickTimer::NowMs() + entry.GetDownload().GetOptions().RetriesTime);
}

void DownloadManager::OnWorkerEnded(const EntryRef& entry, uint32_t argument) {
    if (argument == 0) {
        // The download stopped itself for good (its partial file vanished).
        entry->SetStartFlag(0);
        return;
    }
    if (argument != 1)
        return;
    entry->SetStarted(false);
    entry->SetRetryUntilMs(0);
    entry->SetFinished(IsCompleted(entry->GetDownload()));
    sites_.ReleaseConnectionGrant(entry->Id());
    if (entry->IsFinished()) {
        entry->SetStartFlag(0);
        // A finished download never stays in a task.
        if (std::shared_ptr<SchedulerLink> link = Link())
            link->RemoveDownloadFromTasks(entry->Id());
        if (autoDeleteCompleted_.load()) {
            Notify(entry, ManagerEvent::EntryChanged);
            Notify(entry, ManagerEvent::AutoDeleting);
            (void)RemoveEntries({entry}); // a finished download asks nothing
        }
    }
    SchedulingPass();
    // One notice per time everything came to a stop, however many workers end together.
    if (!AnyDownloadRunning() && runningSinceNotice_.exchange(false)) {
        Notify({}, ManagerEvent::NothingRunning);
        if (std::shared_ptr<SchedulerLink> link = Link())
            link->OnDownloadsStopped();
    }
}

// ---------------------------------------------------------------------------------------------
// The downloads file and shut-down

DownloadsLoadResult DownloadManager::Load() {
    std::vector<EntryRef> loaded;
    DownloadsLoadResult result = file_.Load(context_, loaded);

    std::vector<RemovedEntry> old;
    {
        std::lock_guard lock(listLock_);
        entries_.ForEach([&](EntryRef& entry) {
            entry->SetListed(false);
            old.push_back({entry, false});
        });
        entries_.Clear();
    }
    for (RemovedEntry& r : old)
        RemoveCallbacks(*r.Entry);
    if (!old.empty())
        StartRemovalThread(std::move(old));

    // Entries read before a damage stay in the list and are wired like all others.
    {
        std::lock_guard lock(listLock_);
        uint32_t largest = 0;
        bool any = false;
        for (const EntryRef& entry : loaded) {
            largest = std::max(largest, entry->Id());
            any = true;
        }
        nextId_ = any ? largest + 1 : 1;
        std::unordered_set<uint32_t> seen;
        seen.reserve(loaded.size());
        for (const EntryRef& entry : loaded) {
            // A damaged file may repeat an id; a task could not tell the two apart.
            if (!seen.insert(entry->Id()).second) {
                entry->SetId(nextId_++);
                seen.insert(entry->Id());
            }
            // Finished just before a kill, before the list could record it.
            if (entry->GetDownload().AdoptFinishedFile())
                entry->SetStartFlag(0);
            entry->SetFinished(IsCompleted(entry->GetDownload()));
            InstallCallbacks(*entry);
            entry->SetListed(true);
            entries_.Append(entry);
        }
    }
    RecountConnections();
    SchedulingPass();
    return result;
}

DownloadsSaveResult DownloadManager::Save() {
    const uint64_t wanted = saveRequests_.fetch_add(1) + 1;
    // The list is copied inside the save's turn, so the last save writes the newest list.
    std::lock_guard lock(saveMutex_);
    // A save that began after this request was made has written everything it asks for (many
    // downloads that make their files at once share one save).
    if (savedRequests_ >= wanted)
        return lastSave_;
    const uint64_t covered = saveRequests_.load();
    lastSave_ = file_.Save(Entries());
    savedRequests_ = covered;
    return lastSave_;
}

void DownloadManager::RecordFileName(const EntryRef& entry) {
    Download& download = entry->GetDownload();
    {
        // Two downloads that pick one name at once must not both keep it.
        std::lock_guard naming(namingMutex_);
        const std::string name = download.GetOptions().FileName;
        // Another download of the list may hold the name without having made its file yet (it
        // was recorded just before the program ended): each download keeps a file of its own.
        auto claimed = [&](const std::string& path) {
            bool any = false;
            std::lock_guard lock(listLock_);
            entries_.ForEach([&](const EntryRef& other) {
                any = any || (other != entry && other->GetDownload().GetOptions().FileName == path);
            });
            return any;
        };
        if (claimed(name)) {
            const std::optional<std::string> numbered = NumberedName(
                name, [&](const std::string& path) { return PathExists(path) || claimed(path); });
            if (numbered) {
                DownloadOptions options = download.GetOptions();
                options.FileName = *numbered;
                download.SetOptions(options);
            }
        }
    }
    // On disk before the file exists: a program killed from here on finds the file as this
    // download's own at its next start instead of leaving it behind. Downloads that make their
    // files together share a save.
    (void)Save();
    Notify(entry, ManagerEvent::FileNameChanged);
}

void DownloadManager::PrepareShutdown() {
    SetEnabled(false);
    const std::vector<EntryRef> entries = Entries();
    for (const EntryRef& entry : entries)
        RemoveCallbacks(*entry);
    for (const EntryRef& entry : entries)
        entry->GetDownload().Stop();
}

bool DownloadManager::AllWorkersEnded() const {
    for (const EntryRef& entry : Entries())
        if (entry->GetDownload().IsWorkerActive())
            return false;
    return true;
}

bool DownloadManager::WaitAllWorkersEnded(uint64_t timeoutMs) const {
    const uint64_t until = TickTimer::NowMs() + timeoutMs;
    for (const EntryRef& entry : Entries()) {
        const uint64_t now = TickTimer::NowMs();
        if (!entry->GetDownload().WaitWorkerInactive(until > now ? until - now : 0))
            return false;
    }
    return true;
}

} // namespace torvik
