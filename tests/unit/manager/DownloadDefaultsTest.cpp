/*
 * Round trip of the default download settings through the properties sheet. Stored settings become
 * three targets, in the order HTTP, HTTPS and FTP, which fill a DownloadPropertiesModel. Its boxes
 * are then edited, and the edits from Apply go back into the same store through
 * CommitDownloadDefaults. Apply has to succeed first, because the commit needs its edits.
 */
#include "manager/DownloadDefaults.h"

#include "EnglishLanguage.h"
#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

TEST(DownloadDefaultsTest, TheEditorWritesTheNetworkSettingsFromTheThreeDownloads) {
    test::TestStore store;
    SettingsStore& settings = store.Settings;
    settings.SetHttpProxyName("http-proxy:3128");
    settings.SetFtpProxyName("ftp-proxy:2121");
    settings.SetFtpProxyUserName("ftpuser");
    settings.SetTransferType(1);

    std::vector<PropertyTarget> targets = DefaultDownloadTargets(settings);
    ASSERT_EQ(targets.size(), 3u);
    EXPECT_EQ(targets[0].Connection.ProxyName, "http-proxy:3128");
    EXPECT_EQ(targets[1].Connection.ProxyName, "");
    EXPECT_EQ(targets[2].Connection.ProxyName, "ftp-proxy:2121");
    // Neither value was set above, so both come from the store's defaults.
    EXPECT_EQ(targets[0].Options.MaxSections, 10u);
    EXPECT_EQ(targets[0].Connection.Agent, "Torvik/95");

    DownloadPropertiesModel model(targets, test::EnglishLanguage(), false);
    ASSERT_EQ(model.Proxy().Entries.size(), 3u);
    model.Connection().MaxSections.Text = "4";
    // Typed in seconds but stored in milliseconds, so 7 becomes 7000.
    model.Connection().PauseSeconds.Text = "7";
    model.Protocol().Agent.Text = "Opera 3.6";
    model.Misc().OnAlreadyExist.Index = 0;
    // List position 1 is stored as access type 2.
    model.Proxy().AccessType.Index = 1;
    ASSERT_FALSE(model.SelectProxyProtocol(1)); // HTTPS
    model.Proxy().Address.Text = "secure-proxy";
    model.Proxy().Port.Text = "8443";
    // The HTTPS fields are still the ones on display, so Apply has to collect them without another
    // protocol switch.
    const PropertiesApplyResult result = model.Apply();
    ASSERT_FALSE(result.Refusal);
    ASSERT_TRUE(CommitDownloadDefaults(settings, targets, result.Edits));

    EXPECT_EQ(settings.MaxSections(), 4);
    EXPECT_EQ(settings.RetriesTime(), 7000);
    EXPECT_EQ(settings.Agent(), "Mozilla/4.0 (Windows 95;US) Opera 3.60  [en]");
    EXPECT_EQ(settings.OnAlreadyExist(), 0);
    EXPECT_EQ(settings.InternetAccessType(), 2);
    EXPECT_EQ(settings.HttpProxyName(), "http-proxy:3128");
    EXPECT_EQ(settings.HttpsProxyName(), "secure-proxy:8443");
    EXPECT_EQ(settings.FtpProxyName(), "ftp-proxy:2121");
    EXPECT_EQ(settings.FtpProxyUserName(), "ftpuser");
    // Unchanged values are written as they were; the transfer type is not written at all.
    EXPECT_EQ(settings.Timeout(), 120000);
    EXPECT_EQ(settings.TransferType(), 1);
    // An absent key passes. If the key exists it must still hold 1, and the fallback of -5 can
    // never be mistaken for that.
    EXPECT_FALSE(settings.KindOf(kNetworkSection, "TransferType") &&
                 settings.GetInt(kNetworkSection, "TransferType", -5) != 1);
}

} // namespace
} // namespace torvik
