#include "explorer/ExplorerLog.h"

#include "app/LanguageTable.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

const LanguageTable& English() {
    static LanguageTable* table = [] {
        auto* t = new LanguageTable;
        if (t->Discover(std::string(TORVIK_SOURCE_DIR) + "/language")) {
            const int english = t->FindByName("English");
            if (english >= 0)
                static_cast<void>(t->Load(english));
        }
        return t;
    }();
    return *table;
}

TEST(ExplorerLog, EachEventHasItsTextColourAndPicture) {
    const LanguageTable& language = English();
    ASSERT_GE(language.CurrentIndex(), 0);
    struct Case {
        ExplorerEvent Event;
        int String; // -1: no line
        uint32_t Background;
        uint32_t Image;
    };
    const std::vector<Case> cases = {
        {ExplorerEvent::Connecting, 541, 0x64F0F0, 0},
        {ExplorerEvent::Connected, 184, 0x96E696, 2},
        {ExplorerEvent::GettingList, 543, 0x64F0F0, 0},
        {ExplorerEvent::ListComplete, 181, 0xE6C896, 1},
        {ExplorerEvent::FromCache, -1, 0, 0},
        {ExplorerEvent::ConnectionLost, 544, 0xB4B4FA, 3},
        {ExplorerEvent::PageAnswered, 159, 0x96E696, 2},
        {ExplorerEvent::PageRead, 545, 0x64F0F0, 0},
        {ExplorerEvent::PageParsed, -1, 0, 0},
        {ExplorerEvent::NoList, 188, 0xB4B4FA, 3},
        {ExplorerEvent::SiteLogin, 542, 0x64F0F0, 0},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(static_cast<int>(c.Event));
        ExplorerNotice notice;
        notice.Event = c.Event;
        const std::vector<ExplorerLogLine> lines = ExplorerLogLines(notice, language);
        if (c.String < 0) {
            EXPECT_TRUE(lines.empty());
            continue;
        }
        ASSERT_EQ(lines.size(), 1u);
        EXPECT_EQ(lines[0].Text, language.TextWithoutAmpersands(c.String));
        EXPECT_EQ(lines[0].Background, c.Background);
        EXPECT_EQ(lines[0].Image, c.Image);
    }
}

TEST(ExplorerLog, AnErrorShowsTheServersReplyLineByLineAndCutsLongLines) {
    ExplorerNotice notice;
    notice.Event = ExplorerEvent::Error;
    notice.Result = InternetResult::ServerMessage;
    notice.Detail = "550-No such folder.\r\n550 " + std::string(5000, 'x') + "\r\n";
    const std::vector<ExplorerLogLine> lines = ExplorerLogLines(notice, English());
    ASSERT_EQ(lines.size(), 3u);
    EXPECT_EQ(lines[1].Text, "550-No such folder.");
    EXPECT_LE(lines[2].Text.size(), kExplorerLogMaxLineBytes + 3);
    for (const ExplorerLogLine& line : lines)
        EXPECT_EQ(line.Image, 3u);

    notice.Result = InternetResult::OutOfMemory;
    notice.PageTooLarge = true;
    const std::vector<ExplorerLogLine> big = ExplorerLogLines(notice, English());
    ASSERT_EQ(big.size(), 2u);
    EXPECT_EQ(big[1].Text, "The page is larger than 16 MiB and is not read.");

    notice.Event = ExplorerEvent::Waiting;
    notice.WaitSeconds = 5;
    EXPECT_EQ(ExplorerLogLines(notice, English()).at(0).Text,
              "Waiting 5 seconds before the next attempt");
}

} // namespace
} // namespace torvik
