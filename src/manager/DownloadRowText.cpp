#include "manager/DownloadRowText.h"

#include "app/TextFormats.h"
#include "common/Text.h"
#include "engine/OutputFile.h"
#include "manager/DownloadEntry.h"
#include "net/Url.h"
#include "net/UrlFileName.h"

#include <algorithm>

namespace torvik {

std::optional<uint64_t> SectionsTotalSize(const std::vector<SectionRecord>& sections) {
    if (sections.empty())
        return std::nullopt;
    uint64_t total = 0;
    for (const SectionRecord& section : sections) {
        if (section.End == kUnknownSize || section.End < 0)
            return std::nullopt;
        total = std::max(total, static_cast<uint64_t>(section.End));
    }
    return total;
}

std::string RowFileName(const std::string& fileName, const std::string& urlPath) {
    std::string name = NamePart(fileName);
    if (!name.empty())
        return name;
    std::string fromUrl;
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
    facts.FileName = download.GetOptions().FileName;
    facts.UrlPath = download.GetConnectionParams().Path;
    facts.Comment = entry.Comment();
    return facts;
}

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

DownloadRowTexts MakeRowTexts(const DownloadRowFacts& facts) {
    DownloadRowTexts row;
    auto cell = [&](RowColumn column) -> std::string& {
        return row.Cells[static_cast<size_t>(column)];
    };
    cell(RowColumn::Name) = RowFileName(facts.FileName, facts.UrlPath);
    cell(RowColumn::Comment) = facts.Comment;
    row.Image = RowStateImage(facts);

    size_t active = 0;
    uint64_t doneBySections = 0;
    for (const SectionRecord& section : facts.Sections) {
        if (section.State == SectionState::Downloading)
            ++active;
        if (section.Position > 0)
            doneBySections += static_cast<uint64_t>(section.Position);
    }
    cell(RowColumn::Sections) = StringPrintf("%zu/%zu", active, facts.Sections.size());
    if (facts.Sections.empty())
        return row;

    const std::optional<uint64_t> size = SectionsTotalSize(facts.Sections);
    const uint64_t remaining = facts.BytesLeft > 0 ? static_cast<uint64_t>(facts.BytesLeft) : 0;
    const uint64_t done = size ? (*size > remaining ? *size - remaining : 0) : doneBySections;
    cell(RowColumn::Size) = size ? SizeText(*size) : "?";
    cell(RowColumn::Done) = ProgressText(done, size);
    cell(RowColumn::Speed) = SpeedText(facts.Speed);
    if (facts.Running && facts.Speed != 0 && size)
        cell(RowColumn::TimeLeft) = FormatDuration(remaining / facts.Speed);
    return row;
}

} // namespace torvik
