/*
 * Checks how a download gets its file name and what is done to the file on disk. A folder and a
 * URL path are joined into a full name, which carries a temporary extension during the download
 * and loses it at the end, with a numbered name as the way round a clash. The naming tests work on
 * text alone, while the operation tests use a temporary folder and expect 0 or an errno value
 * back.
 */
#include "engine/OutputFile.h"

#include "support/TestSettingsStore.h"

#include <cerrno>
#include <fcntl.h>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik {
namespace {

std::string ReadAll(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

void WriteAll(const std::string& path, const std::string& data) {
    std::ofstream(path, std::ios::binary) << data;
}

TEST(OutputFileNaming, FolderTakesTheUrlNameAndTheTemporaryExtension) {
    // The trailing slash marks the target as a folder, so the name comes from the URL path with
    // its query cut off.
    const auto name = CompleteFileName("/home/u/Down/", "/pub/a.zip?x=1", "!!!");
    ASSERT_TRUE(name);
    EXPECT_EQ(*name, "/home/u/Down/a.zip");
    EXPECT_EQ(WithTemporaryExtension(*name, "!!!"), "/home/u/Down/a.zip.!!!");
    EXPECT_EQ(WithoutTemporaryExtension("/home/u/Down/a.zip.!!!", "!!!"), "/home/u/Down/a.zip");
}

TEST(OutputFileNaming, UrlNamesBecomeOneSafeComponent) {
    struct Case {
        const char* Path;
        const char* Expected; // nullptr: no name can be made
    };
    // The path is split at its real slashes before the escapes are decoded, and a decoded slash
    // becomes "_". So "..%2F..%2Fetc%2Fpasswd" stays one component, and "%2e%2e", which decodes to
    // "..", is replaced by "download".
    const Case cases[] = {
        {"/pub/a%20b.txt", "/d/a b.txt"},
        {"/x/..%2F..%2Fetc%2Fpasswd", "/d/.._.._etc_passwd"},
        {"/dir/%2e%2e", "/d/download"},
        {"/dir/", nullptr},
        {"", nullptr},
        {"?only=query", nullptr},
    };
    for (const Case& c : cases) {
        const auto name = CompleteFileName("/d/", c.Path, "!!!");
        if (!c.Expected) {
            EXPECT_FALSE(name) << c.Path;
            continue;
        }
        ASSERT_TRUE(name) << c.Path;
        EXPECT_EQ(*name, c.Expected) << c.Path;
        // Whatever the URL holds, the file must stay directly in the chosen folder.
        EXPECT_EQ(FolderPart(*name), "/d/") << c.Path;
    }
}

TEST(OutputFileNaming, LongUrlNamesAreCutSoTheExtensionStillFits) {
    const std::string longName(400, 'n');
    const auto name = CompleteFileName("/d/", "/" + longName + ".tar.gz", "!!!");
    ASSERT_TRUE(name);
    const std::string withExtension = WithTemporaryExtension(*name, "!!!");
    // 255 bytes is the usual Linux limit for one name. ".!!!" takes 4 of them, so the 407
    // characters of the URL name must shrink to at most 251, with the final ".gz" kept.
    EXPECT_LE(NamePart(withExtension).size(), 255u);
    EXPECT_TRUE(HasTemporaryExtension(withExtension, "!!!"));
    EXPECT_EQ(NamePart(*name).substr(NamePart(*name).size() - 3), ".gz");
}

TEST(OutputFileNaming, TemporaryExtensionIsRecognisedIgnoringCaseAndOnlyAsASuffix) {
    EXPECT_TRUE(HasTemporaryExtension("a.zip.PART", "part"));
    EXPECT_FALSE(HasTemporaryExtension("a.zippart", "part"));
    EXPECT_FALSE(HasTemporaryExtension("a.zip", ""));
    // The extension is not added twice, and the existing spelling is kept.
    EXPECT_EQ(WithTemporaryExtension("a.zip.Part", "part"), "a.zip.Part");
    EXPECT_EQ(WithTemporaryExtension("a.zip", ""), "a.zip");
    // A name that does not end in the extension is never cut.
    EXPECT_FALSE(WithoutTemporaryExtension("/d/report.pdf", "!!!"));
    // Cutting here would leave an empty name.
    EXPECT_FALSE(WithoutTemporaryExtension("/d/.!!!", "!!!"));
    // Too long for one more extension: left as it is.
    const std::string full = "/d/" + std::string(253, 'x');
    // 253 characters and the 4 of ".!!!" would make 257, over the limit of 255.
    EXPECT_EQ(WithTemporaryExtension(full, "!!!"), full);
}

TEST(OutputFileNaming, NumberedNamesSplitAtTheFirstDotOfTheNamePart) {
    std::set<std::string> existing = {"/d/a.zip", "/d/a (1).zip"};
    const auto exists = [&](const std::string& p) { return existing.count(p) > 0; };
    // Counting starts at 1 and stops at the first free number: "a (1).zip" is taken, so 2 is used.
    // The plain name itself is not tried, which is why README below gets a number although it is
    // free.
    EXPECT_EQ(NumberedName("/d/a.zip", exists), "/d/a (2).zip");
    EXPECT_EQ(NumberedName("/rel.1.2/file.tar.gz", exists), "/rel.1.2/file (1).tar.gz");
    EXPECT_EQ(NumberedName("/d/README", exists), "/d/README (1)");
}

TEST(OutputFileNaming, FolderAndNameParts) {
    // The folder part keeps its slash, so folder and name joined give the path again.
    EXPECT_EQ(FolderPart("/a/b/c.txt"), "/a/b/");
    EXPECT_EQ(NamePart("/a/b/c.txt"), "c.txt");
    EXPECT_EQ(FolderPart("c.txt"), "");
    EXPECT_TRUE(NamesFolder("/a/b/"));
    EXPECT_FALSE(NamesFolder("/a/b"));
}

TEST(OutputFileOperations, CreatesEveryMissingFolder) {
    test::TempFolder folder;
    const std::string path = folder / "x/y/z/file.bin";
    EXPECT_EQ(CreateFolders(path), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "x/y/z").c_str(), &st), 0);
    EXPECT_TRUE(S_ISDIR(st.st_mode));
    EXPECT_EQ(CreateFolders(path), 0) << "folders that exist are no failure";
    WriteAll(folder / "plain", "x");
    // A plain file stands where a folder is needed, and the errno value itself is returned.
    EXPECT_EQ(CreateFolders(folder / "plain/sub/file"), ENOTDIR);
}

TEST(OutputFileOperations, RenameNeverReplacesAnExistingFile) {
    test::TempFolder folder;
    WriteAll(folder / "a.zip.!!!", "downloaded");
    WriteAll(folder / "a.zip", "unrelated");
    // Plain POSIX rename would silently replace the target. Here the clash is reported and both
    // files keep their contents, so the caller can choose another name.
    EXPECT_EQ(RenameNoReplace(folder / "a.zip.!!!", folder / "a.zip"), EEXIST);
    EXPECT_EQ(ReadAll(folder / "a.zip"), "unrelated");
    EXPECT_EQ(ReadAll(folder / "a.zip.!!!"), "downloaded");
    EXPECT_EQ(RenameNoReplace(folder / "a.zip.!!!", folder / "b.zip"), 0);
    EXPECT_EQ(ReadAll(folder / "b.zip"), "downloaded");
    EXPECT_FALSE(PathExists(folder / "a.zip.!!!"));
}

TEST(OutputFileOperations, ReservesKnownSizesOnly) {
    test::TempFolder folder;
    int error = 0;
    const int fd = OpenOutputFile(folder / "r.bin", error);
    ASSERT_GE(fd, 0) << error;
    // A size of -1 means it is not known yet: that counts as success and leaves the file empty.
    EXPECT_EQ(ReserveSpace(fd, -1), 0);
    EXPECT_EQ(FileSizeOf(fd, error), 0);
    EXPECT_EQ(ReserveSpace(fd, 10 * 1000 * 1000), 0);
    EXPECT_EQ(FileSizeOf(fd, error), 10 * 1000 * 1000);
    // Reserving has already grown the file to 10,000,000 bytes, so a download that ends shorter
    // must cut it to its real length.
    EXPECT_EQ(SetFileLength(fd, 1234), 0);
    EXPECT_EQ(FileSizeOf(fd, error), 1234);
    EXPECT_EQ(SyncAndClose(fd), 0);
    struct stat st {};
    ASSERT_EQ(::stat((folder / "r.bin").c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0111, 0u) << "downloaded files are never executable";
}

} // namespace
} // namespace torvik
