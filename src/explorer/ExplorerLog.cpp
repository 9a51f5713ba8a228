/*
 * Turns one explorer notice into the lines a log shows for it, each with a text, a background
 * colour and an image number. An event gives at most one line, except Error, which adds to its
 * result text either a page-size message or the notice's detail split into lines. RefreshesList
 * answers a separate question about the same events: FromCache gives no line yet still counts as a
 * refresh.
 */
#include "explorer/ExplorerLog.h"

#include "app/LanguageFormats.h"
#include "app/LanguageTable.h"
#include "engine/DownloadLog.h"

namespace torvik {
namespace {

constexpr uint32_t Rgb(uint32_t red, uint32_t green, uint32_t blue) {
    // Red sits in the lowest byte: Rgb(240, 240, 100) gives 0x64F0F0.
    return red | (green << 8) | (blue << 16);
}

constexpr uint32_t kYellow = Rgb(240, 240, 100);
constexpr uint32_t kGreen = Rgb(150, 230, 150);
constexpr uint32_t kBlue = Rgb(150, 200, 230);
constexpr uint32_t kRed = Rgb(250, 180, 180);

std::string Cut(std::string text) {
    if (text.size() > kExplorerLogMaxLineBytes) {
        size_t cut = kExplorerLogMaxLineBytes;
        // text[cut] is the first byte dropped. While it is a continuation byte (10xxxxxx), its
        // character began earlier, so the cut moves back to the lead byte and the character goes
        // whole. The dots come on top, so a result may exceed the limit by up to three bytes.
        while (cut > 0 && (static_cast<unsigned char>(text[cut]) & 0xC0) == 0x80)
            --cut; // not inside a UTF-8 character
        text.resize(cut);
        text += "...";
    }
    return text;
}

void AddDetailLines(std::vector<ExplorerLogLine>& lines, const std::string& detail) {
    size_t start = 0;
    // The cap counts lines already in the list: after an error's result line at most 63 detail
    // lines fit, and the rest is dropped.
    while (start < detail.size() && lines.size() < 64) {
        size_t end = detail.find('\n', start);
        if (end == std::string::npos)
            end = detail.size();
        std::string line = detail.substr(start, end - start);
        while (!line.empty() && (line.back() == '\r' || line.back() == '\n'))
            line.pop_back();
        // Blank lines are skipped, so "a\r\n\r\nb" gives two lines.
        if (!line.empty())
            lines.push_back({Cut(std::move(line)), kRed, 3});
        start = end + 1;
    }
}

} // namespace

bool RefreshesList(ExplorerEvent event) {
    return event == ExplorerEvent::ListComplete || event == ExplorerEvent::FromCache ||
           event == ExplorerEvent::NoList;
}

std::vector<ExplorerLogLine> ExplorerLogLines(const ExplorerNotice& notice,
                                              const LanguageTable& language) {
    std::vector<ExplorerLogLine> lines;
    const auto add = [&](int number, uint32_t background, uint32_t image) {
        lines.push_back({language.TextWithoutAmpersands(number), background, image});
    };
    switch (notice.Event) {
    case ExplorerEvent::Connecting:
        add(541, kYellow, 0);
        break;
    case ExplorerEvent::Connected:
        add(184, kGreen, 2);
        break;
    case ExplorerEvent::GettingList:
        add(543, kYellow, 0);
        break;
    case ExplorerEvent::ListComplete:
        add(181, kBlue, 1);
        break;
    // These events give no line, so callers must accept an empty result.
    case ExplorerEvent::FromCache:
    case ExplorerEvent::PageParsed:
        break;
    case ExplorerEvent::Error:
        lines.push_back({Cut(ResultText(language, ResultCode(notice.Result))), kRed, 3});
        if (notice.PageTooLarge)
            lines.push_back({language.Named("explorer.pageTooLarge",
                                            "The page is larger than 16 MiB and is not read."),
                             kRed, 3});
        else
            AddDetailLines(lines, notice.Detail);
        break;
    case ExplorerEvent::Waiting:
        lines.push_back({FormatText(language, 178, {notice.WaitSeconds}), kGreen, 2});
        break;
    case ExplorerEvent::ConnectionLost:
        add(544, kRed, 3);
        break;
    case ExplorerEvent::PageAnswered:
        add(159, kGreen, 2);
        break;
    case ExplorerEvent::PageRead:
        add(545, kYellow, 0);
        break;
    case ExplorerEvent::NoList:
        add(188, kRed, 3);
        break;
    case ExplorerEvent::SiteLogin:
        add(542, kYellow, 0);
        break;
    }
    return lines;
}

} // namespace torvik
