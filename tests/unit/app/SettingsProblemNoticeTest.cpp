/*
 * Plays sequences of settings reports into a SettingsProblemNotice and checks which problems it
 * hands back, then checks the message texts made from such problems. The builders make the reports
 * and the expected problems. Each table row runs against a fresh notice, so what the notice
 * remembers carries over between steps but not between rows. The text checks run without a
 * language table for the English words and with the German one from the source tree.
 */
#include "app/SettingsProblemNotice.h"

#include "app/LanguageTable.h"

#include <gtest/gtest.h>
#include <string>
#include <vector>

namespace torvik {
namespace {

SettingsReport Failed(const std::string& problem) {
    SettingsReport report;
    report.WriteProblem = problem;
    return report;
}

// A write that succeeds can still carry a password problem, so Written and SecretProblem are set
// independently of each other.
SettingsReport Written(const std::string& secretProblem = {}) {
    SettingsReport report;
    report.Written = true;
    report.SecretProblem = secretProblem;
    return report;
}

SettingsProblem Write(const std::string& detail) {
    return {SettingsProblemKind::Write, detail};
}

SettingsProblem Secret(const std::string& detail) {
    return {SettingsProblemKind::Secret, detail};
}

struct Step {
    SettingsReport Report;
    std::vector<SettingsProblem> Told;
};

struct NoticeCase {
    const char* Name;
    std::vector<Step> Steps;
};

TEST(SettingsProblemNotice, TellsEachProblemOnceUntilAWriteSucceeds) {
    SettingsReport both = Failed("disk full");
    both.SecretProblem = "no keyring";
    SettingsReport secretOnly;
    secretOnly.SecretProblem = "no keyring";
    // In the third row "disk full" stays silent after "locked", so the notice has to remember
    // every problem told since the last good write, not just the latest.
    const NoticeCase cases[] = {
        {"the same write problem is told once",
         {{Failed("disk full"), {Write("disk full")}},
          {Failed("disk full"), {}},
          {Failed("disk full"), {}}}},
        {"a good write lets it be told again",
         {{Failed("disk full"), {Write("disk full")}},
          {Written(), {}},
          {Failed("disk full"), {Write("disk full")}}}},
        {"a different problem is told at once, a former one not again",
         {{Failed("disk full"), {Write("disk full")}},
          {Failed("locked"), {Write("locked")}},
          {Failed("disk full"), {}}}},
        {"a password problem is told beside a write problem",
         {{both, {Write("disk full"), Secret("no keyring")}}, {secretOnly, {}}, {both, {}}}},
        {"a good write that ran into a password problem tells it",
         {{secretOnly, {Secret("no keyring")}}, {Written("no keyring"), {Secret("no keyring")}}}},
        {"good writes alone say nothing", {{Written(), {}}, {Written(), {}}}},
    };
    for (const NoticeCase& c : cases) {
        SCOPED_TRACE(c.Name);
        SettingsProblemNotice notice;
        for (size_t i = 0; i < c.Steps.size(); ++i)
            EXPECT_EQ(notice.Take(c.Steps[i].Report), c.Steps[i].Told) << "step " << i;
    }
}

TEST(SettingsProblemNotice, TheMessageCarriesTheReasonAsItStands) {
    // The %s, %n and 100% in the detail would be altered or misread if the text were ever used as
    // a format string.
    const std::string text =
        SettingsProblemText(nullptr, Write("The settings file /x%s%n cannot be written (100%)."));
    EXPECT_EQ(text, "Torvik could not save your settings. The settings file /x%s%n cannot be "
                    "written (100%). Torvik tries again with the next change.");
    EXPECT_EQ(SettingsProblemText(nullptr, Secret("The keyring is locked.")),
              "A saved password could not be protected or read. The keyring is locked.");
    EXPECT_EQ(SettingsProblemTitle(nullptr), "Settings");
}

TEST(SettingsProblemNotice, TheShippedLanguagesWordTheMessage) {
    LanguageTable language;
    ASSERT_TRUE(language.Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
    const int german = language.FindByName("Deutsch");
    ASSERT_GE(german, 0);
    ASSERT_TRUE(language.Load(german));
    EXPECT_EQ(SettingsProblemTitle(&language), "Einstellungen");
    const std::string text = SettingsProblemText(&language, Write("Grund."));
    // rfind with start position 0 can only match at the beginning, so this is a prefix check; the
    // closing sentence is left open.
    EXPECT_EQ(text.rfind("Torvik konnte Ihre Einstellungen nicht speichern. Grund. ", 0), 0u)
        << text;
    EXPECT_NE(SettingsProblemText(&language, Secret("Grund.")).find("Kennwort"), std::string::npos);
}

} // namespace
} // namespace torvik
