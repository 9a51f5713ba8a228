// The update list: which build is offered, which installers and what is new.

#include "update/UpdateList.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Sixty-four lower-case hex digits, the form in which the parser hands digests back.
const std::string kDigest(64, 'a');

TEST(UpdateListTest, ANewestSectionOf95OrLowerOffersNothingWhateverFollows) {
    // Only the first section counts as the newest. A later [97] does not help when [95] or
    // [Common] comes before it, and a name that is not a number offers nothing.
    const char* lists[] = {
        "[95]\nVersion=1.2\n[97]\nVersion=1.4\n",
        "[90]\nVersion=1.1\n",
        "[Common]\nDownloadPath=https://u.example/\n[97]\nVersion=1.4\n",
        "",
        "no section at all\n",
        "[ninety-seven]\nVersion=1.4\n",
    };
    for (const char* list : lists) {
        SCOPED_TRACE(list);
        EXPECT_FALSE(ParseUpdateList(list).HasNewerBuild);
    }
}

TEST(UpdateListTest, TheNewestSectionGivesVersionSizesDigestsAndTheInstallerUrls) {
    const std::string text =
        "[97]\r\nVersion=1.4\r\nFullSize=5.1 MB\r\nFullSHA256=" + std::string(64, 'B') +
        "\r\n95=1.2 MB\r\n95SHA256=" + kDigest +
        "\r\n[common]\r\ndownloadpath=https://u.example/up\r\n";
    const UpdateList list = ParseUpdateList(text);
    ASSERT_TRUE(list.HasNewerBuild);
    EXPECT_EQ(list.NewestBuild, "97");
    EXPECT_EQ(list.Version, "1.4");
    EXPECT_EQ(list.FullSize, "5.1 MB");
    EXPECT_EQ(list.IncrementalSize, "1.2 MB");
    EXPECT_EQ(list.FullSha256, std::string(64, 'b'));
    EXPECT_EQ(list.IncrementalSha256, kDigest);
    EXPECT_EQ(list.DownloadPath, "https://u.example/up/");
    EXPECT_EQ(FullInstallerUrl(list), "https://u.example/up/torvik97.exe");
    EXPECT_EQ(IncrementalInstallerUrl(list), "https://u.example/up/torvik95to97upg.exe");
}

TEST(UpdateListTest, WithoutOurBuildKeyOnlyTheFullInstallerIsOffered) {
    // The 94 key is an upgrade from another build, so its size must not be taken for ours.
    const UpdateList list =
        ParseUpdateList("[97]\nVersion=1.4\nFullSize=5 MB\n94=1 MB\n[Common]\nDownloadPath=x/\n");
    ASSERT_TRUE(list.HasNewerBuild);
    EXPECT_TRUE(list.IncrementalSize.empty());
    EXPECT_TRUE(list.IncrementalSha256.empty());
}

TEST(UpdateListTest, WhatIsNewCollectsEverySectionNewerThanOursInFileOrder) {
    // Lower-case wn2 is skipped although WN2 is taken. Collecting goes on through [96] but leaves
    // out our own [95] and [Common].
    const UpdateList list = ParseUpdateList("[97]\nWN1=ninety-seven a\nwn2=not a WN key\n"
                                            "WN2=ninety-seven b\n[96]\nWN1=ninety-six\n"
                                            "[95]\nWN1=ours\n[Common]\nWN1=common\n");
    EXPECT_EQ(list.WhatsNew,
              (std::vector<std::string>{"ninety-seven a", "ninety-seven b", "ninety-six"}));
}

TEST(UpdateListTest, KeysOfTheNewestSectionMatchWithTheirCase) {
    const UpdateList list = ParseUpdateList("[97]\nversion=1.4\nFullsize=5 MB\n");
    // The section number alone makes a newer build, so the offer stands even when no key in it is
    // recognised.
    ASSERT_TRUE(list.HasNewerBuild);
    EXPECT_TRUE(list.Version.empty());
    EXPECT_TRUE(list.FullSize.empty());
}

TEST(UpdateListTest, ADigestThatIsNotSixtyFourHexDigitsIsNoDigest) {
    // One digit short, the right length but not hex, and empty: each must give an empty digest,
    // not a partial one.
    for (const std::string& digest : {std::string(63, 'a'), std::string(64, 'g'), std::string()}) {
        SCOPED_TRACE(digest);
        EXPECT_TRUE(ParseUpdateList("[97]\nFullSHA256=" + digest + "\n").FullSha256.empty());
    }
}

TEST(UpdateListTest, AnOversizedSectionKeepsItsFirstLines) {
    std::string text = "[97]\nVersion=1.4\n";
    // Each line takes 25 to 28 characters, about 55,000 in all, which is more than the parser
    // keeps of one section. Version stands first, so it survives the cut.
    for (int i = 0; i < 2000; ++i)
        text += "WN" + std::to_string(i) + "=" + std::string(20, 'x') + "\n";
    const UpdateList list = ParseUpdateList(text);
    EXPECT_EQ(list.Version, "1.4");
    EXPECT_GT(list.WhatsNew.size(), 0u);
    // The bounds are loose so that the test does not depend on the exact limit.
    EXPECT_LT(list.WhatsNew.size(), 2000u);
}

} // namespace
} // namespace torvik
