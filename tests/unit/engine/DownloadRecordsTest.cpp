/*
 * Checks the two records that describe a download, its options and its connection, and how they
 * are filled. Both are written as a block of 32-bit words that starts with its own size in bytes
 * and holds strings only as lengths. The settings supply the starting values, after which a URL
 * overrides the connection's host, port, path and login. A redirect goes through the same URL
 * handling under stricter rules for the login.
 */
#include "engine/DownloadRecords.h"

#include "common/ByteIO.h"
#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(DownloadRecords, OptionsWordsFollowTheRecordOrderWithTheirSize) {
    DownloadOptions o;
    // Each number is set to the index of its word, so a swapped pair shows at once. The gaps at 8
    // and 15 belong to the two strings.
    o.RetriesTime = 1;
    o.TrafficRestriction = 2;
    o.MaxAttempts = 3;
    o.Timeout = 4;
    o.SectionMinSize = 5;
    o.MaxSections = 6;
    o.RestartSpeedLow = 7;
    o.FileName = "/home/u/a.zip";
    o.ReserveDiskSpace = 9;
    o.IgnoreRestrictions = 10;
    o.OnNotFound = 11;
    o.OnAccDenied = 12;
    o.OnAlreadyExist = 13;
    o.OnSizeChange = 14;
    o.AddExt = "part";
    o.DontRestartIfNoResume = 16;
    const auto words = o.Words();
    // 17 words of 4 bytes make 68. Word 8 is the length of "/home/u/a.zip", 13 without a
    // terminator, and word 15 is the 4 of "part".
    const std::array<uint32_t, 17> expected = {68, 1,  2,  3,  4,  5,  6, 7, 13,
                                               9,  10, 11, 12, 13, 14, 4, 16};
    EXPECT_EQ(words, expected);

    ByteWriter out;
    o.WriteWords(out);
    ASSERT_EQ(out.Size(), 68u);
    DownloadOptions back;
    uint32_t nameLength = 0, extLength = 0;
    ByteReader in(out.Data());
    ASSERT_TRUE(back.ReadWords(in, nameLength, extLength));
    EXPECT_EQ(nameLength, 13u);
    EXPECT_EQ(extLength, 4u);
    // The words give back only the lengths, so the strings must be put in by hand before the
    // records can compare equal.
    back.FileName = o.FileName;
    back.AddExt = o.AddExt;
    EXPECT_EQ(back, o);
    // One byte less than the 68 needed must fail.
    ByteReader shortInput(std::string_view(out.Data()).substr(0, 67));
    EXPECT_FALSE(back.ReadWords(shortInput, nameLength, extLength));
}

TEST(DownloadRecords, ConnectionWordsKeepSizeAndPortInSixteenBits) {
    ConnectionParams p;
    p.Agent = "ag";
    p.Protocol = 2;
    p.HostName = "ftp.example";
    p.Port = 2121;
    p.Path = "/pub/x";
    p.ASCIIExts = "txt";
    const auto words = p.Words();
    EXPECT_EQ(words[0], 72u);
    EXPECT_EQ(words[1], 2u);
    EXPECT_EQ(words[6], 2u);
    // Strings appear as lengths here too: 11 for "ftp.example", 6 for "/pub/x" and 3 for "txt".
    EXPECT_EQ(words[7], 11u);
    EXPECT_EQ(words[8], 2121u);
    EXPECT_EQ(words[11], 6u);
    EXPECT_EQ(words[17], 3u);
    ByteWriter out;
    p.WriteWords(out);
    EXPECT_EQ(out.Size(), 72u);
}

TEST(DownloadRecords, SchemesAndProtocolsConvertBothWays) {
    // The two numberings differ, so a value of one must never be used as the other: scheme 1 is
    // protocol 2, which the URL tests below get for ftp. Values without a partner give
    // kUnknownProtocol one way and -1 the other.
    EXPECT_EQ(ProtocolFromScheme(1), 2u);
    EXPECT_EQ(ProtocolFromScheme(3), 0u);
    EXPECT_EQ(ProtocolFromScheme(4), 1u);
    EXPECT_EQ(ProtocolFromScheme(2), kUnknownProtocol);
    EXPECT_EQ(SchemeFromProtocol(2), 1);
    EXPECT_EQ(SchemeFromProtocol(0), 3);
    EXPECT_EQ(SchemeFromProtocol(1), 4);
    EXPECT_EQ(SchemeFromProtocol(7), -1);
}

TEST(DownloadRecords, NewOptionsComeFromTheSettings) {
    test::TestStore store;
    store.Settings.SetRetriesTime(2500);
    store.Settings.SetAddExt("part");
    DownloadOptions o;
    SeedOptions(o, store.Settings);
    EXPECT_EQ(o.Size, 68u);
    EXPECT_EQ(o.RetriesTime, 2500u);
    EXPECT_EQ(o.AddExt, "part");
    // Nothing was set for this and the following numbers, so they show the defaults of a fresh
    // store.
    EXPECT_EQ(o.MaxAttempts, kUnlimited);
    EXPECT_EQ(o.TrafficRestriction, kUnlimited);
    EXPECT_EQ(o.SectionMinSize, 102400u);
    EXPECT_EQ(o.MaxSections, 10u);
    EXPECT_EQ(o.OnAlreadyExist, 2u);
    EXPECT_EQ(o.OnSizeChange, 3u);
    EXPECT_EQ(o.Timeout, 120000u);
    EXPECT_TRUE(o.FileName.empty());
}

TEST(DownloadRecords, UrlLoginReplacesTheStoredLogin) {
    test::TestStore store;
    store.Settings.SetUserName("stored");
    store.Settings.SetUserPassword("secret");
    store.Settings.SetHttpsProxyName("proxy:3128");
    ConnectionParams p;
    ASSERT_EQ(SeedConnection(p, "https://me@example.org:8443/a/b.iso?x=1", store.Settings),
              InternetResult::Ok);
    EXPECT_EQ(p.Protocol, 1u);
    EXPECT_EQ(p.HostName, "example.org");
    EXPECT_EQ(p.Port, 8443u);
    EXPECT_EQ(p.Path, "/a/b.iso?x=1");
    EXPECT_EQ(p.UserName, "me");
    EXPECT_EQ(p.UserPassword, "secret") << "no password in the URL keeps the stored one";
    EXPECT_EQ(p.ProxyName, "proxy:3128");
    EXPECT_EQ(p.Agent, "Torvik/95");
    EXPECT_EQ(p.ASCIIExts, "txt htm html shtml");
    EXPECT_EQ(p.TransferType, FtpTransferType::ByExtension);

    EXPECT_NE(SeedConnection(p, "gopher://x/y", store.Settings), InternetResult::Ok);
    // The record still held example.org from the first call, so a refused URL must clear the old
    // host.
    EXPECT_TRUE(p.HostName.empty());
}

TEST(DownloadRecords, RedirectToFtpTakesTheFtpProxyAndDropsTheLogin) {
    test::TestStore store;
    store.Settings.SetHttpProxyName("webproxy:8080");
    store.Settings.SetFtpProxyName("ftpproxy:2121");
    ConnectionParams p;
    ASSERT_EQ(SeedConnection(p, "http://u:pw@host/file", store.Settings), InternetResult::Ok);
    EXPECT_EQ(p.ProxyName, "webproxy:8080");
    // The URL names no login, and a redirect must not carry "u" and "pw" on to another host. The
    // proxy is chosen again because it depends on the scheme.
    ASSERT_EQ(ApplyUrl(p, "ftp://mirror.example/pub/file", store.Settings, UrlChange::Redirect),
              InternetResult::Ok);
    EXPECT_EQ(p.Protocol, 2u);
    EXPECT_EQ(p.ProxyName, "ftpproxy:2121");
    EXPECT_EQ(p.HostName, "mirror.example");
    EXPECT_EQ(p.Port, 21u);
    EXPECT_TRUE(p.UserName.empty());
    EXPECT_TRUE(p.UserPassword.empty());
    EXPECT_EQ(p.UrlText(), "ftp://mirror.example/pub/file");
}

} // namespace
} // namespace torvik
