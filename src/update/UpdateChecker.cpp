/*
 * Checks for a newer build and fetches its installer on a worker thread, reporting progress
 * through one event callback. CheckForUpdates fetches the list and its signature, verifies and
 * parses them, and keeps the offer; DownloadInstaller then fetches the chosen installer and checks
 * its digest, after which LaunchUpdater can hand it over. busy_ stays set from the start of a
 * check through a waiting offer to the end of the installer download, and Cancel ends it early.
 * mutex_ guards the URL, offer, installer path, problem text, callback and running transfer, which
 * the worker and its callers share.
 */
#include "update/UpdateChecker.h"

#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "common/AtomicFile.h"
#include "common/FileTime.h"
#include "engine/Download.h"
#include "engine/DownloadLog.h"
#include "platform/ProgramLauncher.h"
#include "update/UpdateSignature.h"

#include <cerrno>
#include <ctime>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

// Texts of the checks that have no language string of their own.
constexpr std::string_view kBadSignatureKey = "update.badSignature";
constexpr std::string_view kBadSignatureText =
    "The list of updates is not signed with Torvik's key. Nothing was installed.";
constexpr std::string_view kBadDigestKey = "update.badDigest";
constexpr std::string_view kBadDigestText =
    "The downloaded installer is not the one the list of updates names. It was deleted.";
constexpr std::string_view kNoDigestKey = "update.noDigest";
constexpr std::string_view kNoDigestText =
    "The list of updates names no checksum for this installer, so it cannot be installed.";
constexpr std::string_view kTooLargeKey = "update.listTooLarge";
constexpr std::string_view kTooLargeText = "The list of updates is damaged.";

// std::tm counts years from 1900 and months from 0, so a tm_year of 124 and a tm_mon of 0 become
// 2024 and 1.
SystemTimeRecord LocalSystemTimeNow() {
    const std::time_t now = std::time(nullptr);
    std::tm local{};
    localtime_r(&now, &local);
    SystemTimeRecord record;
    record.Year = static_cast<uint16_t>(local.tm_year + 1900);
    record.Month = static_cast<uint16_t>(local.tm_mon + 1);
    record.DayOfWeek = static_cast<uint16_t>(local.tm_wday);
    record.Day = static_cast<uint16_t>(local.tm_mday);
    record.Hour = static_cast<uint16_t>(local.tm_hour);
    record.Minute = static_cast<uint16_t>(local.tm_min);
    record.Second = static_cast<uint16_t>(local.tm_sec);
    return record;
}

} // namespace

InstallKind InstallKindOf(const std::string& programFolder) {
    // The distribution's prefix belongs to the package manager whoever runs the program (root
    // can write it, but must not update behind the package manager's back); elsewhere a folder
    // the user cannot write is someone else's install as well.
    const bool distributionPrefix =
        programFolder.rfind("/usr/", 0) == 0 && programFolder.rfind("/usr/local/", 0) != 0;
    // "/usr/bin" is System even for root, while "/usr/local/torvik" depends on write access.
    // access() fails for a folder that does not exist too, so that also counts as System.
    if (distributionPrefix || ::access(programFolder.c_str(), W_OK) != 0)
        return InstallKind::System;
    return InstallKind::OwnFolder;
}

// The kind is read from setup_, since the parameter has been moved from by then; setup_ must
// therefore stay declared before kind_.
UpdateChecker::UpdateChecker(UpdateCheckerSetup setup)
    : setup_(std::move(setup)), kind_(InstallKindOf(setup_.ProgramFolder)) {}

// The worker uses this object, and destroying a joinable std::thread ends the program, so the
// transfer is stopped first and the thread then joined.
UpdateChecker::~UpdateChecker() {
    Cancel();
    JoinWorker();
}

void UpdateChecker::Load() {
    SettingsStore& settings = *setup_.Context.Settings;
    auto_.store(settings.UpdateAuto() != 0);
    SetUrl(settings.UpdateUrl());
}

void UpdateChecker::Store() const {
    SettingsStore& settings = *setup_.Context.Settings;
    const SettingsStore::Batch batch(settings);
    settings.SetUpdateAuto(auto_.load() ? 1 : 0);
    const std::string url = Url();
    // An empty URL is not written, so the one already in the settings stays.
    if (!url.empty())
        settings.SetUpdateUrl(url);
}

std::string UpdateChecker::Url() const {
    std::lock_guard lock(mutex_);
    return url_;
}

void UpdateChecker::SetUrl(std::string url) {
    std::lock_guard lock(mutex_);
    url_ = std::move(url);
}

UpdateList UpdateChecker::Offer() const {
    std::lock_guard lock(mutex_);
    return offer_;
}

std::string UpdateChecker::InstallerPath() const {
    std::lock_guard lock(mutex_);
    return installerPath_;
}

std::string UpdateChecker::Problem() const {
    std::lock_guard lock(mutex_);
    return problem_;
}

void UpdateChecker::SetEventCallback(EventCallback callback) {
    std::lock_guard lock(mutex_);
    callback_ = std::move(callback);
}

// The callback is copied under the lock and called after it is released, because a receiver may
// call Offer() or Problem(), which take the same lock. It runs on the calling thread, often the
// worker: it must not call CheckForUpdates or DownloadInstaller directly, as JoinWorker would then
// join its own thread. Posting the event to another thread avoids this.
void UpdateChecker::Emit(UpdateEvent event) {
    EventCallback callback;
    {
        std::lock_guard lock(mutex_);
        callback = callback_;
    }
    if (callback)
        callback(event);
}

// The result and text are stored and busy_ is cleared before the event goes out, so a receiver of
// DownloadFailed can read Problem() and start a new check.
void UpdateChecker::Fail(InternetResult result, std::string problem) {
    lastResult_.store(result);
    {
        std::lock_guard lock(mutex_);
        problem_ = std::move(problem);
    }
    busy_.store(false);
    Emit(UpdateEvent::DownloadFailed);
}

std::string UpdateChecker::UpdateFolder() const {
    return setup_.WorkingFolder + "/Update";
}

void UpdateChecker::JoinWorker() {
    if (worker_.joinable())
        worker_.join();
}

void UpdateChecker::CheckForUpdates() {
    // Test and set in one step, so of two simultaneous callers one starts a check and the other
    // returns.
    if (busy_.exchange(true))
        return;
    // The last worker may still be inside its final Emit after clearing busy_. Joining it before
    // cancelled_ is reset keeps an earlier cancel visible to it, and assigning to a joinable
    // std::thread would end the program.
    JoinWorker();
    cancelled_.store(false);
    listPhase_.store(true);
    worker_ = std::thread([this] { RunCheck(); });
}

void UpdateChecker::DownloadInstaller(bool full) {
    // Accepted once the list phase is over and busy_ is still set, as it is after NewerBuild.
    // After NoNewerBuild, a failure or a cancelled offer busy_ is clear, and the call does
    // nothing.
    if (!busy_.load() || listPhase_.load())
        return;
    JoinWorker();
    cancelled_.store(false);
    worker_ = std::thread([this, full] { RunInstaller(full); });
}

void UpdateChecker::Cancel() {
    // Set before running_ is read; Fetch publishes running_ first and reads the flag afterwards,
    // so a cancel that finds no transfer yet is still noticed there.
    cancelled_.store(true);
    std::shared_ptr<Download> running;
    {
        std::lock_guard lock(mutex_);
        running = running_;
    }
    // A stopped transfer makes Fetch return an error, and Fail then clears busy_. While an offer
    // waits for an answer there is no transfer to do that, so it is cleared here.
    if (running)
        running->Stop();
    else
        busy_.store(false);
}

// Lifts the single-attempt limit set by Fetch for the transfer now running; the next Fetch starts
// with one attempt again.
void UpdateChecker::RetryWithoutLimit() {
    std::shared_ptr<Download> running;
    {
        std::lock_guard lock(mutex_);
        running = running_;
    }
    if (!running)
        return;
    DownloadOptions options = running->GetOptions();
    options.MaxAttempts = kUnlimited;
    running->SetOptions(options);
    running->ApplyOptions();
}

UpdateChecker::Progress UpdateChecker::CurrentProgress() const {
    std::shared_ptr<Download> running;
    {
        std::lock_guard lock(mutex_);
        running = running_;
    }
    Progress progress;
    // Between transfers the caller gets a default Progress.
    if (!running)
        return progress;
    SectionedDownloader& downloader = running->GetDownloader();
    progress.Size = downloader.FileSize();
    progress.Remaining = downloader.BytesLeft();
    progress.Speed = static_cast<int64_t>(downloader.CurrentSpeed());
    return progress;
}

// Blocks the worker until the transfer ends, and returns Ok only for a complete file. Meanwhile
// running_ lets Cancel, RetryWithoutLimit and CurrentProgress reach the download from other
// threads.
InternetResult UpdateChecker::Fetch(const std::string& url, const std::string& path,
                                    bool listPhase) {
    auto download = std::make_shared<Download>(setup_.Context);
    if (const InternetResult set = download->SetUrl(url); set != InternetResult::Ok)
        return set;
    DownloadOptions options = download->GetOptions();
    options.FileName = path;
    options.MaxSections = 1;
    options.MaxAttempts = 1;
    // The callers read the result at exactly this path, so a file left there by an earlier
    // download is overwritten.
    options.OnAlreadyExist = static_cast<uint32_t>(AlreadyExistChoice::Rewrite);
    options.AddExt.clear();
    download->SetOptions(options);
    download->SetOwnerCallback([this, listPhase](Download& self, DownloaderEvent event,
                                                 uint32_t argument,
                                                 const std::string&) -> uint32_t {
        switch (event) {
        case DownloaderEvent::AttemptFailed:
        case DownloaderEvent::SectionError:
        case DownloaderEvent::SectionWriteError:
        case DownloaderEvent::ServerMessage:
            // Just a notice: the transfer may go on, and the final failure is reported by Fail
            // once Fetch has returned.
            Emit(UpdateEvent::TransferProblem);
            break;
        case DownloaderEvent::SectionThreadStarted:
            if (self.GetDownloader().RunningCount() > 0)
                Emit(listPhase ? UpdateEvent::ListTransferring
                               : UpdateEvent::InstallerTransferring);
            break;
        case DownloaderEvent::WorkerEnded:
            if (argument != 1)
                Emit(UpdateEvent::TransferProblem);
            break;
        default:
            break;
        }
        return 1;
    });
    {
        std::lock_guard lock(mutex_);
        running_ = download;
    }
    if (cancelled_.load() || download->Start() != 0) {
        std::lock_guard lock(mutex_);
        running_.reset();
        return InternetResult::Aborted;
    }
    download->WaitForWorker();
    {
        std::lock_guard lock(mutex_);
        running_.reset();
    }
    if (download->IsComplete())
        return InternetResult::Ok;
    const InternetResult result = download->LastResult();
    // A stopped transfer can be incomplete without an error recorded; it becomes Aborted so that
    // callers do not take a partial file for a fetched one.
    return result == InternetResult::Ok ? InternetResult::Aborted : result;
}

void UpdateChecker::RunCheck() {
    const LanguageTable& language = *setup_.Context.Language;
    Emit(UpdateEvent::DownloadStarts);
    (void)::mkdir(UpdateFolder().c_str(), 0700);
    const std::string listPath = UpdateFolder() + "/" + kListName;
    const std::string signaturePath = listPath + kSignatureSuffix;
    // Taken once, so the list and its signature come from the same folder even if SetUrl is called
    // meanwhile. File names are appended directly, so the URL has to end with its separator.
    const std::string base = Url();
    // A fetched list is never trusted from an earlier check.
    (void)::unlink(listPath.c_str());
    (void)::unlink(signaturePath.c_str());
    InternetResult result = Fetch(base + kListName, listPath, true);
    if (result == InternetResult::Ok)
        result = Fetch(base + kListName + kSignatureSuffix, signaturePath, true);
    if (result != InternetResult::Ok) {
        Fail(result, ResultText(language, static_cast<uint32_t>(result)));
        return;
    }
    const FileReadResult list = ReadWholeFile(listPath, kMaxUpdateListBytes);
    const FileReadResult signature = ReadWholeFile(signaturePath, 4096);
    if (!list.Ok || !signature.Ok) {
        Fail(InternetResult::GeneralFailure, language.Named(kTooLargeKey, kTooLargeText));
        return;
    }
    // The signature is checked over the bytes in memory, and the same buffer is parsed below; the
    // file is not read again in between.
    if (!VerifyUpdateSignature(list.Data, signature.Data,
                               setup_.Context.Settings->UpdatePublicKey())) {
        (void)::unlink(listPath.c_str());
        Fail(InternetResult::GeneralFailure, language.Named(kBadSignatureKey, kBadSignatureText));
        return;
    }
    Emit(UpdateEvent::ListArrived);
    // Must come before NewerBuild is emitted, because DownloadInstaller refuses while the list
    // phase lasts.
    listPhase_.store(false);
    UpdateList parsed = ParseUpdateList(list.Data);
    if (!parsed.HasNewerBuild) {
        busy_.store(false);
        Emit(UpdateEvent::NoNewerBuild);
        return;
    }
    {
        std::lock_guard lock(mutex_);
        offer_ = std::move(parsed);
    }
    setup_.Context.Settings->SetLastCheck(LocalSystemTimeNow());
    // busy_ is left set on purpose: DownloadInstaller needs it, and a second check is refused
    // while the offer is open.
    Emit(UpdateEvent::NewerBuild);
}

void UpdateChecker::RunInstaller(bool full) {
    const LanguageTable& language = *setup_.Context.Language;
    const UpdateList offer = Offer();
    // Asking for the incremental installer falls back to the full one when the list gives no
    // incremental size. The same flag picks URL and digest, so they belong together.
    const bool incremental = !full && !offer.IncrementalSize.empty();
    const std::string url = incremental ? IncrementalInstallerUrl(offer) : FullInstallerUrl(offer);
    const std::string expected = incremental ? offer.IncrementalSha256 : offer.FullSha256;
    Emit(UpdateEvent::DownloadStarts);
    // Without a digest the file could not be checked, so nothing is downloaded.
    if (expected.empty()) {
        Fail(InternetResult::GeneralFailure, language.Named(kNoDigestKey, kNoDigestText));
        return;
    }
    // The part after the last separator names the file: ".../new/setup.run" gives "setup.run".
    // With no separator, npos + 1 wraps to 0 and the whole text is used.
    const size_t slash = url.find_last_of("/\\");
    const std::string path = UpdateFolder() + "/" + url.substr(slash + 1);
    (void)::mkdir(UpdateFolder().c_str(), 0700);
    const InternetResult result = Fetch(url, path, false);
    if (result != InternetResult::Ok) {
        Fail(result, ResultText(language, static_cast<uint32_t>(result)));
        return;
    }
    const std::optional<std::string> digest = FileSha256Hex(path);
    // A file that cannot be read has no digest and is treated like a mismatch. The digests are
    // compared as text, so both need the same letter case.
    if (!digest || *digest != expected) {
        (void)::unlink(path.c_str());
        Fail(InternetResult::GeneralFailure, language.Named(kBadDigestKey, kBadDigestText));
        return;
    }
    // The updater runs it; downloaded files are never executable until they passed the check.
    (void)::chmod(path.c_str(), 0700);
    {
        // Set after the digest matched and before InstallerArrived, so the receiver can call
        // LaunchUpdater at once.
        std::lock_guard lock(mutex_);
        installerPath_ = path;
    }
    busy_.store(false);
    Emit(UpdateEvent::InstallerArrived);
}

// True means the updater process started, not that the installation succeeded.
bool UpdateChecker::LaunchUpdater() const {
    const std::string installer = InstallerPath();
    if (installer.empty())
        return false;
    LaunchOptions launch;
    launch.NewSession = true; // it must outlive us
    return StartProgram(setup_.UpdaterPath, {installer}, launch).Ok;
}

// Keeps the path in the settings, where TakePendingInstaller finds it on a later start; an empty
// path means nothing is pending.
void UpdateChecker::RememberInstaller() const {
    setup_.Context.Settings->SetUpdateFile(InstallerPath());
}

// Makes the remembered path the current installer, so LaunchUpdater works without a new download.
// With clear the setting is emptied, and a later call finds nothing pending; without it the same
// installer turns up again.
bool UpdateChecker::TakePendingInstaller(bool clear) {
    SettingsStore& settings = *setup_.Context.Settings;
    const std::string pending = settings.UpdateFile();
    {
        std::lock_guard lock(mutex_);
        installerPath_ = pending;
    }
    if (clear)
        settings.SetUpdateFile("");
    return !pending.empty();
}

} // namespace torvik
