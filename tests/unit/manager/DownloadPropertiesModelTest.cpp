/*
 * Exercises the properties sheet without a window, from stored values to boxes and back. Property
 * targets fill a DownloadPropertiesModel, a test changes its page states as a user would, and
 * Apply returns either a refusal or one set of edits per target. Those edits are then written into
 * copies of the targets, or by CommitEdits into live Download objects. The thread running through
 * it is that a field reaches a download only when it is marked as edited, so values that disagree
 * between targets, or that changed meanwhile, survive. Nothing here starts a transfer.
 */
#include "manager/DownloadPropertiesModel.h"

#include "EnglishLanguage.h"
#include "app/SettingsStore.h"
#include "engine/Download.h"
#include "engine/SectionTable.h"
#include "support/TestSettingsStore.h"

#include <fstream>
#include <gtest/gtest.h>

namespace torvik {
namespace {

using test::EnglishLanguage;

// A target whose values pass every check of the sheet. Two calls give equal targets, so a test
// that changes one field gets a disagreement, or a refusal, in that field alone.
PropertyTarget HttpTarget(std::string host = "example.org") {
    PropertyTarget target;
    target.Options.RetriesTime = 5000;
    target.Options.TrafficRestriction = kUnlimited;
    target.Options.MaxAttempts = kUnlimited;
    target.Options.Timeout = 120000;
    // 100 * 1024, which the sheet shows exactly as 100 in unit 1.
    target.Options.SectionMinSize = 102400;
    target.Options.MaxSections = 10;
    target.Options.AddExt = "!!!";
    target.Options.OnAlreadyExist = 2;
    target.Options.OnSizeChange = 3;
    target.Options.FileName = "/home/u/Downloads/a.zip";
    target.Connection.Protocol = static_cast<uint32_t>(Protocol::Http);
    target.Connection.HostName = std::move(host);
    target.Connection.Port = 80;
    target.Connection.Path = "/a.zip";
    target.Connection.Agent = "Torvik/95";
    // Access type 1 appears as list position 0, "From the system". Manual proxies are type 2 at
    // position 1.
    target.Connection.InternetAccessType = 1;
    target.Connection.UseCookie = 1;
    target.Connection.TransferType = FtpTransferType::ByExtension;
    target.Connection.ASCIIExts = "txt htm";
    return target;
}

// Differs from the HTTP target only in protocol, host and port, so in mixed selections the other
// settings still agree.
PropertyTarget FtpTarget() {
    PropertyTarget target = HttpTarget("ftp.example.org");
    target.Connection.Protocol = static_cast<uint32_t>(Protocol::Ftp);
    target.Connection.Port = 21;
    return target;
}

// The records the targets hold after the sheet's edits were written into them.
std::vector<PropertyTarget> Committed(std::vector<PropertyTarget> targets,
                                      const PropertiesApplyResult& result,
                                      const SettingsStore& settings) {
    // A refusal carries no edits, so this also catches an Apply that was refused by surprise. The
    // loop checks both sizes because a failed EXPECT does not stop it.
    EXPECT_EQ(result.Edits.size(), targets.size());
    for (size_t i = 0; i < targets.size() && i < result.Edits.size(); ++i)
        EXPECT_EQ(result.Edits[i].ApplyTo(targets[i].Options, targets[i].Connection, settings),
                  InternetResult::Ok);
    // The targets came in by value, so the caller's originals remain available for comparison.
    return targets;
}

class PropertiesModelTest : public ::testing::Test {
  protected:
    // Gives each test its own settings, which ApplyTo and ApplyUrl need as an argument.
    test::TestStore store_;
};

// One target is limited to 3 attempts and the other is unlimited. No single value can be shown, so
// the box is mixed and the number is empty and disabled.
TEST_F(PropertiesModelTest, DisagreeingAttemptsShowMixedAndConfirmingKeepsBothValues) {
    std::vector<PropertyTarget> targets{HttpTarget(), HttpTarget()};
    targets[0].Options.MaxAttempts = 3;
    targets[1].Options.MaxAttempts = kUnlimited;
    DownloadPropertiesModel model(targets, EnglishLanguage(), false);

    EXPECT_EQ(model.Connection().LimitAttempts.State, TriState::Mixed);
    EXPECT_EQ(model.Connection().Attempts.Text, "");
    EXPECT_FALSE(model.AttemptsEnabled());
    const PropertiesApplyResult result = model.Apply();
    ASSERT_FALSE(result.Refusal);
    // Without the mark, ApplyTo leaves the field alone, which is how 3 and kUnlimited both survive
    // one shared sheet.
    EXPECT_FALSE(result.Edits[0].Has(OptionField::MaxAttempts));
    const auto after = Committed(targets, result, store_.Settings);
    EXPECT_EQ(after[0].Options.MaxAttempts, 3u);
    EXPECT_EQ(after[1].Options.MaxAttempts, kUnlimited);
    // Nothing else the user left alone changed either.
    EXPECT_EQ(after[0].Options, targets[0].Options);
    // Whole records are compared, so an unintended edit of any other field would show up here as
    // well.
    EXPECT_EQ(after[1].Connection, targets[1].Connection);
}

TEST_F(PropertiesModelTest, DisagreeingCookiesShowMixedAndConfirmingKeepsBothSettings) {
    std::vector<PropertyTarget> targets{HttpTarget(), HttpTarget()};
    targets[1].Connection.UseCookie = 0;
    DownloadPropertiesModel model(targets, EnglishLanguage(), false);
    EXPECT_EQ(model.Protocol().UseCookie.State, TriState::Mixed);
    EXPECT_EQ(model.Protocol().UseHttp11.State, TriState::Unchecked);

    // No box was touched, so the mixed state itself must not be written as 0 or 1.
    const auto after = Committed(targets, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Connection.UseCookie, 1u);
    EXPECT_EQ(after[1].Connection.UseCookie, 0u);

    // A click on the mixed box unchecks it; from then on it is written to both.
    model.Protocol().UseCookie.Click();
    EXPECT_EQ(model.Protocol().UseCookie.State, TriState::Unchecked);
    // Starts again from the original values 1 and 0. Both end as 0, so the click counts for the
    // whole selection.
    const auto cleared = Committed(targets, model.Apply(), store_.Settings);
    EXPECT_EQ(cleared[0].Connection.UseCookie, 0u);
    EXPECT_EQ(cleared[1].Connection.UseCookie, 0u);
}

TEST_F(PropertiesModelTest, NumberBoxesRefuseValuesBelowTheirMinimum) {
    using namespace connection_page;
    const struct {
        const char* Name;
        // A pointer to member names the box, so one loop can type into different boxes of the
        // page.
        TextBox ConnectionPageState::*Box;
        const char* Typed;
        int Control;
        const char* Message;
    } cases[] = {
        {"pause 0", &ConnectionPageState::PauseSeconds, "0", kPauseBox,
         "Please enter a number greater than 0 and not less than 1."},
        {"pause not a number", &ConnectionPageState::PauseSeconds, "5s", kPauseBox,
         "Please enter a number greater than 0 and not less than 1."},
        {"timeout 9", &ConnectionPageState::TimeoutSeconds, "9", kTimeoutBox,
         "Please enter a number greater than 0 and not less than 10."},
        {"sections 0", &ConnectionPageState::MaxSections, "0", kMaxSectionsBox,
         "Please enter a number greater than 0 and not less than 1."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        // A new model for each case keeps the bad text of one case from causing the refusal of the
        // next.
        DownloadPropertiesModel model({HttpTarget()}, EnglishLanguage(), false);
        (model.Connection().*c.Box).Text = c.Typed;
        const PropertiesApplyResult result = model.Apply();
        ASSERT_TRUE(result.Refusal);
        EXPECT_EQ(result.Refusal->Page, PropertyPage::Connection);
        EXPECT_EQ(result.Refusal->ControlId, c.Control);
        EXPECT_EQ(result.Refusal->Message, c.Message);
        EXPECT_EQ(result.Refusal->TitleString, 123);
        // A refusal is all or nothing: no edits come back, not even for the boxes that were valid.
        EXPECT_TRUE(result.Edits.empty());
    }
}

TEST_F(PropertiesModelTest, AttemptsAreWrittenOnlyWhileTheirBoxIsChecked) {
    DownloadPropertiesModel model({HttpTarget()}, EnglishLanguage(), false);
    EXPECT_EQ(model.Connection().LimitAttempts.State, TriState::Unchecked);
    EXPECT_EQ(model.Connection().Attempts.Text, "1"); // unlimited shows 1
    model.Connection().LimitAttempts.Click();
    model.Connection().Attempts.Text = "0";
    // With the box checked, the number counts and has to be at least 1.
    ASSERT_TRUE(model.Apply().Refusal);
    model.Connection().Attempts.Text = "4";
    auto after = Committed({HttpTarget()}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.MaxAttempts, 4u);
    // The text still says 4, but the number is ignored once the box is unchecked.
    model.Connection().LimitAttempts.Click();
    after = Committed({HttpTarget()}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.MaxAttempts, kUnlimited);
}

TEST_F(PropertiesModelTest, SizeFormsMultiplyByTheirUnitAndShowTheLargestFittingUnit) {
    // The second member is the unit: 0 for bytes, 1 for 1024 and 2 for 1024 * 1024. 102400 / 1024
    // is exactly 100, while 9999 stays in bytes.
    EXPECT_EQ(ShowSizeForm(102400), (SizeForm{"100", 1}));
    EXPECT_EQ(ShowSizeForm(9999), (SizeForm{"9999", 0}));
    // 20000 / 1024 is 19.53, shown with one decimal. 0xFFFFFFFE is 2 bytes short of 4096 Mb and
    // rounds up to it, so shown forms can be inexact in both directions.
    EXPECT_EQ(ShowSizeForm(20000), (SizeForm{"19.5", 1}));
    EXPECT_EQ(ShowSizeForm(0xFFFFFFFEu), (SizeForm{"4096", 2}));

    PropertyTarget target = HttpTarget();
    target.Options.SectionMinSize = 20000;
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    EXPECT_EQ(model.Connection().MinSize.Text, "19.5");
    EXPECT_EQ(model.Connection().MinSizeUnit.Index, 1);
    // Left alone, a rounded form is not written back (19.5 Kb would be 19968 bytes).
    EXPECT_FALSE(model.Apply().Edits[0].Has(OptionField::SectionMinSize));

    // The unit is still 1 from loading, so this means 100 * 1024 = 102400 bytes.
    model.Connection().MinSize.Text = "100";
    auto after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.SectionMinSize, 102400u);
    // Fractions are accepted: 1.5 * 1048576 is 1572864 bytes.
    model.Connection().MinSize.Text = "1.5";
    model.Connection().MinSizeUnit.Index = 2;
    after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.SectionMinSize, 1572864u);
    // 5000 Mb does not fit the 32-bit field.
    model.Connection().MinSize.Text = "5000";
    // 5000 * 1048576 is 5242880000, above the 32-bit maximum of 4294967295. It is refused rather
    // than cut to its low bits.
    const PropertiesApplyResult tooLarge = model.Apply();
    ASSERT_TRUE(tooLarge.Refusal);
    EXPECT_EQ(tooLarge.Refusal->ControlId, connection_page::kMinSizeBox);
}

TEST_F(PropertiesModelTest, ASpeedLimitWithoutAUnitIsRefused) {
    DownloadPropertiesModel model({HttpTarget()}, EnglishLanguage(), false);
    EXPECT_EQ(model.Connection().LimitTraffic.State, TriState::Unchecked);
    EXPECT_FALSE(model.TrafficValueEnabled());
    model.Connection().LimitTraffic.Click();
    EXPECT_TRUE(model.TrafficValueEnabled());
    // The number is valid, but an unlimited target has no unit to preselect, so the refusal points
    // at the unit list and not at the number.
    model.Connection().TrafficLimit.Text = "20";
    PropertiesApplyResult result = model.Apply();
    ASSERT_TRUE(result.Refusal);
    EXPECT_EQ(result.Refusal->ControlId, connection_page::kLimitUnit);
    EXPECT_EQ(result.Refusal->Message, "Please choose a unit.");

    // Unit 1 multiplies by 1024, so 20 is stored as 20480. The same model can be applied again
    // after a refusal.
    model.Connection().TrafficUnit.Index = 1;
    auto after = Committed({HttpTarget()}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.TrafficRestriction, 20480u);

    // "Ignore all restrictions" disables the limit's controls.
    model.Connection().IgnoreRestrictions.Click();
    // The limit box is still checked from before. It is the restriction box that now overrides it
    // and disables both controls.
    EXPECT_FALSE(model.LimitTrafficEnabled());
    EXPECT_FALSE(model.TrafficValueEnabled());
}

TEST_F(PropertiesModelTest, AgentsAreShownByNameAndATypedAgentIsStoredAsTyped) {
    PropertyTarget target = HttpTarget();
    // The sheet recognizes this string and shows a product name whose words do not occur in it.
    target.Connection.Agent = "mozilla/4.05 [EN] (win95; i)";
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    EXPECT_EQ(model.Protocol().Agent.Text, "Netscape Communicator 4.0");

    // The first two are display names and are replaced by the agent string behind them. The other
    // two match no name and are stored letter for letter.
    const struct {
        const char* Typed;
        const char* Stored;
    } cases[] = {
        {"Opera 3.6", "Mozilla/4.0 (Windows 95;US) Opera 3.60  [en]"},
        {"Torvik 1.2 beta", "Torvik/95"},
        {"Wget/1.21", "Wget/1.21"},
        {"opera 3.6", "opera 3.6"}, // names are matched exactly
    };
    // One model serves all cases, but every commit starts from the same target, so no stored agent
    // carries over.
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        model.Protocol().Agent.Text = c.Typed;
        const auto after = Committed({target}, model.Apply(), store_.Settings);
        EXPECT_EQ(after[0].Connection.Agent, c.Stored);
    }
}

// An emptied box has to count as an edit. If it were taken for untouched, the old referer would
// stay.
TEST_F(PropertiesModelTest, ClearingTheRefererStoresAnEmptyReferer) {
    PropertyTarget target = HttpTarget();
    target.Connection.Referer = "http://example.org/page";
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    model.Protocol().Referer.Text = "";
    const auto after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Connection.Referer, "");
}

// Three downloads of two protocols share one sheet. The proxy page keeps one entry per protocol,
// not per download, and each entry goes back to the downloads of its protocol.
TEST_F(PropertiesModelTest, AProxyTypedForHttpLandsInTheHttpDownloadsOnly) {
    std::vector<PropertyTarget> targets{HttpTarget(), FtpTarget(), HttpTarget("other.org")};
    targets[1].Connection.ProxyName = "ftpproxy:21";
    DownloadPropertiesModel model(targets, EnglishLanguage(), false);
    ProxyPageState& page = model.Proxy();
    ASSERT_EQ(page.Entries.size(), 2u); // HTTP and FTP, in that order
    EXPECT_EQ(page.Entries[0].Protocol, static_cast<uint32_t>(Protocol::Http));
    EXPECT_EQ(page.Entries[1].Protocol, static_cast<uint32_t>(Protocol::Ftp));
    EXPECT_EQ(page.AccessType.Index, 0); // "From the system"
    EXPECT_FALSE(model.ProxyFieldsEnabled());

    page.AccessType.Index = 1; // "Specify manually"
    EXPECT_TRUE(model.ProxyFieldsEnabled());
    page.Address.Text = "host:3128";
    // Stands for the focus leaving the address box, which moves a port typed after the colon into
    // the port box.
    model.ProxyAddressLeft();
    EXPECT_EQ(page.Address.Text, "host");
    EXPECT_EQ(page.Port.Text, "3128");

    // The FTP entry still shows its own proxy; the HTTP fields are kept meanwhile.
    ASSERT_FALSE(model.SelectProxyProtocol(1));
    EXPECT_EQ(page.Address.Text, "ftpproxy");
    EXPECT_EQ(page.Port.Text, "21");
    ASSERT_FALSE(model.SelectProxyProtocol(0));
    EXPECT_EQ(page.Address.Text, "host");
    EXPECT_EQ(page.Port.Text, "3128");

    const auto after = Committed(targets, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Connection.ProxyName, "host:3128");
    EXPECT_EQ(after[2].Connection.ProxyName, "host:3128");
    EXPECT_EQ(after[1].Connection.ProxyName, "ftpproxy:21");
    // The access type belongs to the whole page, so the FTP download gets it too, although its
    // proxy was not edited.
    for (const PropertyTarget& target : after)
        EXPECT_EQ(target.Connection.InternetAccessType, 2u);
}

// A protocol switch has to refuse incomplete fields, since afterwards they would be out of the
// user's sight.
TEST_F(PropertiesModelTest, ProxyFieldsAreCheckedWhenTheProtocolChanges) {
    const struct {
        const char* Address;
        const char* Port;
        int Control;
        const char* Message;
    } cases[] = {
        {"", "8080", proxy_page::kAddressBox, "Please enter the address of the proxy."},
        {"proxy", "", proxy_page::kPortBox, "Please enter the port of the proxy as a number."},
        {"proxy", "80a", proxy_page::kPortBox, "Please enter the port of the proxy as a number."},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Address + std::string("|") + c.Port);
        // Both protocols are needed, because with one entry there would be no position 1 to switch
        // to.
        DownloadPropertiesModel model({HttpTarget(), FtpTarget()}, EnglishLanguage(), false);
        model.Proxy().AccessType.Index = 1;
        model.Proxy().Address.Text = c.Address;
        model.Proxy().Port.Text = c.Port;
        const auto refusal = model.SelectProxyProtocol(1);
        ASSERT_TRUE(refusal);
        EXPECT_EQ(refusal->ControlId, c.Control);
        EXPECT_EQ(refusal->Message, c.Message);
        EXPECT_EQ(model.Proxy().Current, 0); // the old protocol stays selected
    }
}

TEST_F(PropertiesModelTest, SocksProxiesAreTakenWithinTheirLoginLimits) {
    // One byte above the 255 that a SOCKS login allows.
    const std::string longName(256, 'u');
    // The long name appears twice, accepted for an HTTP proxy and refused for a SOCKS one, so the
    // limit is shown to depend on the scheme.
    const struct {
        const char* Address;
        const char* Port;
        bool Login;
        std::string User;
        int Control; // 0: accepted
        const char* Message;
    } cases[] = {
        {"socks5h://tor.lan", "9050", true, "suser", 0, ""},
        {"socks5://tor.lan", "1080", false, "", 0, ""},
        {"http://web.lan", "3128", true, longName, 0, ""}, // HTTP logins have no such limit
        {"socks4://tor.lan", "1080", false, "", proxy_page::kAddressBox,
         "Only HTTP and SOCKS 5 proxies can be used: give the address as host, http://host, "
         "socks5://host or socks5h://host."},
        {"socks5h://tor.lan", "9050", true, longName, proxy_page::kUserBox,
         "A SOCKS proxy takes a user name of 1 to 255 bytes and a password of at most 255 bytes."},
    };
    for (const auto& c : cases) {
        // Cut to 8 characters, so that the 256-byte name does not fill the failure output.
        SCOPED_TRACE(c.Address + std::string("|") + c.User.substr(0, 8));
        std::vector<PropertyTarget> targets{HttpTarget()};
        DownloadPropertiesModel model(targets, EnglishLanguage(), false);
        ProxyPageState& page = model.Proxy();
        page.AccessType.Index = 1;
        page.Address.Text = c.Address;
        page.Port.Text = c.Port;
        // Cases without a login have an empty user name, so the check at the end also proves that
        // none is stored for them.
        if (c.Login) {
            page.NeedLogin.State = TriState::Checked;
            page.UserName.Text = c.User;
            page.Password.Text = "pw";
        }
        const PropertiesApplyResult result = model.Apply();
        if (c.Control != 0) {
            ASSERT_TRUE(result.Refusal);
            EXPECT_EQ(result.Refusal->ControlId, c.Control);
            EXPECT_EQ(result.Refusal->Message, c.Message);
            // A refused case has no edits to commit.
            continue;
        }
        // The message is read only when the assertion fails, which is exactly when a refusal
        // exists to read it from.
        ASSERT_FALSE(result.Refusal) << result.Refusal->Message;
        const auto after = Committed(targets, result, store_.Settings);
        EXPECT_EQ(after[0].Connection.ProxyName, c.Address + std::string(":") + c.Port);
        EXPECT_EQ(after[0].Connection.ProxyUserName, c.User);
    }
}

TEST_F(PropertiesModelTest, SplittingAProxyLeavesSchemeColonsAlone) {
    const struct {
        const char* Proxy;
        const char* Address;
        const char* Port;
    } cases[] = {
        {"host:3128", "host", "3128"},          {"http://host:8080", "http://host", "8080"},
        {"http://host", "http://host", ""},     {"socks5h://host:1080", "socks5h://host", "1080"},
        {"socks5://host", "socks5://host", ""}, {"host", "host", ""},
        {"c:\\proxy", "c:\\proxy", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Proxy);
        const ProxyAddress split = SplitProxy(c.Proxy);
        EXPECT_EQ(split.Address, c.Address);
        EXPECT_EQ(split.Port, c.Port);
    }
}

// Going back to the system proxy has to wipe the manual one with its login, not just change the
// access type.
TEST_F(PropertiesModelTest, SystemProxyClearsEveryNamedProxy) {
    PropertyTarget target = HttpTarget();
    target.Connection.InternetAccessType = 2;
    target.Connection.ProxyName = "p:1";
    target.Connection.ProxyUserName = "u";
    target.Connection.ProxyPassword = "pw";
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    EXPECT_EQ(model.Proxy().AccessType.Index, 1);
    // The box follows from the stored user name.
    EXPECT_EQ(model.Proxy().NeedLogin.State, TriState::Checked);
    model.Proxy().AccessType.Index = 0;
    const auto after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Connection.InternetAccessType, 1u);
    EXPECT_EQ(after[0].Connection.ProxyName, "");
    EXPECT_EQ(after[0].Connection.ProxyUserName, "");
    EXPECT_EQ(after[0].Connection.ProxyPassword, "");
}

// Saved sections or an active worker lock the extension, and a single such download is enough to
// lock it for the whole selection.
TEST_F(PropertiesModelTest, TheTemporaryExtensionIsLockedOnceADownloadStarted) {
    PropertyTarget fresh = HttpTarget();
    PropertyTarget started = HttpTarget();
    started.HasSections = true;
    PropertyTarget running = HttpTarget();
    running.WorkerActive = true;

    EXPECT_TRUE(DownloadPropertiesModel({fresh, fresh}, EnglishLanguage(), false).AddExtEnabled());
    EXPECT_FALSE(
        DownloadPropertiesModel({fresh, started}, EnglishLanguage(), false).AddExtEnabled());
    EXPECT_FALSE(DownloadPropertiesModel({running}, EnglishLanguage(), false).AddExtEnabled());

    DownloadPropertiesModel model({fresh, started}, EnglishLanguage(), false);
    // The box is disabled here, so its changed state must not be written, not even to the fresh
    // download in the selection.
    model.Misc().UseAddExt.Click();
    const auto after = Committed({fresh, started}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.AddExt, "!!!");
    EXPECT_EQ(after[1].Options.AddExt, "!!!");
}

// The same empty text is first refused and then accepted. The difference is the box, which a
// target with an extension starts out checked.
TEST_F(PropertiesModelTest, AnEmptyTemporaryExtensionIsRefusedOnlyWhileItsBoxIsChecked) {
    PropertyTarget target = HttpTarget();
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    model.Misc().AddExt.Text = "";
    const PropertiesApplyResult refused = model.Apply();
    ASSERT_TRUE(refused.Refusal);
    EXPECT_EQ(refused.Refusal->ControlId, misc_page::kAddExtBox);
    EXPECT_EQ(refused.Refusal->Message, "Please enter the extension.");
    model.Misc().UseAddExt.Click();
    const auto after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.AddExt, "");
}

// The boxes are the reverse of the stored numbers: checked is 0 and unchecked is 1. Clicking both
// swaps 0 and 1 into 1 and 0.
TEST_F(PropertiesModelTest, StopOnErrorBoxesStoreZeroWhenChecked) {
    PropertyTarget target = HttpTarget();
    target.Options.OnNotFound = 0;
    target.Options.OnAccDenied = 1;
    DownloadPropertiesModel model({target}, EnglishLanguage(), false);
    EXPECT_EQ(model.Misc().StopOnNotFound.State, TriState::Checked);
    EXPECT_EQ(model.Misc().StopOnAccessDenied.State, TriState::Unchecked);
    model.Misc().StopOnNotFound.Click();
    model.Misc().StopOnAccessDenied.Click();
    // The list position is stored as it is, here replacing the target's 2 by 0.
    model.Misc().OnAlreadyExist.Index = 0;
    const auto after = Committed({target}, model.Apply(), store_.Settings);
    EXPECT_EQ(after[0].Options.OnNotFound, 1u);
    EXPECT_EQ(after[0].Options.OnAccDenied, 0u);
    EXPECT_EQ(after[0].Options.OnAlreadyExist, 0u);
}

// One download has a login and the other has none, so the box is mixed, its fields are disabled
// and the login is left out of the edits.
TEST_F(PropertiesModelTest, UncheckingTheLoginClearsItAndAMixedLoginStays) {
    std::vector<PropertyTarget> targets{HttpTarget(), HttpTarget()};
    targets[0].Connection.UserName = "ann";
    targets[0].Connection.UserPassword = "secret";
    DownloadPropertiesModel mixed(targets, EnglishLanguage(), false);
    EXPECT_EQ(mixed.Authorization().Login.State, TriState::Mixed);
    EXPECT_FALSE(mixed.LoginFieldsEnabled());
    EXPECT_EQ(Committed(targets, mixed.Apply(), store_.Settings)[0].Connection.UserName, "ann");

    DownloadPropertiesModel single({targets[0]}, EnglishLanguage(), false);
    EXPECT_EQ(single.Authorization().Login.State, TriState::Checked);
    EXPECT_EQ(single.Authorization().UserName.Text, "ann");
    // Unchecking is a real edit and clears the password together with the name.
    single.Authorization().Login.Click();
    const auto cleared = Committed({targets[0]}, single.Apply(), store_.Settings);
    EXPECT_EQ(cleared[0].Connection.UserName, "");
    EXPECT_EQ(cleared[0].Connection.UserPassword, "");
}

// ---- General page ------------------------------------------------------------------------

TEST_F(PropertiesModelTest, TheGeneralPageShowsTheUrlWithoutItsLogin) {
    PropertyTarget target = HttpTarget();
    target.Connection.UserName = "ann";
    target.Connection.UserPassword = "secret";
    target.Group = "Other";
    target.Comment = "note";
    target.Priority = 3;
    // This model is given the group names the page offers, and the group's index below is a
    // position in that list.
    DownloadPropertiesModel model({target}, EnglishLanguage(), true,
                                  {"Video", "Music", "Software", "Other"});
    const GeneralPageState& page = model.General();
    EXPECT_TRUE(page.Single);
    // Put together from protocol, host and path. The standard port 80 is left out, and so are
    // "ann" and "secret".
    EXPECT_EQ(page.Url.Text, "http://example.org/a.zip");
    EXPECT_EQ(page.FileName.Text, "/home/u/Downloads/a.zip");
    ASSERT_EQ(page.GroupNames.size(), 4u);
    EXPECT_EQ(page.GroupNames[3], "Other"); // language string 106 in English
    EXPECT_EQ(page.Group.Index, 3);
    EXPECT_EQ(page.Comment.Text, "note");
    EXPECT_EQ(page.PriorityPosition, 3);
    EXPECT_TRUE(page.PriorityLabelShown);
}

// With several downloads selected, disagreeing values need a neutral display: no label for the
// priority and no selected group.
TEST_F(PropertiesModelTest, DisagreeingPrioritiesAreWrittenOnlyAfterTheSliderMoved) {
    std::vector<PropertyTarget> targets{HttpTarget(), HttpTarget()};
    targets[0].Priority = 1;
    targets[1].Priority = 4;
    targets[0].Group = "Video";
    targets[1].Group = "Music";
    DownloadPropertiesModel model(targets, EnglishLanguage(), true, {"Video", "Music", "Other"});
    EXPECT_FALSE(model.General().Single);
    EXPECT_FALSE(model.General().PriorityLabelShown);
    // The slider has to stand somewhere, but 2 is neither download's priority, so the position
    // alone must not count as an edit.
    EXPECT_EQ(model.General().PriorityPosition, 2);
    EXPECT_EQ(model.General().Group.Index, -1);
    PropertiesApplyResult result = model.Apply();
    // Priority, group and comment are optional in the edits, and an empty one means "leave as it
    // is".
    EXPECT_FALSE(result.Edits[0].Priority);
    EXPECT_FALSE(result.Edits[0].Group);
    EXPECT_FALSE(result.Edits[0].Comment);

    // Once moved, the position is written to both downloads, including the second one, which
    // already had 4.
    model.General().MovePriority(4);
    model.General().Group.Index = 2;
    result = model.Apply();
    EXPECT_EQ(result.Edits[0].Priority, 4);
    EXPECT_EQ(result.Edits[1].Priority, 4);
    EXPECT_EQ(result.Edits[1].Group, "Other");
}

TEST_F(PropertiesModelTest, AUrlChangeIsCheckedAndRefusedForAStartedDownload) {
    PropertyTarget fresh = HttpTarget();
    DownloadPropertiesModel model({fresh}, EnglishLanguage(), true, {"Other"});
    // The trailing slash leaves no file name to download.
    model.General().Url.Text = "http://example.org/folder/";
    PropertiesApplyResult result = model.Apply();
    ASSERT_TRUE(result.Refusal);
    EXPECT_EQ(result.Refusal->ControlId, general_page::kUrlBox);
    EXPECT_EQ(result.Refusal->Message, "The URL is not correct or does not name a file.");

    model.General().Url.Text = "ftp://mirror.example.org/pub/b.zip";
    result = model.Apply();
    ASSERT_FALSE(result.Refusal);
    EXPECT_EQ(result.Edits[0].NewUrl, "ftp://mirror.example.org/pub/b.zip");

    // For a started download the sheet is still accepted. The address change is dropped and
    // explained in a report, while the other edits of the same sheet go through.
    PropertyTarget started = HttpTarget();
    started.HasSections = true;
    DownloadPropertiesModel startedModel({started}, EnglishLanguage(), true, {"Other"});
    startedModel.General().Url.Text = "http://example.org/b.zip";
    startedModel.General().Comment.Text = "still applied";
    result = startedModel.Apply();
    ASSERT_FALSE(result.Refusal);
    EXPECT_FALSE(result.Edits[0].NewUrl);
    EXPECT_EQ(result.Edits[0].Comment, "still applied");
    ASSERT_EQ(result.Reports.size(), 1u);
    EXPECT_EQ(result.Reports[0],
              "The address of a download that has already started cannot be changed.");
}

// A relative name is taken from the folder of the current file, and an absolute path replaces it.
TEST_F(PropertiesModelTest, ATypedFileNameWithoutAFolderStaysInTheDownloadsFolder) {
    const struct {
        const char* Typed;
        bool Partial;
        const char* Path;
    } cases[] = {
        {"b.zip", false, "/home/u/Downloads/b.zip"},
        {"sub/b.zip", false, "/home/u/Downloads/sub/b.zip"},
        {"/srv/b.zip", false, "/srv/b.zip"},
        {"/srv/", false, "/srv/"},         // a folder: the name comes from the URL
        {"/srv/", true, "/srv/a.zip.!!!"}, // a partial file keeps its name
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Typed);
        // The current name carries the extension. "/srv/" becomes "/srv/a.zip.!!!" for a partial
        // file, because its own name is added to the typed folder.
        EXPECT_EQ(ResolveTypedFileName(c.Typed, "/home/u/Downloads/a.zip.!!!", c.Partial), c.Path);
    }
    PropertyTarget target = HttpTarget();
    DownloadPropertiesModel model({target}, EnglishLanguage(), true, {"Other"});
    model.General().FileName.Text = "renamed.zip";
    const PropertiesApplyResult result = model.Apply();
    ASSERT_TRUE(result.Edits[0].Has(OptionField::FileName));
    EXPECT_EQ(result.Edits[0].Options.FileName, "/home/u/Downloads/renamed.zip");
    // The target has no sections, so there is no partial file to move and the new name is merely
    // recorded.
    EXPECT_FALSE(result.Edits[0].MovesPartialFile);
}

// The extension is hidden from the user and put back after a rename, but only where the program
// itself added it.
TEST_F(PropertiesModelTest, TheSheetShowsTheFinalNameAndARenamedPartialFileKeepsItsExtension) {
    // Partial or Own decides this, not the spelling: "x.!!!" with neither set is shown whole, and
    // "y.!!!" is stored without a second extension.
    const struct {
        const char* Name;
        const char* Stored;
        bool Partial;
        bool Own; // the program gave the name its extension
        const char* Shown;
        const char* Typed;
        const char* Result;
    } cases[] = {
        {"a partial file", "/home/u/Downloads/a.zip.!!!", true, false, "/home/u/Downloads/a.zip",
         "b.zip", "/home/u/Downloads/b.zip.!!!"},
        {"a name recorded before any section was saved", "/home/u/Downloads/a.zip.!!!", false, true,
         "/home/u/Downloads/a.zip", "/srv/b.zip", "/srv/b.zip.!!!"},
        {"a download that never started", "/home/u/Downloads/a.zip", false, false,
         "/home/u/Downloads/a.zip", "b.zip", "/home/u/Downloads/b.zip"},
        {"a name the user gave that ends like the extension", "/home/u/Downloads/x.!!!", false,
         false, "/home/u/Downloads/x.!!!", "y.!!!", "/home/u/Downloads/y.!!!"},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        PropertyTarget target = HttpTarget();
        target.Options.FileName = c.Stored;
        target.HasSections = c.Partial;
        target.OwnTemporaryName = c.Own;
        DownloadPropertiesModel model({target}, EnglishLanguage(), true, {"Other"});
        EXPECT_EQ(model.General().FileName.Text, c.Shown);
        // Left as shown, the name is no edit.
        EXPECT_FALSE(model.Apply().Edits[0].Has(OptionField::FileName));
        // A second model, so that the rename starts from a sheet nobody has touched.
        DownloadPropertiesModel renaming({target}, EnglishLanguage(), true, {"Other"});
        renaming.General().FileName.Text = c.Typed;
        const PropertiesApplyResult result = renaming.Apply();
        ASSERT_TRUE(result.Edits[0].Has(OptionField::FileName));
        EXPECT_EQ(result.Edits[0].Options.FileName, c.Result);
    }
}

// The settings get values that differ from the download's own, so each result shows which of the
// two it was taken from.
TEST_F(PropertiesModelTest, ChangingTheUrlKeepsTheDownloadsOwnSettings) {
    store_.Settings.SetFtpProxyName("ftpproxy:2121");
    store_.Settings.SetAgent("FromTheSettings/1");
    PropertyTarget target = HttpTarget();
    target.Connection.UserName = "ann";
    target.Connection.UserPassword = "secret";
    target.Connection.Agent = "Own/2";
    target.Connection.ProxyName = "httpproxy:3128";

    // Every case works on its own copy, so the original stays as the reference.
    ConnectionParams same = target.Connection;
    ASSERT_EQ(
        ApplyUrl(same, "http://example.org:8080/b.zip?x=1", store_.Settings, UrlChange::Edited),
        InternetResult::Ok);
    EXPECT_EQ(same.Port, 8080u);
    EXPECT_EQ(same.Path, "/b.zip?x=1");
    EXPECT_EQ(same.ProxyName, "httpproxy:3128"); // same protocol: own proxy stays
    EXPECT_EQ(same.UserName, "ann");             // no login in the URL: own login stays
    EXPECT_EQ(same.Agent, "Own/2");

    ConnectionParams ftp = target.Connection;
    ASSERT_EQ(ApplyUrl(ftp, "ftp://bob:pw@mirror.example.org/pub/b.zip", store_.Settings,
                       UrlChange::Edited),
              InternetResult::Ok);
    EXPECT_EQ(ftp.Protocol, static_cast<uint32_t>(Protocol::Ftp));
    EXPECT_EQ(ftp.HostName, "mirror.example.org");
    EXPECT_EQ(ftp.Port, 21u);
    // A change of protocol makes the old HTTP proxy useless, so the FTP proxy comes from the
    // settings. The agent keeps the download's own value, and the login comes from the URL.
    EXPECT_EQ(ftp.ProxyName, "ftpproxy:2121");
    EXPECT_EQ(ftp.UserName, "bob");
    EXPECT_EQ(ftp.UserPassword, "pw");
    EXPECT_EQ(ftp.Agent, "Own/2");
    EXPECT_EQ(ftp.UseCookie, target.Connection.UseCookie);

    ConnectionParams refused = target.Connection;
    EXPECT_EQ(ApplyUrl(refused, "http://example.org/dir/", store_.Settings, UrlChange::Edited),
              InternetResult::BadUrl);
    // The URL is refused before anything is changed, so a failed call leaves no half-written
    // parameters.
    EXPECT_EQ(refused, target.Connection);
}

// ---- Writing into live downloads ---------------------------------------------------------

class CommitEditsTest : public ::testing::Test {
  protected:
    // Builds a download with the given file name. With sections it counts as started, which is
    // what the handling of its partial file depends on.
    std::unique_ptr<Download> MakeDownload(const std::string& fileName, bool withSections) {
        auto download = std::make_unique<Download>(context_);
        EXPECT_EQ(download->SetUrl("http://127.0.0.1:9/a.zip"), InternetResult::Ok);
        // The options are read, changed and set as a whole, so the remaining fields keep what
        // SetUrl and the settings gave them.
        DownloadOptions options = download->GetOptions();
        options.FileName = fileName;
        download->SetOptions(options);
        if (withSections) {
            SectionRecord record;
            // Half done: 500 of 1000, and stopped.
            record.Start = 0;
            record.End = 1000;
            record.Position = 500;
            record.State = SectionState::Stopped;
            EXPECT_TRUE(download->LoadSections(EncodeSectionTable({record})));
        }
        return download;
    }

    static void WriteFile(const std::string& path, const std::string& text) {
        std::ofstream(path) << text;
    }
    static std::string ReadFile(const std::string& path) {
        // A missing file reads as an empty string, so the tests compare with non-empty text.
        std::ifstream in(path);
        return std::string(std::istreambuf_iterator<char>(in), {});
    }

    // Must be declared before context_, which stores a pointer to its settings. Being destroyed
    // last, it outlives the context.
    test::TestStore store_;
    DownloadContext context_{&store_.Settings, &EnglishLanguage(), nullptr, {}};
};

TEST_F(CommitEditsTest, RenamingAStartedDownloadMovesItsPartialFileButNeverOverAnother) {
    const std::string partial = store_.Folder / "a.zip.!!!";
    const std::string target = store_.Folder / "b.zip.!!!";
    WriteFile(partial, "partial");
    auto download = MakeDownload(partial, true);
    ASSERT_EQ(download->GetDownloader().SectionCount(), 1u);

    // The edits are filled in by hand, as Apply would return them. A value alone does nothing
    // until its field is marked.
    TargetEdits edits;
    edits.Options.FileName = target;
    edits.Mark(OptionField::FileName);
    edits.MovesPartialFile = true;

    // The new name is taken on the first attempt, so the move has to fail without replacing that
    // file.
    WriteFile(target, "someone else's file");
    std::vector<std::string> reports =
        CommitEdits(*download, edits, store_.Settings, EnglishLanguage());
    ASSERT_EQ(reports.size(), 1u);
    // rfind from position 0 checks for a prefix. The error text after it comes from the system and
    // is not compared.
    EXPECT_EQ(reports[0].rfind("The partial file cannot be moved to the new name.\n\nError: ", 0),
              0u)
        << reports[0];
    // The option must keep the old path too, or the download would lose track of the partial file
    // that is still there.
    EXPECT_EQ(download->GetOptions().FileName, partial);
    EXPECT_EQ(ReadFile(target), "someone else's file");
    EXPECT_EQ(ReadFile(partial), "partial");

    // With the obstacle gone, the same edits succeed, so the failed attempt has left them and the
    // download usable.
    ASSERT_EQ(::unlink(target.c_str()), 0);
    reports = CommitEdits(*download, edits, store_.Settings, EnglishLanguage());
    EXPECT_TRUE(reports.empty());
    EXPECT_EQ(download->GetOptions().FileName, target);
    EXPECT_EQ(ReadFile(target), "partial");
}

TEST_F(CommitEditsTest, OnlyEditedFieldsReachTheDownload) {
    auto download = MakeDownload(store_.Folder / "a.zip", false);
    DownloadOptions before = download->GetOptions();
    // Something the download changed after the sheet opened.
    before.OnAlreadyExist = 4;
    // Stands for a change made while the sheet was open, which a commit of whole records would
    // undo.
    download->SetOptions(before);

    // The edits hold no 4 for OnAlreadyExist, and that field is not marked, so copying the whole
    // record would be noticed.
    TargetEdits edits;
    edits.Options.MaxSections = 3;
    edits.Mark(OptionField::MaxSections);
    edits.Connection.Agent = "Typed/1";
    edits.Mark(ConnectionField::Agent);
    EXPECT_TRUE(CommitEdits(*download, edits, store_.Settings, EnglishLanguage()).empty());

    DownloadOptions expected = before;
    expected.MaxSections = 3;
    // Compares the complete options: 3 sections from the edit, 4 from the later change and
    // everything else as before.
    EXPECT_EQ(download->GetOptions(), expected);
    EXPECT_EQ(download->GetConnectionParams().Agent, "Typed/1");
    // The connection edits leave the host name empty and unmarked, so the download must keep its
    // own.
    EXPECT_EQ(download->GetConnectionParams().HostName, "127.0.0.1");
}

} // namespace
} // namespace torvik
