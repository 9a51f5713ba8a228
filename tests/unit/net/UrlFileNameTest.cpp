#include "net/UrlFileName.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(FileNameFromPath, TakesTheLastComponentBeforeTheQuery) {
    struct Case {
        const char* Path;
        size_t Capacity;
        bool Ok;
        const char* Name;
    };
    const Case cases[] = {
        {"", 260, true, ""},
        {"/dir/file.zip", 260, true, "file.zip"},
        {"/dir\\sub\\file.zip", 260, true, "file.zip"},
        {"/get.php?f=a/b.zip", 260, true, "get.php"},
        {"/d/a=b/c.zip", 260, true, "a"},
        {"/d/f.zip#x/y", 260, true, "f.zip"},
        {"/dir/?x", 260, true, ""},
        {"/a%20b.zip", 260, true, "a%20b.zip"},
        {"?x=/y", 260, false, ""},
        {"=x", 260, false, ""},
        {"#x", 260, false, ""},
        {"/dir/", 260, false, ""},
        {"file.zip", 260, false, ""},
        {"/abc", 3, false, ""},
        {"/abc", 4, true, "abc"},
    };
    for (const Case& c : cases) {
        std::string out = "stale";
        EXPECT_EQ(FileNameFromPath(c.Path, out, c.Capacity), c.Ok) << c.Path;
        EXPECT_EQ(out, c.Name) << c.Path;
    }
}

TEST(SafePathComponent, NeverYieldsSeparatorsDotsOrControls) {
    struct Case {
        std::string Name;
        const char* Expected;
    };
    const Case cases[] = {
        {"file.zip", "file.zip"},
        {"a/b\\c", "a_b_c"},
        {"../../etc/passwd", ".._.._etc_passwd"},
        {"..", "download"},
        {".", "download"},
        {"", "download"},
        {"   ", "download"},
        {"  name.zip  ", "name.zip"},
        {std::string("a\0b\x01\x1F\x7F", 6), "a_b___"},
        {"r\xC3\xA9sum\xC3\xA9.pdf", "r\xC3\xA9sum\xC3\xA9.pdf"},
    };
    for (const Case& c : cases)
        EXPECT_EQ(SafePathComponent(c.Name), c.Expected) << c.Name;
    EXPECT_EQ(SafePathComponent("..", ".."), "_");
    EXPECT_EQ(SafePathComponent("/", "index.html"), "_");
    EXPECT_EQ(SafePathComponent("", "index.html"), "index.html");
}

TEST(SafePathComponent, CutsLongNamesAtACharacterKeepingTheExtension) {
    const std::string ascii = SafePathComponent(std::string(300, 'a') + ".zip");
    EXPECT_EQ(ascii.size(), kMaxPathComponentBytes);
    EXPECT_TRUE(ascii.ends_with(".zip"));

    std::string wide;
    for (int i = 0; i < 200; ++i)
        wide += "\xC3\xA9";
    const std::string cut = SafePathComponent(wide);
    EXPECT_LE(cut.size(), kMaxPathComponentBytes);
    EXPECT_EQ(cut.size() % 2, 0u); // no half character left at the end

    // Bytes that only ever continue a character are no character to keep whole.
    const std::string stray = SafePathComponent("p" + std::string(300, '\x89'));
    EXPECT_GE(stray.size(), kMaxPathComponentBytes - 3);
    EXPECT_LE(stray.size(), kMaxPathComponentBytes);
}

} // namespace
} // namespace torvik
