// The site properties sheet's rules without a window.

#include "connectivity/SiteForm.h"

#include "support/TestSettingsStore.h"

#include <gtest/gtest.h>

namespace torvik::test {
namespace {

class SiteFormTest : public ::testing::Test {
  protected:
    SiteFormTest() {
        SiteRecord other;
        other.Name = "Mirror.Example.org";
        sites_.AddSite(other);
        SiteRecord own;
        own.Name = "ftp.example.com";
        sites_.AddSite(own);
    }
    TestStore store_;
    SiteManager sites_{store_.Folder / "sites.sav", *store_.Protector};
    SiteForm form_{{"Archives", "Programs", "Other"}, 99};
};

TEST_F(SiteFormTest, AFullFtpUrlStoresOnlyItsHostAndTakesTheLogin) {
    SiteFormValues values = form_.NewSite();
    EXPECT_EQ(values.GroupIndex, 2); // the catch-all group: "LastGrp" is out of range
    values.Name = "ftp://anna:s3cret@files.example.net:2121/pub/dir/file.zip";
    SiteRecord out;
    ASSERT_FALSE(form_.Apply(values, sites_, std::nullopt, SiteRecord{}, out).has_value());
    EXPECT_EQ(out.Name, "files.example.net");
    EXPECT_EQ(values.Name, "files.example.net");
    EXPECT_EQ(out.UserName, "anna");
    EXPECT_EQ(out.Password, "s3cret");
    EXPECT_EQ(out.MaxConnections, kNoLimit);
    EXPECT_FALSE(out.DefaultGroup.has_value());
}

TEST_F(SiteFormTest, RefusalsNameTheirStringAndField) {
    struct Case {
        const char* Label;
        std::function<void(SiteFormValues&)> Change;
        std::optional<std::string> Own;
        SiteField Field;
        int Message;
    };
    const std::vector<Case> cases = {
        {"empty name", [](SiteFormValues& v) { v.Name = "  "; }, std::nullopt, SiteField::Name,
         kSiteNameEmptyString},
        {"another site in other case", [](SiteFormValues& v) { v.Name = "mirror.EXAMPLE.org"; },
         std::string("ftp.example.com"), SiteField::Name, kSiteNameTakenString},
        {"another site with www.", [](SiteFormValues& v) { v.Name = "www.mirror.example.org"; },
         std::string("ftp.example.com"), SiteField::Name, kSiteNameTakenString},
        {"login without user", [](SiteFormValues& v) { v.Login = true; }, std::nullopt,
         SiteField::UserName, kSiteNoUserString},
        {"limit of 0",
         [](SiteFormValues& v) {
             v.Limit = true;
             v.MaxConnections = 0;
         },
         std::nullopt, SiteField::Limit, kSiteLimitZeroString},
        {"group box without group",
         [](SiteFormValues& v) {
             v.Group = true;
             v.GroupIndex = -1;
         },
         std::nullopt, SiteField::Group, kSiteNoGroupString},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Label);
        SiteFormValues values = form_.NewSite();
        values.Name = "new.example.com";
        c.Change(values);
        SiteRecord out;
        const std::optional<SiteFormRefusal> refusal =
            form_.Apply(values, sites_, c.Own, SiteRecord{}, out);
        ASSERT_TRUE(refusal.has_value());
        EXPECT_EQ(refusal->Field, c.Field);
        EXPECT_EQ(refusal->MessageString, c.Message);
    }
}

TEST_F(SiteFormTest, KeepingItsOwnNameInOtherCaseIsNoRename) {
    SiteRecord own = *sites_.FindSite("ftp.example.com");
    own.MaxConnections = 1;
    own.DefaultGroup = "Programs";
    SiteFormValues values = form_.FromRecord(own);
    EXPECT_TRUE(values.Limit);
    EXPECT_EQ(values.MaxConnections, 1);
    EXPECT_EQ(values.GroupIndex, 1);
    values.Name = "WWW.FTP.example.com";
    SiteRecord out;
    ASSERT_FALSE(form_.Apply(values, sites_, own.Name, own, out).has_value());
    EXPECT_EQ(out.Name, "WWW.FTP.example.com");
    EXPECT_EQ(out.MaxConnections, 1u);
    EXPECT_EQ(out.DefaultGroup, "Programs");
}

} // namespace
} // namespace torvik::test
