/*
 * Turns the state of one download into the texts and picture of its row in two steps. First the
 * live download, its engine and its list entry are read once into a plain struct of facts; then
 * the cells and the image are computed from that struct alone, so they all describe the same
 * moment, including the clock value used for the retry countdown. The status is chosen as a kind
 * first and worded afterwards, and the wording relies on conditions that choice has already
 * tested. The picture is chosen by a separate, coarser set of tests.
 */
#include "manager/DownloadRowText.h"

#include "app/LanguageTable.h"
#include "app/TextFormats.h"
#include "common/Text.h"
#include "common/TickTimer.h"
#include "engine/DownloadLog.h"
#include "engine/OutputFile.h"
#include "manager/DownloadEntry.h"
#include "manager/DownloadManager.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

#include <algorithm>

namespace torvik {

// Section ends are offsets in the same file, so the largest one is the size and they are not added
// up: ends 500, 1000 and 750 give 1000.
std::optional<uint64_t> SectionsTotalSize(const std::vector<SectionRecord>& sections) {
    if (sections.empty())
        return std::nullopt;
    uint64_t total = 0;
    for (const SectionRecord& section : sections) {
        // Negative ends must be caught before the cast below, which would turn them into huge
        // unsigned values that win the maximum.
        if (section.End == kUnknownSize || section.End < 0)
            return std::nullopt;
        total = std::max(total, static_cast<uint64_t>(section.End));
    }
    return total;
}

// The local name wins; the URL path is consulted only when the local path has no name part. The
// result is empty when neither gives a name.
std::string RowFileName(const std::string& fileName, const std::string& urlPath,
                        const std::string& addExt) {
    std::string name = NamePart(fileName);
    if (!name.empty()) {
        // If removing the extension leaves nothing, the full name is shown, so the cell does not
        // go blank.
        const std::optional<std::string> final = WithoutTemporaryExtension(name, addExt);
        return final && !final->empty() ? *final : name;
    }
    std::string fromUrl;
    // Only a name taken from the URL is percent-decoded; a local name may hold a literal percent
    // sign.
    if (FileNameFromPath(urlPath, fromUrl) && !fromUrl.empty())
        return PercentDecode(fromUrl);
    return {};
}

DownloadRowFacts TakeRowFacts(DownloadEntry& entry, bool scheduled) {
    Download& download = entry.GetDownload();
    SectionedDownloader& downloader = download.GetDownloader();
    DownloadRowFacts facts;
    facts.Sections = downloader.Sections();
    facts.BytesLeft = downloader.BytesLeft();
    facts.Speed = downloader.CurrentSpeed();
    facts.Running = download.IsWorkerActive();
    facts.Complete = download.IsComplete();
    facts.Scheduled = scheduled;
    facts.Queued = entry.StartFlag() != 0;
    facts.Waiting = entry.Waiting();
    facts.Failure = FinalFailure(entry);
    facts.RetryUntilMs = entry.RetryUntilMs();
    facts.NowMs = TickTimer::NowMs();
    const DownloadOptions options = download.GetOptions();
    // Stays 0 unless the server's limit is below the download's own: a limit of 2 against 5
    // sections records 2, while 5 against 5 records nothing. StatusKind reads a value above 0 as
    // fewer connections.
    if (const uint32_t allowed = downloader.ServerConnectionLimit(); allowed < options.MaxSections)
        facts.ServerConnections = allowed;
    facts.FileName = options.FileName;
    // Only an extension the program gave the file is left out (a partial file from an older
    // list got it from the program too).
    if (download.HasOwnTemporaryName() || !facts.Sections.empty())
        facts.AddExt = options.AddExt;
    facts.UrlPath = download.GetConnectionParams().Path;
    facts.Comment = entry.Comment();
    facts.Verified = download.LastVerification();
    facts.VerifyTotal = download.BytesToVerify();
    facts.VerifyDone = download.BytesVerified();
    return facts;
}

// The first match wins, so an entry both scheduled and queued gets the Scheduled picture. Failure
// and verification have no picture here: a running check with no section downloading shows
// Connecting, though its status text says Verifying.
RowImage RowStateImage(const DownloadRowFacts& facts) {
    if (facts.Complete)
        return RowImage::Complete;
    if (facts.Running) {
        const bool transferring =
            std::any_of(facts.Sections.begin(), facts.Sections.end(), [](const SectionRecord& s) {
                return s.State == SectionState::Downloading;
            });
        return transferring ? RowImage::Transferring : RowImage::Connecting;
    }
    if (facts.Scheduled)
        return RowImage::Scheduled;
    if (facts.Queued)
        return RowImage::Queued;
    return RowImage::Stopped;
}

std::optional<uint32_t> FinalFailure(const DownloadEntry& entry) {
    // Only a download that ended in failure (a final refusal, its attempts used up, a local
    // file problem) is failed; a stop or a pause between attempts is not.
    const Download& download = entry.GetDownload();
    if (download.IsWorkerActive() || IsCompleted(download) || !download.HasFailed())
        return std::nullopt;
    return ResultCode(download.FailureResult());
}

std::string ColumnTitle(const LanguageTable& language, RowColumn column) {
    const int c = static_cast<int>(column);
    // Size is column 1 and gets string 142 + 1 = 143. Status is column 7, past the numbered
    // headers, so its title is looked up by name.
    if (c < kNumberedColumnCount)
        return language.Text(kFirstColumnHeaderString + c);
    return language.Named("status.column", "Status");
}

// The order of the tests decides between facts that hold together. A running check comes before
// the sections, and a limit that holds back a queued entry comes before its earlier failure, but
// that failure comes before plain Queued. StatusText depends on what is established here.
DownloadStatusKind StatusKind(const DownloadRowFacts& facts) {
    if (facts.Complete)
        return DownloadStatusKind::Complete;
    if (facts.Running) {
        if (facts.VerifyTotal > 0)
            return DownloadStatusKind::Verifying;
        if (std::any_of(facts.Sections.begin(), facts.Sections.end(), [](const SectionRecord& s) {
                return s.State == SectionState::Downloading;
            }))
            return facts.ServerConnections > 0 ? DownloadStatusKind::FewerConnections
                                               : DownloadStatusKind::Downloading;
        // The strict comparison guarantees that at least 1 ms is left, so the unsigned subtraction
        // in StatusText cannot wrap around.
        if (facts.RetryUntilMs > facts.NowMs)
            return DownloadStatusKind::Retrying;
        return DownloadStatusKind::Connecting;
    }
    if (facts.Queued && facts.Waiting == WaitReason::ServerLimit)
        return DownloadStatusKind::WaitingServer;
    if (facts.Queued && facts.Waiting == WaitReason::TotalLimit)
        return DownloadStatusKind::WaitingTotal;
    if (facts.Failure)
        return DownloadStatusKind::Failed;
    if (facts.Queued)
        return DownloadStatusKind::Queued;
    return DownloadStatusKind::Stopped;
}

std::string StatusText(const LanguageTable& language, const DownloadRowFacts& facts) {
    switch (StatusKind(facts)) {
    case DownloadStatusKind::Queued:
        return language.Named("status.queued", "Queued");
    case DownloadStatusKind::WaitingServer:
        return language.Named("status.waitingServer", "Waiting (server limit reached)");
    case DownloadStatusKind::WaitingTotal:
        return language.Named("status.waitingTotal", "Waiting (total limit reached)");
    case DownloadStatusKind::Connecting:
        return language.Named("status.connecting", "Connecting");
    case DownloadStatusKind::Downloading:
        return language.Named("status.downloading", "Downloading");
    case DownloadStatusKind::FewerConnections:
        return FillFormat(language.Named("status.fewerConnections",
                                         "The server asked for fewer connections: using %d"),
                          {static_cast<int64_t>(facts.ServerConnections)});
    case DownloadStatusKind::Verifying: {
        // StatusKind picks this case only when VerifyTotal is above 0, so the division is defined
        // and the clamp's bounds are in order. 150 of 200 bytes gives 75, and a count beyond the
        // total stays at 100.
        const int64_t percent =
            std::clamp<int64_t>(facts.VerifyDone, 0, facts.VerifyTotal) * 100 / facts.VerifyTotal;
        return FillFormat(language.Named("status.verifying", "Verifying (%s): %d%%"),
                          {std::string(DigestAlgorithmName(facts.Verified.Algorithm)), percent});
    }
    case DownloadStatusKind::Retrying: {
        // Whole seconds, rounded up: the pause is never shown as over before it is.
        const uint64_t seconds = (facts.RetryUntilMs - facts.NowMs + 999) / 1000;
        return FillFormat(language.Named("status.retrying", "Retrying in %d s"),
                          {static_cast<int64_t>(seconds)});
    }
    case DownloadStatusKind::Stopped:
        return language.Named("status.stopped", "Stopped");
    case DownloadStatusKind::Failed: {
        // A checksum mismatch is named by its algorithm, and the failure code is not consulted.
        if (facts.Verified.Outcome == VerifyOutcome::Mismatch)
            return FillFormat(
                language.Named("status.checksumMismatch", "Failed: %s does not match"),
                {std::string(DigestAlgorithmName(facts.Verified.Algorithm))});
        // The reason is one line: the result's text without its closing full stop.
        std::string reason = ResultText(language, facts.Failure.value_or(0));
        // Takes off any run of trailing stops and spaces. The empty test comes first because
        // back() on an empty string is undefined.
        while (!reason.empty() && (reason.back() == '.' || reason.back() == ' '))
            reason.pop_back();
        return FillFormat(language.Named("status.failed", "Failed: %s"), {reason});
    }
    case DownloadStatusKind::Complete:
        if (facts.Verified.Outcome == VerifyOutcome::Matches)
            return FillFormat(language.Named("status.completeVerified", "Complete, verified (%s)"),
                              {std::string(DigestAlgorithmName(facts.Verified.Algorithm))});
        return language.Named("status.complete", "Complete");
    }
    // Every enumerator returns above, so only a value outside them would get here.
    return {};
}

// Without a language the Status cell stays empty, while the other cells and the picture are still
// filled in.
DownloadRowTexts MakeRowTexts(const DownloadRowFacts& facts, const LanguageTable* language) {
    DownloadRowTexts row;
    auto cell = [&](RowColumn column) -> std::string& {
        return row.Cells[static_cast<size_t>(column)];
    };
    cell(RowColumn::Name) = RowFileName(facts.FileName, facts.UrlPath, facts.AddExt);
    cell(RowColumn::Comment) = facts.Comment;
    if (language)
        cell(RowColumn::Status) = StatusText(*language, facts);
    row.Image = RowStateImage(facts);

    size_t active = 0;
    uint64_t doneBySections = 0;
    for (const SectionRecord& section : facts.Sections) {
        if (section.State == SectionState::Downloading)
            ++active;
        // Negative positions are skipped, since the cast would make them enormous. The sum serves
        // only when the total size is unknown.
        if (section.Position > 0)
            doneBySections += static_cast<uint64_t>(section.Position);
    }
    cell(RowColumn::Sections) = StringPrintf("%zu/%zu", active, facts.Sections.size());
    // A download without sections shows "0/0", and its size, done, speed and time cells stay
    // empty.
    if (facts.Sections.empty())
        return row;

    const std::optional<uint64_t> size = SectionsTotalSize(facts.Sections);
    const uint64_t remaining = facts.BytesLeft > 0 ? static_cast<uint64_t>(facts.BytesLeft) : 0;
    // With a size of 1000 and 250 bytes remaining, 750 are done. If more remains than the size,
    // the result is 0 instead of an unsigned wraparound.
    const uint64_t done = size ? (*size > remaining ? *size - remaining : 0) : doneBySections;
    cell(RowColumn::Size) = size ? SizeText(*size) : "?";
    cell(RowColumn::Done) = ProgressText(done, size);
    cell(RowColumn::Speed) = SpeedText(facts.Speed);
    // A speed of 0 would divide by zero, and without a size there is no end to estimate. The
    // division drops fractions: 250 bytes at 100 per second gives 2 seconds.
    if (facts.Running && facts.Speed != 0 && size)
        cell(RowColumn::TimeLeft) = FormatDuration(remaining / facts.Speed);
    return row;
}

} // namespace torvik
