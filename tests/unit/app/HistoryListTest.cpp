#include "app/HistoryList.h"

#include "unit/platform/ScratchFolder.h"

#include <csignal>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/resource.h>
#include <thread>

namespace torvik {
namespace {

using test::ScratchFolder;

std::string ReadBytes(const std::string& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string((std::istreambuf_iterator<char>(in)), std::istreambuf_iterator<char>());
}

void WriteBytes(const std::string& path, const std::string& bytes) {
    std::ofstream(path, std::ios::binary) << bytes;
}

// The file's layout written out by hand: count (32 bits), then length (16 bits) and bytes.
std::string List(const std::vector<std::string>& items) {
    std::string out;
    auto le = [&out](uint64_t v, int width) {
        for (int i = 0; i < width; ++i)
            out += static_cast<char>((v >> (8 * i)) & 0xFF);
    };
    le(items.size(), 4);
    for (const std::string& item : items) {
        le(item.size(), 2);
        out += item;
    }
    return out;
}

std::vector<std::string> Numbered(const std::string& prefix, int count) {
    std::vector<std::string> items;
    for (int i = 0; i < count; ++i)
        items.push_back(prefix + std::to_string(i));
    return items;
}

TEST(HistoryList, AddingAnItemAgainInOtherLettersMovesItToTheFront) {
    HistoryList list;
    for (const char* text : {"e/\xC3\x9C"
                             "ber.zip",
                             "d", "c", "b", "a"}) // Über
        list.Add(text);
    ASSERT_EQ(list.Item(4), "e/\xC3\x9C"
                            "ber.zip");
    list.Add("E/\xC3\xBC"
             "BER.ZIP"); // über in other letter case
    EXPECT_EQ(list.Count(), 5u);
    EXPECT_EQ(list.Items(), (std::vector<std::string>{"E/\xC3\xBC"
                                                      "BER.ZIP",
                                                      "a", "b", "c", "d"}));
}

TEST(HistoryList, FoldsLettersOfCommonScripts) {
    struct Case {
        const char* A;
        const char* B;
        bool Equal;
    };
    const Case cases[] = {
        {"ABC", "abc", true},
        {"\xC3\x80\xC3\x89", "\xC3\xA0\xC3\xA9", true}, // ÀÉ / àé
        {"\xC5\x81\xC3\xB3"
         "d\xC5\xBA",
         "\xC5\x82\xC3\x93"
         "D\xC5\xB9",
         true},                                                         // Łódź / łÓDŹ
        {"\xD0\x9C\xD0\x98\xD0\xA0", "\xD0\xBC\xD0\xB8\xD1\x80", true}, // МИР / мир
        {"\xCE\xA3\xCE\x9F\xCE\xA6", "\xCF\x83\xCE\xBF\xCF\x86", true}, // ΣΟΦ / σοφ
        {"\xC3\x97", "\xC3\xB7", false},                                // × and ÷ are not letters
        {"a\xFF", "A\xFF", true}, // invalid bytes compare as they stand
        {"a\xFF", "a\xFE", false},
    };
    for (const Case& c : cases)
        EXPECT_EQ(FoldCaseUtf8(c.A) == FoldCaseUtf8(c.B), c.Equal) << c.A << " / " << c.B;
}

TEST(HistoryList, ThirtyFirstItemDropsTheOldest) {
    HistoryList list;
    for (const std::string& text : Numbered("item", 31))
        list.Add(text);
    EXPECT_EQ(list.Count(), HistoryList::kMaxItems);
    EXPECT_EQ(list.Item(0), "item30");
    EXPECT_EQ(list.Item(29), "item1");
    EXPECT_EQ(list.Item(30), "");
}

TEST(HistoryList, LongTextIsCutAtACharacterBoundary) {
    HistoryList list;
    // 65534 single bytes and one two-byte letter: the letter does not fit whole.
    const std::string text = std::string(65534, 'a') + "\xC3\xA9";
    list.Add(text);
    EXPECT_EQ(list.Item(0), std::string(65534, 'a'));
    list.Add(std::string(70000, 'b'));
    EXPECT_EQ(list.Item(0).size(), HistoryList::kMaxItemBytes);
}

TEST(HistoryList, AddressesNeverKeepTheirLogin) {
    HistoryList urls(HistoryList::Kind::Address);
    urls.Add("ftp://user:secret@127.0.0.1:21/pub/file.iso");
    urls.Add("https://127.0.0.1/a@b?x=@");
    EXPECT_EQ(urls.Item(1), "ftp://127.0.0.1:21/pub/file.iso");
    EXPECT_EQ(urls.Item(0), "https://127.0.0.1/a@b?x=@");
    // Once a leading "login" goes, the rest looks like an address with a login of its own:
    // that goes too, or the item would change again each time the file is read.
    urls.Add("xq0:;.ple@es://b.e@");
    EXPECT_EQ(urls.Item(0), "es://");
    EXPECT_EQ(RemoveUrlCredentials(urls.Item(0)), urls.Item(0));
    HistoryList folders(HistoryList::Kind::Text);
    folders.Add("/home/me/mail@work");
    EXPECT_EQ(folders.Item(0), "/home/me/mail@work");
}

TEST(HistoryList, IsSafeFromSeveralThreads) {
    HistoryList list;
    std::vector<std::thread> threads;
    for (int t = 0; t < 4; ++t) {
        threads.emplace_back([&list, t] {
            for (int i = 0; i < 500; ++i) {
                list.Add("t" + std::to_string(t) + "-" + std::to_string(i % 40));
                (void)list.Item(static_cast<size_t>(i % 31));
                (void)list.Items();
            }
        });
    }
    for (std::thread& thread : threads)
        thread.join();
    EXPECT_EQ(list.Count(), HistoryList::kMaxItems);
}

class HistoryFileTest : public ::testing::Test {
  protected:
    std::string Path() const { return scratch_ / "history.sav"; }
    ScratchFolder scratch_;
    HistoryLists lists_;
};

TEST_F(HistoryFileTest, MissingFileLeavesTheListsEmptyWithoutAMessage) {
    lists_.UrlHistory.Add("stale");
    const HistoryLoadResult result = LoadHistoryFile(Path(), lists_);
    EXPECT_EQ(result.Status, HistoryLoadStatus::Missing);
    EXPECT_FALSE(result.NeedsMessage());
    EXPECT_EQ(lists_.UrlHistory.Count(), 0u);
}

TEST_F(HistoryFileTest, EmptyListsAreTwelveZeroBytes) {
    ASSERT_TRUE(SaveHistoryFile(Path(), lists_).Ok);
    EXPECT_EQ(ReadBytes(Path()), std::string(12, '\0'));
}

TEST_F(HistoryFileTest, SavesAndLoadsTheThreeListsInTheirOrder) {
    lists_.UrlHistory.Add("http://127.0.0.1/b");
    lists_.UrlHistory.Add("http://127.0.0.1/a");
    lists_.FolderHistory.Add("/home/me/Downloads");
    ASSERT_TRUE(SaveHistoryFile(Path(), lists_).Ok);
    EXPECT_EQ(ReadBytes(Path()), List({"http://127.0.0.1/a", "http://127.0.0.1/b"}) + List({}) +
                                     List({"/home/me/Downloads"}));

    HistoryLists loaded;
    const HistoryLoadResult result = LoadHistoryFile(Path(), loaded);
    EXPECT_EQ(result.Status, HistoryLoadStatus::Loaded);
    EXPECT_EQ(loaded.UrlHistory.Items(), lists_.UrlHistory.Items());
    EXPECT_EQ(loaded.ExplorerAddressHistory.Count(), 0u);
    EXPECT_EQ(loaded.FolderHistory.Items(), lists_.FolderHistory.Items());
}

TEST_F(HistoryFileTest, DamagedFileKeepsWhatWasReadAndSaysSo) {
    const std::string good = List({"u1", "u2"});
    struct Case {
        const char* Name;
        std::string Bytes;
        std::vector<std::string> Urls;
        std::vector<std::string> Addresses;
    };
    const Case cases[] = {
        {"cut inside an item", good + List({"address"}).substr(0, 8), {"u1", "u2"}, {}},
        {"count larger than the items",
         good + List({"a1"}).replace(0, 1, "\x05"),
         {"u1", "u2"},
         {"a1"}},
        {"length beyond the end",
         std::string("\x01\0\0\0\xFF\xFF"
                     "abc",
                     9),
         {},
         {}},
        {"only part of a count", std::string("\x01\0", 2), {}, {}},
        {"first list whole, then nothing", good, {"u1", "u2"}, {}},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        WriteBytes(Path(), c.Bytes);
        const HistoryLoadResult result = LoadHistoryFile(Path(), lists_);
        EXPECT_EQ(result.Status, HistoryLoadStatus::Damaged);
        EXPECT_TRUE(result.NeedsMessage());
        EXPECT_EQ(result.MessageText().rfind(kHistoryLoadFailedText, 0), 0u);
        EXPECT_EQ(lists_.UrlHistory.Items(), c.Urls);
        EXPECT_EQ(lists_.ExplorerAddressHistory.Items(), c.Addresses);
        // The damaged file is kept before the next save overwrites it.
        EXPECT_EQ(result.DamagedCopyPath, Path() + ".damaged");
        EXPECT_EQ(ReadBytes(result.DamagedCopyPath), c.Bytes);
    }
}

TEST_F(HistoryFileTest, UnreadableFileIsReported) {
    std::filesystem::create_directory(Path()); // exists, but can't be read as a file
    const HistoryLoadResult result = LoadHistoryFile(Path(), lists_);
    EXPECT_EQ(result.Status, HistoryLoadStatus::Unreadable);
    EXPECT_TRUE(result.NeedsMessage());
}

TEST_F(HistoryFileTest, LongListInTheFileLoadsWholeAndLosesOnlyIndexThirtyOnAdd) {
    const std::vector<std::string> urls = Numbered("http://127.0.0.1/", 40);
    WriteBytes(Path(), List(urls) + List({}) + List({}));
    ASSERT_EQ(LoadHistoryFile(Path(), lists_).Status, HistoryLoadStatus::Loaded);
    ASSERT_EQ(lists_.UrlHistory.Items(), urls);

    lists_.UrlHistory.Add("http://127.0.0.1/new");
    std::vector<std::string> expected = urls;
    expected.erase(expected.begin() + 29); // index 29 moved to index 30 and went
    expected.insert(expected.begin(), "http://127.0.0.1/new");
    EXPECT_EQ(lists_.UrlHistory.Items(), expected);
}

TEST_F(HistoryFileTest, FailedSaveKeepsThePreviousFile) {
    lists_.FolderHistory.Add("/previous");
    ASSERT_TRUE(SaveHistoryFile(Path(), lists_).Ok);
    const std::string previous = ReadBytes(Path());

    // A file size limit makes the write fail for real, also for root.
    lists_.UrlHistory.Add(std::string(60000, 'x'));
    struct sigaction ignore {};
    ignore.sa_handler = SIG_IGN;
    struct sigaction oldAction {};
    ::sigaction(SIGXFSZ, &ignore, &oldAction);
    rlimit oldLimit{};
    ::getrlimit(RLIMIT_FSIZE, &oldLimit);
    rlimit small = oldLimit;
    small.rlim_cur = 4096;
    ::setrlimit(RLIMIT_FSIZE, &small);
    const FileWriteResult saved = SaveHistoryFile(Path(), lists_);
    ::setrlimit(RLIMIT_FSIZE, &oldLimit);
    ::sigaction(SIGXFSZ, &oldAction, nullptr);

    EXPECT_FALSE(saved.Ok);
    EXPECT_EQ(ReadBytes(Path()), previous);
    // No temporary file is left behind.
    size_t files = 0;
    for (const auto& entry : std::filesystem::directory_iterator(scratch_.Path()))
        files += entry.is_regular_file() ? 1 : 0;
    EXPECT_EQ(files, 1u);
}

TEST_F(HistoryFileTest, LoginInAnOldFileIsDroppedOnLoad) {
    WriteBytes(Path(), List({"ftp://me:pw@127.0.0.1/x"}) + List({"http://a:b@127.0.0.1/"}) +
                           List({"/data/a:b@c"}));
    ASSERT_EQ(LoadHistoryFile(Path(), lists_).Status, HistoryLoadStatus::Loaded);
    EXPECT_EQ(lists_.UrlHistory.Item(0), "ftp://127.0.0.1/x");
    EXPECT_EQ(lists_.ExplorerAddressHistory.Item(0), "http://127.0.0.1/");
    EXPECT_EQ(lists_.FolderHistory.Item(0), "/data/a:b@c");
    ASSERT_TRUE(SaveHistoryFile(Path(), lists_).Ok);
    EXPECT_EQ(ReadBytes(Path()).find("pw@"), std::string::npos);
}

} // namespace
} // namespace torvik
