#include "cli/ProgressLine.h"

#include "app/LanguageTable.h"
#include "app/TextFormats.h"
#include "engine/SectionedDownloader.h"

#include <algorithm>
#include <optional>

namespace torvik {

ProgressFigures FiguresOf(SectionedDownloader& downloader) {
    ProgressFigures figures;
    const std::vector<SectionRecord> sections = downloader.Sections();
    bool sizeKnown = !sections.empty();
    int64_t size = 0;
    int64_t left = 0;
    int64_t fetched = 0;
    for (const SectionRecord& section : sections) {
        if (section.End == kUnknownSize)
            sizeKnown = false;
        else
            size = std::max(size, section.End);
        left += section.BytesLeft();
        fetched += section.Position > section.Start ? section.Position - section.Start : 0;
        if (section.State == SectionState::Downloading)
            ++figures.Active;
    }
    figures.Total = sections.size();
    if (sizeKnown) {
        figures.Size = size;
        figures.Done = size > left ? size - left : 0;
    } else {
        figures.Size = sections.empty() ? -1 : kUnknownSize;
        figures.Done = fetched;
    }
    figures.Speed = figures.Active > 0 ? downloader.CurrentSpeed() : 0;
    return figures;
}

std::string ProgressLineText(const LanguageTable& language, const ProgressFigures& figures) {
    const bool sizeKnown = figures.Size >= 0;
    const uint64_t done = static_cast<uint64_t>(std::max<int64_t>(figures.Done, 0));
    std::string line =
        ProgressText(done, sizeKnown ? std::optional<uint64_t>(figures.Size) : std::nullopt);
    line += "  " + language.Text(kSizeLabel) + " " +
            (sizeKnown ? SizeText(static_cast<uint64_t>(figures.Size)) : std::string("?"));
    line += "  " + language.Text(kSpeedLabel) + " " + SpeedTextSpaced(figures.Speed);
    if (sizeKnown && figures.Speed > 0 && done < static_cast<uint64_t>(figures.Size)) {
        const uint64_t remaining = static_cast<uint64_t>(figures.Size) - done;
        line +=
            "  " + language.Text(kTimeLeftLabel) + " " + FormatDuration(remaining / figures.Speed);
    }
    line += "  " + language.Text(kSectionsLabel) + " " + std::to_string(figures.Active) + "/" +
            std::to_string(figures.Total);
    return line;
}

std::string FitToColumns(const std::string& text, size_t columns) {
    size_t seen = 0;
    for (size_t i = 0; i < text.size(); ++i) {
        // A byte that does not continue a UTF-8 sequence starts a new character.
        if ((static_cast<unsigned char>(text[i]) & 0xC0) != 0x80) {
            if (seen == columns)
                return text.substr(0, i);
            ++seen;
        }
    }
    return text;
}

} // namespace torvik
