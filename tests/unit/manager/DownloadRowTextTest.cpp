/*
 * Checks the texts and state image shown for one download row, all computed from a plain
 * DownloadRowFacts value, so no transfer or window is needed. Section() and Running() build the
 * input, then each table-driven test passes its facts to MakeRowTexts, StatusText or RowFileName
 * and compares exact strings. Time is part of the facts as well, which keeps the retry countdown
 * repeatable. The status test alone needs files from disk: it loads the German language table and
 * compares every state in two languages.
 */
#include "manager/DownloadRowText.h"

#include "EnglishLanguage.h"
#include "app/LanguageTable.h"

#include <gtest/gtest.h>

namespace torvik {
namespace {

// Positions are absolute offsets in the whole file, not counts from Start: Section(1536000,
// 3072000, 2304000) has received 768000 bytes. The default state is Downloading, so a case names a
// state only when it needs another one.
SectionRecord Section(int64_t start, int64_t end, int64_t position,
                      SectionState state = SectionState::Downloading) {
    SectionRecord record;
    record.Start = start;
    record.End = end;
    record.Position = position;
    record.State = state;
    return record;
}

// bytesLeft is passed separately and not derived from the sections, so a case has to keep the two
// consistent by hand. The name, extension and comment are the same for every caller, which lets
// one loop check those cells for all cases.
DownloadRowFacts Running(std::vector<SectionRecord> sections, int64_t bytesLeft, uint64_t speed) {
    DownloadRowFacts facts;
    facts.Sections = std::move(sections);
    facts.BytesLeft = bytesLeft;
    facts.Speed = speed;
    facts.Running = true;
    facts.FileName = "/home/u/Downloads/a.zip.!!!";
    facts.AddExt = "!!!";
    facts.Comment = "mine";
    return facts;
}

// Worked through for the first case: both halves hold 768000 bytes, together 1536000 of 3072000,
// hence 50% and 1500Kb; 1536000 left at 20480 per second is 75 s, shown as 00:01:15. Speed is
// rounded to nearest, as 123456 / 1024 = 120.56 gives 121Kb/s. An unknown end leaves only the
// received bytes, without a percentage or time. A connecting section counts in the total but not
// as active, hence 0/1. Speed 0 gives no time left, which also avoids a division by zero.
TEST(DownloadRowTextTest, CellsFollowTheSectionsOfTheDownload) {
    const struct {
        const char* Name;
        DownloadRowFacts Facts;
        const char* Size;
        const char* Done;
        const char* TimeLeft;
        const char* Sections;
        const char* Speed;
    } cases[] = {
        {"half of 3000 Kb at 20 Kb/s",
         Running({Section(0, 1536000, 768000), Section(1536000, 3072000, 2304000)}, 1536000, 20480),
         "3000 Kb", "50% [1500Kb]", "00:01:15", "2/2", "20Kb/s"},
        {"speed of 123456 bytes per second",
         Running({Section(0, 3072000, 1536000)}, 1536000, 123456), "3000 Kb", "50% [1500Kb]",
         "00:00:12", "1/1", "121Kb/s"},
        {"no length from the server", Running({Section(0, kUnknownSize, 5000)}, 0, 1000), "?",
         "5000b", "", "1/1", "1000b/s"},
        {"above 2 GiB",
         Running({Section(0, 3221225472, 1610612736, SectionState::Connecting)}, 1610612736,
                 1048576),
         "3072 Mb", "50% [1536Mb]", "00:25:36", "0/1", "1024Kb/s"},
        {"at speed 0", Running({Section(0, 3072000, 1536000)}, 1536000, 0), "3000 Kb",
         "50% [1500Kb]", "", "1/1", "0b/s"},
        {"without sections", Running({}, 0, 0), "", "", "", "0/0", ""},
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        const DownloadRowTexts row = MakeRowTexts(c.Facts);
        EXPECT_EQ(row.Cell(RowColumn::Name), "a.zip"); // the final name, not the partial file's
        EXPECT_EQ(row.Cell(RowColumn::Size), c.Size);
        EXPECT_EQ(row.Cell(RowColumn::Done), c.Done);
        EXPECT_EQ(row.Cell(RowColumn::TimeLeft), c.TimeLeft);
        EXPECT_EQ(row.Cell(RowColumn::Sections), c.Sections);
        EXPECT_EQ(row.Cell(RowColumn::Speed), c.Speed);
        EXPECT_EQ(row.Cell(RowColumn::Comment), "mine");
    }
}

// Bytes left and speed would still give 75 s here, so the empty cell comes from the download's
// state and not from missing numbers.
TEST(DownloadRowTextTest, TimeLeftIsEmptyForADownloadThatDoesNotRun) {
    DownloadRowFacts facts =
        Running({Section(0, 3072000, 1536000, SectionState::Stopped)}, 1536000, 20480);
    facts.Running = false;
    EXPECT_EQ(MakeRowTexts(facts).Cell(RowColumn::TimeLeft), "");
}

// The URL supplies the name only when the path ends in a slash; its query is cut off and %20
// decoded. A path with a file name wins over the URL, and when neither has a name the result is
// empty.
TEST(DownloadRowTextTest, AFolderNameShowsTheFileNameOfTheUrl) {
    EXPECT_EQ(RowFileName("/home/u/Downloads/", "/pub/my%20file.zip?x=1"), "my file.zip");
    EXPECT_EQ(RowFileName("/home/u/Downloads/b.iso", "/pub/a.iso"), "b.iso");
    EXPECT_EQ(RowFileName("/home/u/Downloads/", "/"), "");
}

// The extension is matched without regard to case, so "part" removes ".PART". An empty extension
// removes nothing, and a name that lacks the extension stays whole.
TEST(DownloadRowTextTest, TheNameShownIsTheFinalOneWithoutTheTemporaryExtension) {
    const struct {
        const char* FileName;
        const char* AddExt;
        const char* Shown;
    } cases[] = {
        {"/d/movie.bin.!!!", "!!!", "movie.bin"},
        {"/d/movie (1).bin.PART", "part", "movie (1).bin"},
        {"/d/movie.bin", "!!!", "movie.bin"},
        {"/d/movie.bin.!!!", "", "movie.bin.!!!"},
        {"/d/.!!!", "!!!", ".!!!"}, // nothing would be left
    };
    for (const auto& c : cases) {
        SCOPED_TRACE(c.FileName);
        EXPECT_EQ(RowFileName(c.FileName, "/x.bin", c.AddExt), c.Shown);
    }
}

TEST(DownloadRowTextTest, TheStatusSaysInPlainWordsWhatTheDownloadDoes) {
    // The clock is set before change runs, so a case can override it. Cases state retry times
    // relative to this 100000 ms.
    const auto facts = [](auto change) {
        DownloadRowFacts f;
        f.NowMs = 100'000;
        change(f);
        return f;
    };
    const std::vector<SectionRecord> transferring = {Section(0, 1000, 10)};
    const std::vector<SectionRecord> connecting = {Section(0, 1000, 10, SectionState::Connecting)};
    const struct {
        const char* Name;
        DownloadRowFacts Facts;
        const char* English;
        const char* German;
    } cases[] = {
        {"queued", facts([](DownloadRowFacts& f) { f.Queued = true; }), "Queued",
         "In der Warteschlange"},
        {"held back by the server's limit", facts([](DownloadRowFacts& f) {
             f.Queued = true;
             f.Waiting = WaitReason::ServerLimit;
         }),
         "Waiting (server limit reached)", "Wartet (Serverlimit erreicht)"},
        {"held back by the total limit", facts([](DownloadRowFacts& f) {
             f.Queued = true;
             // A wait reason outranks the failure code set below, whereas being merely queued does
             // not, as the final error case shows.
             f.Waiting = WaitReason::TotalLimit;
             f.Failure = 12; // the wait is what happens now
         }),
         "Waiting (total limit reached)", "Wartet (Gesamtlimit erreicht)"},
        {"started, nothing transfers", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             f.Sections = connecting;
         }),
         "Connecting", "Verbindet"},
        {"a section transfers", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             f.Sections = transferring;
             f.RetryUntilMs = 104'000; // another section pauses; data still flows
         }),
         "Downloading", "Lädt herunter"},
        {"on fewer connections as the server asked", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             f.Sections = transferring;
             f.ServerConnections = 2;
         }),
         "The server asked for fewer connections: using 2",
         "Der Server bat um weniger Verbindungen: 2 werden genutzt"},
        {"in the pause before the next attempt", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             f.Sections = connecting;
             // 4200 ms remain, and the countdown rounds up to 5 s, so it does not reach 0 while
             // the pause lasts.
             f.RetryUntilMs = 104'200;
         }),
         "Retrying in 5 s", "Neuer Versuch in 5 s"},
        {"the pause is over", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             // A deadline equal to the current time already counts as over. With no sections at
             // all, a running download still reads as connecting.
             f.RetryUntilMs = 100'000;
         }),
         "Connecting", "Verbindet"},
        {"stopped", facts([](DownloadRowFacts&) {}), "Stopped", "Angehalten"},
        {"ended by a final error", facts([](DownloadRowFacts& f) {
             f.Failure = 12;
             f.Queued = true;
         }),
         "Failed: File not found", "Fehlgeschlagen: Datei nicht gefunden"},
        {"complete", facts([](DownloadRowFacts& f) {
             f.Complete = true;
             f.Queued = true;
         }),
         "Complete", "Abgeschlossen"},
        {"complete and checked", facts([](DownloadRowFacts& f) {
             f.Complete = true;
             f.Verified = {VerifyOutcome::Matches, DigestAlgorithm::Sha256,
                           ChecksumSource::ReprDigest};
         }),
         "Complete, verified (SHA-256)", "Abgeschlossen, geprüft (SHA-256)"},
        {"its finished file is checked", facts([&](DownloadRowFacts& f) {
             f.Running = true;
             f.Sections = {Section(0, 1000, 1000, SectionState::Done)};
             f.Verified.Algorithm = DigestAlgorithm::Sha512;
             // 450 of 1000 bytes gives the 45%. The check is reported although the download still
             // counts as running and its only section is done.
             f.VerifyDone = 450;
             f.VerifyTotal = 1000;
         }),
         "Verifying (SHA-512): 45%", "Wird geprüft (SHA-512): 45%"},
        {"the checksum did not match", facts([](DownloadRowFacts& f) {
             f.Failure = 1;
             // The mismatch outcome selects the text naming the algorithm; in the next case the
             // outcome is a match, so the failure code decides the text.
             f.Verified = {VerifyOutcome::Mismatch, DigestAlgorithm::Sha256, ChecksumSource::Typed};
         }),
         "Failed: SHA-256 does not match", "Fehlgeschlagen: SHA-256 stimmt nicht überein"},
        {"a later failure of another kind", facts([](DownloadRowFacts& f) {
             f.Failure = 12;
             f.Verified = {VerifyOutcome::Matches, DigestAlgorithm::Sha256, ChecksumSource::Typed};
         }),
         "Failed: File not found", "Fehlgeschlagen: Datei nicht gefunden"},
    };
    const LanguageTable& english = test::EnglishLanguage();
    LanguageTable german;
    // Fatal assertions, because every German comparison below would fail without a loaded table.
    ASSERT_TRUE(german.Discover(std::string(TORVIK_SOURCE_DIR) + "/language"));
    ASSERT_TRUE(german.Load(german.FindByName("Deutsch")));
    for (const auto& c : cases) {
        SCOPED_TRACE(c.Name);
        EXPECT_EQ(StatusText(english, c.Facts), c.English);
        EXPECT_EQ(StatusText(german, c.Facts), c.German);
        // The row's status cell must agree with StatusText when a language table is passed.
        EXPECT_EQ(MakeRowTexts(c.Facts, &english).Cell(RowColumn::Status), c.English);
    }
    EXPECT_EQ(ColumnTitle(english, RowColumn::Status), "Status");
    EXPECT_EQ(ColumnTitle(english, RowColumn::Name), english.Text(kFirstColumnHeaderString));
}

// Each expectation clears the flag that decided the one before it, while lower-ranked flags stay
// set, so swapping two checks in RowStateImage would fail here. The third has a section in Error,
// yet a running download without a transferring section shows as connecting.
TEST(DownloadRowTextTest, StateImagesAreTestedInOrder) {
    const auto facts = [](bool complete, bool running, bool transferring, bool scheduled,
                          bool queued) {
        DownloadRowFacts f;
        f.Complete = complete;
        f.Running = running;
        f.Scheduled = scheduled;
        f.Queued = queued;
        f.Sections = {
            Section(0, 10, 5, transferring ? SectionState::Downloading : SectionState::Error)};
        return f;
    };
    EXPECT_EQ(RowStateImage(facts(true, true, true, true, true)), RowImage::Complete);
    EXPECT_EQ(RowStateImage(facts(false, true, true, true, true)), RowImage::Transferring);
    EXPECT_EQ(RowStateImage(facts(false, true, false, true, true)), RowImage::Connecting);
    EXPECT_EQ(RowStateImage(facts(false, false, false, true, true)), RowImage::Scheduled);
    EXPECT_EQ(RowStateImage(facts(false, false, false, false, true)), RowImage::Queued);
    EXPECT_EQ(RowStateImage(facts(false, false, false, false, false)), RowImage::Stopped);
}

// No sections means no size, and one open end makes the whole size unknown even if other ends are
// known. The last check lists the sections out of file order and uses offsets beyond 32 bits:
// taking the End of the last entry would give 5000000000 instead of 6000000000.
TEST(DownloadRowTextTest, TheSizeIsUnknownWhileAnySectionEndIsUnknown) {
    EXPECT_FALSE(SectionsTotalSize({}));
    EXPECT_FALSE(SectionsTotalSize({Section(0, 10, 0), Section(10, kUnknownSize, 10)}));
    EXPECT_EQ(
        SectionsTotalSize({Section(5000000000, 6000000000, 5000000000), Section(0, 5000000000, 0)}),
        6000000000u);
}

} // namespace
} // namespace torvik
