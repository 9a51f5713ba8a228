// The listers against real servers started here: FTP folders of vsftpd and pyftpdlib, index
// pages of nginx (autoindex) and lighttpd (mod_dirlisting), and our own servers for the odd
// cases (a folder of only "." and "..", pages without a length, pages far too big).

#include "ExplorerTestSupport.h"
#include "support/LocalServerProcess.h"
#include "support/NginxServer.h"
#include "support/PyFtpdServer.h"
#include "support/TempFolder.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/VsftpdServer.h"

#include <fcntl.h>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

namespace torvik::test {
namespace {

// Lists folders and index pages through OneListing, which opens its own session and connection, so
// no listing depends on an earlier one. FillTree and FillWebTree put known files on disk, real
// servers present them in their own formats, and ExpectTree and ExpectWebTree demand the same
// names, kinds and escaped URLs whatever the format was. Both checks work on entries sorted by
// name, because the order is the server's choice. The remaining tests feed crafted LIST text and
// generated pages to reach cases that a real tree would not give.
constexpr uint64_t kBigSize = 5ull * 1024 * 1024 * 1024 + 7; // above 4 GiB

// The literal is split after \xBC because a hex escape takes in every hex digit that follows:
// unsplit, the "be" of "ber" would become part of the escape. After \xAF comes a "v", which is no
// hex digit, so no split is needed there.
const std::string kUtf8Name = "\xC3\xBC"
                              "ber na\xC3\xAFve.txt"; // "über naïve.txt"

// The same small tree in root: a folder, a file with blanks, one with a UTF-8 name and a sparse
// file above 4 GiB, all dated 2021-03-04.
void FillTree(const std::string& root) {
    std::filesystem::create_directories(root + "/sub folder");
    std::ofstream(root + "/sub folder/inner.bin") << "inner";
    std::ofstream(root + "/a file.txt") << "hello";
    std::ofstream(root + "/" + kUtf8Name) << "utf-8";
    { std::ofstream(root + "/big.iso"); }
    // Growing an empty file this way leaves a hole, so the 5 GiB take up hardly any disk space. A
    // failed ASSERT leaves only this helper, not the calling test.
    ASSERT_EQ(truncate((root + "/big.iso").c_str(), static_cast<off_t>(kBigSize)), 0);
    LocalFields day;
    day.Year = 2021;
    day.Month = 3;
    day.Day = 4;
    // Noon keeps the date the same in UTC and in local time for zones less than twelve hours away:
    // at UTC+10, 12:00 is 02:00 UTC on the same day.
    day.Hour = 12;
    const int64_t when = UnixSecondsFromLocal(FromLocalFields(day));
    // The stamps come after all the writing, because creating inner.bin changes the time of "sub
    // folder" and truncate changes that of big.iso.
    for (const char* name : {"sub folder", "a file.txt", "big.iso"}) {
        const timespec times[2] = {{when, 0}, {when, 0}};
        ASSERT_EQ(utimensat(AT_FDCWD, (root + "/" + name).c_str(), times, 0), 0) << name;
    }
    // Makes the tree readable for a server that runs under another account, whatever the umask
    // was; folders also need the execute bit to be entered. A chmod leaves the modification times
    // alone.
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

void ExpectTree(const OneListing& listed, const std::string& folderUrl) {
    ASSERT_EQ(listed.Result, InternetResult::Ok);
    const std::vector<ListEntry> entries = listed.Sorted();
    ASSERT_EQ(entries.size(), 4u);
    // The fixed indexes work because std::string compares bytes as unsigned values: "a", "b" and
    // "s" come before 0xC3, so the UTF-8 name is last.
    EXPECT_EQ(entries[0].Name, "a file.txt");
    EXPECT_FALSE(entries[0].IsFolder);
    EXPECT_EQ(entries[0].Size, 5u);
    EXPECT_EQ(entries[0].Url, folderUrl + "a%20file.txt");
    EXPECT_EQ(entries[1].Name, "big.iso");
    // A size cut to 32 bits would show up here: 5368709127 would turn into 1073741831.
    EXPECT_EQ(entries[1].Size, kBigSize);
    EXPECT_EQ(entries[2].Name, "sub folder");
    EXPECT_TRUE(entries[2].IsFolder);
    EXPECT_EQ(entries[2].Url, folderUrl + "sub%20folder/");
    EXPECT_EQ(entries[3].Name, kUtf8Name);
    EXPECT_EQ(entries[3].Url, folderUrl + "%C3%BCber%20na%C3%AFve.txt");
    for (size_t i : {0u, 1u}) {
        // Fatal on purpose, since converting a missing time would only produce misleading date
        // failures.
        ASSERT_TRUE(entries[i].HasModified());
        const LocalFields fields = ToLocalFields(entries[i].Modified);
        EXPECT_EQ(fields.Year, 2021);
        EXPECT_EQ(fields.Month, 3);
        // MLSD times are UTC and LIST times the server's clock: the day is the same here.
        EXPECT_EQ(fields.Day, 4);
    }
}

TEST(FtpLister, ListsTheFoldersOfVsftpdAndPyftpdlib) {
    {
        SCOPED_TRACE("vsftpd (LIST)");
        if (!VsftpdServer::IsAvailable())
            GTEST_SKIP() << "vsftpd is not installed";
        VsftpdServer server;
        ASSERT_TRUE(server.Start()) << server.Error();
        FillTree(server.RootFolder());
        const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port()) + "/";
        OneListing listed(base);
        ExpectTree(listed, base);
        // The folder's escaped name has to be decoded for the server and escaped again in the
        // entry's URL. Escaping it twice would give sub%2520folder.
        OneListing inner(base + "sub%20folder/");
        ASSERT_EQ(inner.Result, InternetResult::Ok);
        ASSERT_EQ(inner.Listing.Count(), 1u);
        EXPECT_EQ(inner.Listing.Entry(0).Url, base + "sub%20folder/inner.bin");
    }
    {
        SCOPED_TRACE("pyftpdlib (MLSD)");
        if (!PyFtpdServer::IsAvailable())
            GTEST_SKIP() << "python3-pyftpdlib is not installed";
        PyFtpdServer server;
        ASSERT_TRUE(server.Start({})) << server.Error();
        FillTree(server.RootFolder());
        OneListing listed(server.Url("/"));
        ExpectTree(listed, server.Url("/"));
    }
}

TEST(FtpLister, OnlyDotEntriesGiveAnEmptyListAndHostileNamesStayInTheirFolder) {
    TestFtpServer server;
    ASSERT_TRUE(server.Start());
    server.SetFeatures(""); // no MLSD: the LIST text below is what the server lists
    server.AddFolder("/dots");
    server.SetListing("/dots", "drwxr-xr-x 2 ftp ftp 4096 Mar 04 2021 .\r\n"
                               "drwxr-xr-x 2 ftp ftp 4096 Mar 04 2021 ..\r\n");
    server.AddFolder("/evil");
    // Three names that try to leave the folder: by climbing up, by an absolute path and by a
    // backslash.
    server.SetListing("/evil", "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 ../../x\r\n"
                               "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 /etc/x\r\n"
                               "-rw-r--r-- 1 ftp ftp 3 Mar 04 2021 a\\b\r\n");
    const std::string base = "ftp://127.0.0.1:" + std::to_string(server.Port());
    OneListing dots(base + "/dots/");
    EXPECT_EQ(dots.Result, InternetResult::Ok);
    EXPECT_EQ(dots.Listing.Count(), 0u);

    OneListing evil(base + "/evil/");
    ASSERT_EQ(evil.Result, InternetResult::Ok);
    // All three stay in the list; such names are made harmless by escaping and are not dropped.
    EXPECT_EQ(evil.Listing.Count(), 3u);
    for (const ListEntry& entry : evil.Listing.Entries()) {
        SCOPED_TRACE(entry.Name);
        // One segment below the folder: separators and dot segments are escaped.
        ASSERT_EQ(entry.Url.rfind(base + "/evil/", 0), 0u);
        // Skips the six characters of "/evil/" after the base, which leaves the part made from the
        // name. A slash left in it would mean a second path segment.
        const std::string rest = entry.Url.substr(base.size() + 6);
        EXPECT_EQ(rest.find('/'), std::string::npos);
        Url parsed;
        ASSERT_EQ(parsed.Parse(entry.Url), InternetResult::Ok);
        // Parsing the URL again shows that the escaped dots are not resolved afterwards: the path
        // must still begin with /evil/.
        EXPECT_EQ(parsed.Path().rfind("/evil/", 0), 0u) << parsed.Path();
    }
}

void FillWebTree(const std::string& root) {
    // The files sit one level below the root so that the index page has a parent folder it can
    // link to.
    std::filesystem::create_directories(root + "/pub/sub dir");
    std::ofstream(root + "/pub/a file.txt") << "hello";
    std::ofstream(root + "/pub/" + kUtf8Name) << "utf-8";
    std::ofstream(root + "/pub/sub dir/inner.bin") << "inner";
    for (const auto& entry : std::filesystem::recursive_directory_iterator(root))
        chmod(entry.path().c_str(), entry.is_directory() ? 0755 : 0644);
}

void ExpectWebTree(const OneListing& listed, const std::string& folderUrl) {
    ASSERT_EQ(listed.Result, InternetResult::Ok);
    const std::vector<ListEntry> entries = listed.Sorted();
    ASSERT_EQ(entries.size(), 3u); // no parent link, no sort links
    EXPECT_EQ(entries[0].Name, "a file.txt");
    EXPECT_FALSE(entries[0].IsFolder);
    EXPECT_EQ(entries[0].Url, folderUrl + "a%20file.txt");
    EXPECT_EQ(entries[1].Name, "sub dir");
    EXPECT_TRUE(entries[1].IsFolder);
    EXPECT_EQ(entries[1].Url, folderUrl + "sub%20dir/");
    EXPECT_EQ(entries[2].Name, kUtf8Name);
    EXPECT_EQ(entries[2].Url, folderUrl + "%C3%BCber%20na%C3%AFve.txt");
}

TEST(HttpLister, ListsTheIndexPagesOfNginxAndLighttpd) {
    {
        SCOPED_TRACE("nginx autoindex");
        TORVIK_SKIP_WITHOUT_NGINX();
        // Declared before the server, so the folder is removed only after nginx has been shut
        // down.
        TempFolder folder("torvik-web");
        FillWebTree(folder.Path());
        NginxServer nginx(folder.Path());
        ASSERT_TRUE(nginx.IsRunning()) << nginx.Error();
        OneListing listed(nginx.Url("/pub/"));
        ExpectWebTree(listed, nginx.Url("/pub/"));
    }
    {
        SCOPED_TRACE("lighttpd dir-listing");
        if (!LighttpdServer::IsAvailable())
            GTEST_SKIP() << "lighttpd is not installed";
        LighttpdServer server;
        server.SetDirectoryListing(true);
        ASSERT_TRUE(server.Start()) << server.Error();
        FillWebTree(server.RootFolder());
        OneListing listed(server.Url("/pub/"));
        ExpectWebTree(listed, server.Url("/pub/"));
    }
}

TEST(HttpLister, ReadsAPageWithoutALengthWholeAndRefusesHugePages) {
    TestHttpServer server;
    // The only link comes after 300000 blanks, so a page that was read only in part would give no
    // entry at all.
    std::string page = "<html>" + std::string(300000, ' ') + "<a href=\"last.zip\">l</a></html>";
    TestRoute unsized = TestRoute::Text(page, "text/html");
    unsized.SendContentLength = false;
    server.SetRoute("/unsized.html", unsized);

    constexpr uint64_t kHuge = 100ull * 1024 * 1024;
    TestRoute sized = TestRoute::Pattern(kHuge);
    sized.ContentType = "text/html";
    server.SetRoute("/huge.html", sized);
    // The same body without an announced length: here the size can be noticed only by counting
    // while reading, whereas the first page gives it away in its header.
    TestRoute endless = TestRoute::Pattern(kHuge);
    endless.ContentType = "text/html";
    endless.SendContentLength = false;
    server.SetRoute("/huge-unsized.html", endless);

    OneListing whole(server.Url("/unsized.html"));
    ASSERT_EQ(whole.Result, InternetResult::Ok);
    ASSERT_EQ(whole.Listing.Count(), 1u);
    EXPECT_EQ(whole.Listing.Entry(0).Url, server.Url("/last.zip"));

    for (const char* path : {"/huge.html", "/huge-unsized.html"}) {
        SCOPED_TRACE(path);
        OneListing huge(server.Url(path));
        EXPECT_EQ(huge.Result, InternetResult::OutOfMemory);
        // The message has to name the bound, 16 MiB or 16777216 bytes. The pages are 104857600
        // bytes long, more than six times that.
        EXPECT_NE(huge.Listing.ErrorDetail().find("16777216"), std::string::npos)
            << huge.Listing.ErrorDetail();
        EXPECT_EQ(huge.Listing.Count(), 0u);
        // Reading stopped at the bound: far less than the page went over the wire.
        EXPECT_LT(server.BodyBytesSent(path), kHuge / 2);
    }
}

} // namespace
} // namespace torvik::test
