/*
 * Checks which caught texts are offered as downloads. Judge applies the rule alone and returns a
 * verdict, from the settings, the text and the state of the ALT key. CatchUrl runs the same rule
 * and, on Take, calls the function given to SetCreateDownload. It returns 0 only if that function
 * reports the download as added, and 1 when the URL is left to others, whether by verdict, by a
 * declined dialog or by an exception.
 */
#include "monitor/UrlMonitor.h"

#include "app/SettingsStore.h"

#include <gtest/gtest.h>
#include <stdexcept>
#include <vector>

namespace torvik {
namespace {

// IgnoreListed keeps its initial value here, under which the listed extensions are the ones left
// alone: html and jpg are ignored, zip is taken.
CatchSettings Defaults() {
    CatchSettings settings;
    settings.Extensions = std::string(kDefaultMonitorExtensions);
    return settings;
}

// Turns the meaning of the list around: with IgnoreListed off, only the listed extensions are
// taken.
CatchSettings OnlyZipAndRar() {
    CatchSettings settings;
    settings.IgnoreListed = false;
    settings.Extensions = "zip rar";
    return settings;
}

CatchSettings AltMustBeDown() {
    CatchSettings settings = Defaults();
    settings.AltMustBeDown = true;
    return settings;
}

TEST(UrlMonitor, JudgesCaughtTextsByTheCatchRule) {
    struct Case {
        const char* Name;
        CatchSettings Settings;
        const char* Text;
        bool AltDown;
        CatchVerdict Verdict;
    };
    const std::vector<Case> cases = {
        {"zip with defaults", Defaults(), "http://example.com/files/a.zip", false,
         CatchVerdict::Take},
        {"ftp zip", Defaults(), "ftp://example.com/pub/a.tar.gz", false, CatchVerdict::Take},
        {"listed html", Defaults(), "http://example.com/index.html", false, CatchVerdict::Ignored},
        {"listed php", Defaults(), "https://example.com/a/get.php", false, CatchVerdict::Ignored},
        {"listed GIF in capitals", Defaults(), "http://example.com/p.GIF", false,
         CatchVerdict::Ignored},
        {"listed jpg", Defaults(), "http://example.com/p.jpg", false, CatchVerdict::Ignored},
        {"only zip/rar: zip", OnlyZipAndRar(), "http://example.com/a.zip", false,
         CatchVerdict::Take},
        {"only zip/rar: RAR", OnlyZipAndRar(), "http://example.com/a.RAR", false,
         CatchVerdict::Take},
        {"only zip/rar: exe", OnlyZipAndRar(), "http://example.com/a.exe", false,
         CatchVerdict::Ignored},
        {"only zip/rar: zipx", OnlyZipAndRar(), "http://example.com/a.zipx", false,
         CatchVerdict::Ignored},
        {"query after the name", Defaults(), "http://example.com/a.zip?x=1", false,
         CatchVerdict::NotAtEnd},
        {"query on the name", Defaults(), "http://example.com/get?f=a.zip", false,
         CatchVerdict::NotAtEnd},
        {"fragment", Defaults(), "http://example.com/a.zip#part", false, CatchVerdict::NotAtEnd},
        {"trailing separator", Defaults(), "http://example.com/dir.zip/", false,
         CatchVerdict::NoFileName},
        {"no path", Defaults(), "http://example.com", false, CatchVerdict::NoFileName},
        {"no dot", Defaults(), "http://example.com/files/archive", false,
         CatchVerdict::NoExtension},
        {"trailing blank", Defaults(), "http://example.com/a.zip ", false, CatchVerdict::NotUrl},
        {"trailing line break", Defaults(), "http://example.com/a.zip\n", false,
         CatchVerdict::NotUrl},
        {"URL in a sentence", Defaults(), "get http://example.com/a.zip", false,
         CatchVerdict::NotUrl},
        {"path beginning with ?", Defaults(), "http://example.com?a.zip", false,
         CatchVerdict::NoFileName},
        {"escaped name", Defaults(), "http://example.com/a%20b.zip", false, CatchVerdict::Take},
        {"not a URL", Defaults(), "hello there.zip", false, CatchVerdict::NotUrl},
        {"two URLs", Defaults(), "http://a.example/x.zip http://b.example/y.zip", false,
         CatchVerdict::NotUrl},
        {"other scheme", Defaults(), "file:///tmp/a.zip", false, CatchVerdict::NotUrl},
        {"ALT held, not asked for", Defaults(), "http://example.com/a.zip", true,
         CatchVerdict::AltState},
        {"ALT asked for, held", AltMustBeDown(), "http://example.com/a.zip", true,
         CatchVerdict::Take},
        {"ALT asked for, up", AltMustBeDown(), "http://example.com/a.zip", false,
         CatchVerdict::AltState},
        {"ALT asked for, held, html", AltMustBeDown(), "http://example.com/a.htm", true,
         CatchVerdict::Ignored},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        // The monitor is built anew for each row, since the settings are passed to its
        // constructor.
        const UrlMonitor monitor(c.Settings);
        EXPECT_EQ(monitor.Judge(c.Text, c.AltDown), c.Verdict) << c.Text;
    }
}

TEST(UrlMonitor, EmptyWordsOfTheListMatchOnlyAnEmptyExtension) {
    struct Case {
        const char* Ext;
        const char* List;
        bool Listed;
    };
    // The list is split at each single blank, so two blanks in a row enclose an empty word, and an
    // empty list is itself one empty word. Such a word matches an extension of length zero and
    // nothing else. Words are compared whole and without regard to case: "Rar" matches "rar", "ra"
    // does not.
    const Case cases[] = {
        {"zip", "zip rar", true}, {"Rar", "zip rar", true}, {"ra", "zip rar", false},
        {"", "zip  rar", true},   {"", "zip rar", false},   {"zip", "", false},
        {"", "", true},           {"rar", " rar", true},    {"rar", "rar ", true},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(std::string(c.Ext) + " in '" + c.List + "'");
        EXPECT_EQ(IsListedExtension(c.Ext, c.List), c.Listed);
    }
}

TEST(UrlMonitor, CatchUrlTakesOnlyWhatTheDialogAdded) {
    UrlMonitor monitor(Defaults());
    std::vector<std::string> offered;
    bool added = false;
    // The function captures by reference, so changing the flag below changes the answer of the
    // dialog for later calls.
    monitor.SetCreateDownload([&](const std::string& url, const CatchContext& context) {
        offered.push_back(url + "|" + context.Referrer);
        return added;
    });
    // The URL passes the rule and is offered, but the dialog declines, so the result is 1.
    EXPECT_EQ(monitor.CatchUrl("http://example.com/a.zip", false, {"http://example.com/", ""}), 1);
    added = true;
    EXPECT_EQ(monitor.CatchUrl("http://example.com/b.zip", false), 0);
    // The html page is turned down before the dialog is asked, which is why it does not appear
    // among the offered URLs.
    EXPECT_EQ(monitor.CatchUrl("http://example.com/c.html", false), 1);
    EXPECT_EQ(offered, (std::vector<std::string>{"http://example.com/a.zip|http://example.com/",
                                                 "http://example.com/b.zip|"}));
}

TEST(UrlMonitor, AFaultWhileJudgingIsReportedAndLeavesTheUrl) {
    UrlMonitor monitor(Defaults());
    int faults = 0;
    monitor.SetFaultReporter([&] { ++faults; });
    // The exception must not leave CatchUrl: it is turned into one call of the fault reporter and
    // the result 1, so the URL counts as not taken.
    monitor.SetCreateDownload([](const std::string&, const CatchContext&) -> bool {
        throw std::runtime_error("dialog failed");
    });
    EXPECT_EQ(monitor.CatchUrl("http://example.com/a.zip", false), 1);
    EXPECT_EQ(faults, 1);
}

} // namespace
} // namespace torvik
