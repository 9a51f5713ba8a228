// The download manager driving real downloads against the test servers: which downloads run
// under the traffic mode, preemption by priority, the speed split, the connection limits, the
// end of downloads (auto-delete, the notice that nothing runs), the speed history and the
// background thread.

#include "manager/CreateDownloadModel.h"
#include "manager/DownloadRowText.h"
#include "manager/DownloadsFile.h"
#include "net/DigestHeaders.h"
#include "support/ManagerTestbed.h"
#include "support/Sha256.h"
#include "support/TestFtpServer.h"
#include "support/TestHttpServer.h"
#include "support/TestPattern.h"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <gtest/gtest.h>
#include <set>
#include <sys/stat.h>

namespace torvik::test {
namespace {

using Clock = std::chrono::steady_clock;

// Gives -1 when stat fails, so a missing file differs from an empty one (0). Tests use both ends
// of that: "== -1" or "< 0" means the file is gone, ">= 0" means it exists, whatever its size.
int64_t FileSizeAt(const std::string& path) {
    struct stat st {};
    return ::stat(path.c_str(), &st) == 0 ? static_cast<int64_t>(st.st_size) : -1;
}

// Size divided by rate gives the rough time a download stays busy, and the tests are built on it:
// 300'000 bytes at 150'000 per second keep a connection for about two seconds.
TestRoute Throttled(uint64_t size, uint64_t bytesPerSecond) {
    TestRoute route = TestRoute::Pattern(size);
    route.ThrottleBytesPerSecond = bytesPerSecond;
    return route;
}

// Joined for failure messages. Text streamed into a gtest assertion is evaluated only when the
// assertion fails, so it shows the log as it stood at that moment.
std::string LogText(const EntryRef& entry) {
    std::string text;
    for (const LogRecord& r : entry->Log())
        text += r.Text + "\n";
    return text;
}

class ManagerTest : public ::testing::Test {
  protected:
    // Adds templates the way the new-download dialogs do (with a scheduling pass).
    std::vector<EntryRef> Add(std::vector<EntryTemplate> templates) {
        std::vector<EntryRef> entries;
        // The tests index the result by the order of their templates. The references stay usable
        // after an entry has left the list, which the auto-delete test needs.
        for (uint32_t id : bed_.manager->AddDownloads(std::move(templates), std::nullopt))
            entries.push_back(bed_.manager->FindDownload(id));
        return entries;
    }
    // One connection per download by default, so the number of running downloads equals the number
    // of connections the limits count. The tests rely on the 1 given as third argument to have the
    // download queued at once; a test that starts by hand passes 0.
    EntryTemplate One(const std::string& path, int32_t priority = 2,
                      const std::function<void(DownloadOptions&)>& change = {}) {
        return bed_.Template(server_.Url(path), priority, 1, [&](DownloadOptions& o) {
            o.MaxSections = 1;
            // Runs after MaxSections is set, so a test can override it, as the connection limit
            // test does with 3. The check is needed because calling an empty std::function throws.
            if (change)
                change(o);
        });
    }
    // The lists are built with push_back and moves because a braced vector initialiser copies its
    // elements. The order of the arguments is the order of the entries Add returns.
    static std::vector<EntryTemplate> List(EntryTemplate a) {
        std::vector<EntryTemplate> list;
        list.push_back(std::move(a));
        return list;
    }
    static std::vector<EntryTemplate> List(EntryTemplate a, EntryTemplate b) {
        std::vector<EntryTemplate> list = List(std::move(a));
        list.push_back(std::move(b));
        return list;
    }
    static std::vector<EntryTemplate> List(EntryTemplate a, EntryTemplate b, EntryTemplate c) {
        std::vector<EntryTemplate> list = List(std::move(a), std::move(b));
        list.push_back(std::move(c));
        return list;
    }
    // Runs and Done are not opposites: a complete download can still have an active worker for a
    // moment, and a stopped or waiting one is neither.
    static bool Runs(const EntryRef& e) { return e->GetDownload().IsWorkerActive(); }
    static bool Done(const EntryRef& e) { return IsCompleted(e->GetDownload()); }

    // Declared before the testbed, hence destroyed after it: the manager and its downloads are
    // gone before the server they talk to.
    TestHttpServer server_;
    ManagerTestbed bed_;
};

TEST_F(ManagerTest, UnderALimitOfTwoTheFirstTwoStartAndTheThirdWaitsForAnEnd) {
    server_.SetRoute("/a.bin", Throttled(300'000, 150'000));
    server_.SetRoute("/b.bin", Throttled(900'000, 150'000));
    server_.SetRoute("/c.bin", TestRoute::Pattern(100'000));
    bed_.SetLimits(2, kNoLimit, kNoLimit);

    // Every notice checks how many unfinished downloads run at once (a finished one may still
    // be closing its file; it holds no connection).
    std::atomic<int> mostAtOnce{0};
    // Set before the downloads are added, so that the first starts are counted too.
    bed_.manager->SetNotifier([&](const EntryRef&, ManagerEvent) {
        int running = 0;
        for (const EntryRef& e : bed_.manager->Entries())
            running += Runs(e) && !Done(e) ? 1 : 0;
        int seen = mostAtOnce.load();
        // Raises the maximum without losing a larger value stored by another thread: a failed
        // exchange reloads seen, and the loop ends once seen is at least running. With running 2
        // and seen 1 it stores 2; if another thread stored 2 first, it stops.
        while (running > seen && !mostAtOnce.compare_exchange_weak(seen, running)) {
        }
    });
    const std::vector<EntryRef> e = Add(List(One("/a.bin"), One("/b.bin"), One("/c.bin")));
    ASSERT_EQ(e.size(), 3u);
    ASSERT_TRUE(bed_.WaitFor([&] { return Runs(e[0]) && Runs(e[1]); }, 10000));
    // The limit holds the third one back, but it keeps its start flag, and that is what lets a
    // later pass pick it up.
    EXPECT_FALSE(Runs(e[2]));
    EXPECT_EQ(e[2]->StartFlag(), 1u);

    // Leaves b.bin out on purpose: the check below needs the moment when a.bin and c.bin are
    // complete and b.bin is not.
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(e[0]) && Done(e[2]); }, 60000))
        << LogText(e[0]) << LogText(e[2]);
    // The third one ran while the second still did: it took the first one's place.
    EXPECT_FALSE(Done(e[1]));
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(e[1]); }, 60000));
    // Read after the last download ended, so the maximum covers the whole run, the handover from
    // a.bin to c.bin included.
    EXPECT_LE(mostAtOnce.load(), 2);
    EXPECT_EQ(FileSizeAt(bed_.work / "c.bin"), 100'000);
    // A complete download leaves the queue when the manager has handled its end, a moment
    // after its file is whole.
    for (const EntryRef& entry : e)
        EXPECT_TRUE(bed_.WaitFor([&] { return entry->StartFlag() == 0u; }, 10000));
}

// The limit of one connection in all forces the second download to begin after the first has
// ended, which is the case where a connection can be handed on.
TEST_F(ManagerTest, DownloadsFromOneServerInTurnGoOnOverTheConnectionTheFirstLeft) {
    server_.SetRoute("/a.bin", TestRoute::Pattern(100'000));
    server_.SetRoute("/b.bin", TestRoute::Pattern(100'000));
    bed_.SetLimits(1, kNoLimit, kNoLimit); // one after the other
    const std::vector<EntryRef> e = Add(List(One("/a.bin"), One("/b.bin")));
    ASSERT_EQ(e.size(), 2u);
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(e[0]) && Done(e[1]); }, 60000))
        << LogText(e[0]) << LogText(e[1]);
    // A set collapses equal ids: two requests that came over one connection leave a single
    // element.
    std::set<uint64_t> connections;
    for (const RecordedRequest& request : server_.Requests())
        connections.insert(request.ConnectionId);
    // Exactly one request per file, so neither download sent an extra one to probe the server, and
    // the single connection id below stands for both of them.
    EXPECT_EQ(server_.Requests().size(), 2u);
    EXPECT_EQ(connections.size(), 1u);
    std::ifstream written(bed_.work / "b.bin", std::ios::binary);
    const std::string bytes((std::istreambuf_iterator<char>(written)),
                            std::istreambuf_iterator<char>());
    // Compared inside EXPECT_TRUE so that a mismatch does not print 100'000 bytes of binary data.
    // The content matters here because leftovers of the first response on the shared connection
    // would show up in this file.
    EXPECT_TRUE(bytes == PatternBytes(0, 100'000));
}

// Each file would take 40 seconds (2'000'000 bytes at 50'000 per second), so all four must be seen
// running together within the 10 second wait, not one after another.
TEST_F(ManagerTest, WithoutAConnectionLimitEveryQueuedDownloadOfTheTopPriorityStarts) {
    for (const char* path : {"/1.bin", "/2.bin", "/3.bin", "/4.bin"})
        server_.SetRoute(path, Throttled(2'000'000, 50'000));
    bed_.SetLimits(kNoLimit, kNoLimit, kNoLimit);
    std::vector<EntryTemplate> templates;
    for (const char* path : {"/1.bin", "/2.bin", "/3.bin", "/4.bin"})
        templates.push_back(One(path));
    const std::vector<EntryRef> e = Add(std::move(templates));
    // An expectation, not an assertion, so that the downloads are still stopped when it fails.
    EXPECT_TRUE(
        bed_.WaitFor([&] { return Runs(e[0]) && Runs(e[1]) && Runs(e[2]) && Runs(e[3]); }, 10000));
    bed_.manager->StopDownloads(e, true);
}

// The low files would take 200 seconds each and the high one about two, so the low ones cannot end
// by themselves while the test watches them stop and come back.
TEST_F(ManagerTest, AHigherPriorityStopsResumableDownloadsWhichComeBackWhenItIsGone) {
    server_.SetRoute("/low1.bin", Throttled(20'000'000, 100'000));
    server_.SetRoute("/low2.bin", Throttled(20'000'000, 100'000));
    server_.SetRoute("/high.bin", Throttled(200'000, 100'000));
    bed_.SetLimits(2, kNoLimit, kNoLimit);
    const std::vector<EntryRef> low = Add(List(One("/low1.bin"), One("/low2.bin")));
    // A positive size shows that the downloader has learnt about the file from the server. Adding
    // the high one earlier would test the stop of a download that had barely begun.
    auto sizeKnown = [](const EntryRef& e) {
        return Runs(e) && e->GetDownload().GetDownloader().FileSize() > 0;
    };
    ASSERT_TRUE(bed_.WaitFor([&] { return sizeKnown(low[0]) && sizeKnown(low[1]); }, 10000));

    // Priority 4 against the default 2 of the low ones.
    const std::vector<EntryRef> high = Add(List(One("/high.bin", 4)));
    // The pass of the addition stopped both; they stay queued.
    EXPECT_EQ(low[0]->StartFlag(), 1u);
    EXPECT_EQ(low[1]->StartFlag(), 1u);
    // Both low ones give way although the limit of two leaves a free place beside the high one:
    // the priority decides who may run, not just the number of places.
    ASSERT_TRUE(
        bed_.WaitFor([&] { return !Runs(low[0]) && !Runs(low[1]) && Runs(high[0]); }, 10000));
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(high[0]); }, 30000)) << LogText(high[0]);
    // With the high one gone they resume where they stopped.
    EXPECT_TRUE(bed_.WaitFor([&] { return Runs(low[0]) && Runs(low[1]); }, 10000));
    bed_.manager->StopDownloads(low, true);
}

// The counterpart of the test above: the same limit and priorities, but the running download would
// lose its progress if stopped, so it keeps its place and the high one takes the second.
TEST_F(ManagerTest, ADownloadThatCannotResumeIsNotStoppedForAHigherPriority) {
    TestFtpServer ftp;
    ASSERT_TRUE(ftp.Start());
    ftp.AddPatternFile("/stream.bin", 20'000'000);
    TestFtpFaults faults;
    faults.RefuseRest = true; // the server cannot resume
    faults.ThrottleBytesPerSecond = 100'000;
    ftp.SetFaults(faults);
    server_.SetRoute("/high.bin", Throttled(200'000, 100'000));
    bed_.SetLimits(2, kNoLimit, kNoLimit);

    EntryTemplate stream =
        bed_.Template("ftp://127.0.0.1:" + std::to_string(ftp.Port()) + "/stream.bin", 2, 1,
                      [](DownloadOptions& o) { o.MaxSections = 1; });
    // The parameters are read, changed and written back while the template still owns the
    // download, that is before the manager can start it.
    ConnectionParams params = stream.DownloadObject->GetConnectionParams();
    params.PassiveMode = 1;
    stream.DownloadObject->SetConnectionParams(params);
    const std::vector<EntryRef> low = Add(List(std::move(stream)));
    ASSERT_TRUE(bed_.WaitFor(
        [&] {
            // Waits until the downloader itself reports that it cannot resume. Without that the
            // high one could be added while the answer was still open, and the test would prove
            // nothing.
            const SectionedDownloader& d = low[0]->GetDownload().GetDownloader();
            return Runs(low[0]) && d.FileSize() > 0 && !d.IsResumable();
        },
        10000))
        << LogText(low[0]);

    const std::vector<EntryRef> high = Add(List(One("/high.bin", 4)));
    // Checked right after Add, whose scheduling pass is the one that would have asked for the
    // stop.
    EXPECT_FALSE(low[0]->GetDownload().IsStopRequested());
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(high[0]); }, 30000)) << LogText(high[0]);
    // Checked again because the end of the high download is a second occasion for the manager to
    // reorder things. The stream would need 200 seconds, so it cannot have finished by now.
    EXPECT_TRUE(Runs(low[0]));
    EXPECT_FALSE(low[0]->GetDownload().IsStopRequested());
    bed_.manager->StopDownloads(low, true);
}

// At 10000 bytes per second in total, files of 50'000'000 bytes never end during the test, so the
// number of downloads sharing the limit changes only when the test adds one.
TEST_F(ManagerTest, TheSpeedLimitIsSplitAndWhatAnOwnLimitLeavesGoesToTheOthers) {
    for (const char* path : {"/1.bin", "/2.bin", "/3.bin"})
        server_.SetRoute(path, TestRoute::Pattern(50'000'000));
    bed_.SetLimits(kNoLimit, kNoLimit, 10000);
    const std::vector<EntryRef> e = Add(List(
        One("/1.bin", 2, [](DownloadOptions& o) { o.TrafficRestriction = 3000; }), One("/2.bin")));
    auto limit = [](const EntryRef& entry) {
        return entry->GetDownload().GetDownloader().SpeedLimit();
    };
    // An even split is 5000 each. The first may use only its own 3000, and the 2000 it leaves go
    // to the second: 5000 + 2000 = 7000.
    EXPECT_TRUE(bed_.WaitFor([&] { return limit(e[0]) == 3000 && limit(e[1]) == 7000; }, 10000))
        << limit(e[0]) << " and " << limit(e[1]);

    // A third download that ignores restrictions counts in the split but keeps no limit:
    // 10000 / 3 = 3333, the first leaves 333 of its share, which the second gets.
    const std::vector<EntryRef> free =
        Add(List(One("/3.bin", 2, [](DownloadOptions& o) { o.IgnoreRestrictions = 1; })));
    EXPECT_TRUE(bed_.WaitFor(
        [&] { return limit(e[0]) == 3000 && limit(e[1]) == 3666 && limit(free[0]) == kNoLimit; },
        10000))
        << limit(e[0]) << ", " << limit(e[1]) << " and " << limit(free[0]);
    bed_.manager->StopAllDownloads();
}

// Each case sets one limit to 1 and lifts the other, so the message found in the log tells which
// of the two limits refused the connection.
TEST_F(ManagerTest, ConnectionsBeyondTheLimitsAreRefusedWithALogLine) {
    struct Case {
        const char* Name;
        uint32_t MaxConnections;
        uint32_t MaxPerServer;
        int Message;
    };
    const Case cases[] = {
        {"one connection per server", kNoLimit, 1, kServerLimitString},
        {"one connection in all", 1, kNoLimit, kTotalLimitString},
    };
    server_.SetRoute("/big.bin", Throttled(50'000'000, 200'000));
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        bed_.SetLimits(c.MaxConnections, c.MaxPerServer, kNoLimit);
        const std::string text = EnglishTexts().Text(c.Message);
        // Up to three sections, with a minimum size far below the 50'000'000 bytes of the file,
        // make the download ask for more connections than the one it may have.
        const std::vector<EntryRef> e = Add(List(One("/big.bin", 2, [](DownloadOptions& o) {
            o.MaxSections = 3;
            o.SectionMinSize = 1000;
        })));
        ASSERT_TRUE(bed_.WaitFor(
            [&] {
                // The refusal comes when the downloader tries a further section, some time after
                // the start, so the log is polled for it.
                for (const LogRecord& r : e[0]->Log())
                    if (r.Text == text)
                        return true;
                return false;
            },
            15000))
            << LogText(e[0]);
        // The wait above has found at least one such line. Each of them is checked for its look,
        // and the other lines of the log are passed over.
        for (const LogRecord& r : e[0]->Log()) {
            if (r.Text != text)
                continue;
            EXPECT_EQ(r.Background, 0x0064C8FAu); // the line type of file and limit notices
            EXPECT_EQ(r.Image, 5u);
            EXPECT_EQ(r.TextColour, 0u);
        }
        // The refusal costs only the extra sections; the first connection goes on with the
        // download.
        EXPECT_EQ(e[0]->GetDownload().GetDownloader().RunningCount(), 1);
        bed_.manager->StopDownloads(e, true);
        // The worker must be gone and the entry removed before the next case adds the same URL
        // under other limits, or the connection of this case could count against it.
        ASSERT_TRUE(bed_.WaitFor([&] { return !Runs(e[0]); }, 10000));
        EXPECT_EQ(bed_.manager->RemoveEntries(e), 1u);
    }
}

// Auto-delete drops the entry from the list, not the file from the disk, and must do so without
// asking the user.
TEST_F(ManagerTest, ACompletedDownloadLeavesTheListAtOnceWhenAutoDeleteIsOnButItsFileStays) {
    server_.SetRoute("/done.bin", TestRoute::Pattern(200'000));
    bed_.manager->SetAutoDeleteCompleted(true);
    const std::vector<EntryRef> e = Add(List(One("/done.bin")));
    const uint32_t id = e[0]->Id();
    // Waits for the empty list instead of for completion, because a download is complete a little
    // before the manager has handled its end.
    ASSERT_TRUE(bed_.WaitFor([&] { return bed_.manager->Count() == 0; }, 30000)) << LogText(e[0]);
    EXPECT_TRUE(Done(e[0]));
    EXPECT_FALSE(e[0]->IsListed());
    EXPECT_EQ(FileSizeAt(bed_.work / "done.bin"), 200'000);
    EXPECT_GE(bed_.notices.Count(ManagerEvent::AutoDeleting), 1u);
    // The removal is also passed on to the scheduler link, so that no task keeps the id of an
    // entry that is no longer listed.
    const std::vector<uint32_t> removed = bed_.link->Removed();
    EXPECT_NE(std::find(removed.begin(), removed.end(), id), removed.end());
    EXPECT_TRUE(bed_.questions->Questions().empty()); // a finished download asks nothing
}

TEST_F(ManagerTest, ATypedChecksumDecidesTheListsWordsAndAMismatchIsNeitherCompleteNorDeleted) {
    constexpr uint64_t kSize = 200'000;
    server_.SetRoute("/good.bin", TestRoute::Pattern(kSize));
    server_.SetRoute("/bad.bin", TestRoute::Pattern(kSize));
    bed_.manager->SetAutoDeleteCompleted(true);
    const Checksum right = *ParseChecksumText("sha256=" + Sha256OfPattern(kSize));
    Checksum wrong = right;
    // Flips a single bit of one digest byte. Algorithm and length stay valid, so only the
    // comparison with the file can fail. The cast is needed because ^ works on int.
    wrong.Digest[5] = static_cast<char>(wrong.Digest[5] ^ 0x40);
    EntryTemplate good = One("/good.bin");
    good.DownloadObject->SetTypedChecksum(right);
    EntryTemplate bad = One("/bad.bin");
    bad.DownloadObject->SetTypedChecksum(wrong);
    const std::vector<EntryRef> e = Add(List(std::move(good), std::move(bad)));
    // HasFailed together with an idle worker: the row text and the file names below are read only
    // after the download has settled.
    ASSERT_TRUE(bed_.WaitFor(
        [&] { return Done(e[0]) && !Runs(e[1]) && e[1]->GetDownload().HasFailed(); }, 30000))
        << LogText(e[0]) << LogText(e[1]);
    // Only the file that passed leaves the list as complete.
    ASSERT_TRUE(bed_.WaitFor([&] { return !e[0]->IsListed(); }, 30000));
    EXPECT_TRUE(e[1]->IsListed());

    // The words come from a snapshot of the entry's facts, the same path a row of the list takes,
    // so the test covers the outcome and its wording together.
    EXPECT_EQ(StatusText(EnglishTexts(), TakeRowFacts(*e[0], false)),
              "Complete, verified (SHA-256)");
    EXPECT_EQ(StatusText(EnglishTexts(), TakeRowFacts(*e[1], false)),
              "Failed: SHA-256 does not match");
    EXPECT_FALSE(e[1]->GetDownload().IsComplete());
    // The file keeps its partial name although every byte has arrived: the final name is given
    // only to content that passed the check.
    EXPECT_EQ(FileSizeAt(bed_.work / "bad.bin"), -1);
    EXPECT_EQ(FileSizeAt(bed_.work / "bad.bin.!!!"), static_cast<int64_t>(kSize));
    // A final failure: the next passes leave it alone, and a save keeps what it was given.
    bed_.manager->SchedulingPass();
    EXPECT_FALSE(Runs(e[1]));
    std::vector<EntryRef> saved = {e[1]};
    // A round trip in memory: encoded and decoded with the same protector, without touching the
    // list file. Both the checksum as typed and the outcome of the check must survive, or a
    // restarted program would forget why the download failed.
    const DecodedDownloads again =
        DownloadsFile::Decode(DownloadsFile::Encode(saved, *bed_.store.Protector).Data,
                              bed_.manager->Context(), *bed_.store.Protector);
    ASSERT_EQ(again.Entries.size(), 1u);
    EXPECT_EQ(again.Entries[0]->GetDownload().TypedChecksum(), wrong);
    EXPECT_EQ(again.Entries[0]->GetDownload().LastVerification().Outcome, VerifyOutcome::Mismatch);
}

TEST_F(ManagerTest, WhenTheLastDownloadEndsTheSchedulerHearsItOnce) {
    server_.SetRoute("/x.bin", TestRoute::Pattern(150'000));
    server_.SetRoute("/y.bin", TestRoute::Pattern(150'000));
    const std::vector<EntryRef> e = Add(List(One("/x.bin"), One("/y.bin")));
    // Waits for at least one notice, while the check below wants exactly one, so a notice sent for
    // each of the two downloads would fail the test.
    ASSERT_TRUE(bed_.link->WaitFor([&] { return bed_.link->StoppedCountUnlocked() >= 1; }, 30000));
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(e[0]) && Done(e[1]); }, 30000));
    EXPECT_FALSE(bed_.manager->AnyDownloadRunning());
    EXPECT_EQ(bed_.link->StoppedCount(), 1);
    EXPECT_EQ(bed_.notices.Count(ManagerEvent::NothingRunning), 1u);
    // Finished downloads leave the tasks that listed them.
    const std::vector<uint32_t> removed = bed_.link->Removed();
    for (const EntryRef& entry : e)
        EXPECT_NE(std::find(removed.begin(), removed.end(), entry->Id()), removed.end());
    // Without auto-delete, finished downloads leave the scheduler's tasks but stay in the
    // manager's list.
    EXPECT_EQ(bed_.manager->Count(), 2u);
}

TEST_F(ManagerTest, TheSpeedHistoryStartsOverAtSlotZeroWhenNothingRuns) {
    server_.SetRoute("/slow.bin", Throttled(50'000'000, 100'000));
    const std::vector<EntryRef> e = Add(List(One("/slow.bin")));
    // Samples count only while something runs, so the download must be moving data before the
    // first one is taken.
    ASSERT_TRUE(bed_.WaitFor(
        [&] { return Runs(e[0]) && e[0]->GetDownload().GetDownloader().CurrentSpeed() > 0; },
        10000));
    for (int i = 0; i < 3; ++i)
        bed_.manager->TakeSpeedSample();
    // An exact count: the test takes its samples by hand and relies on no background beat adding
    // others.
    EXPECT_EQ(bed_.manager->HistoryCount(), 3u);
    // Fifteen seconds are three samples, of which the newest two must lie below the threshold.
    const std::vector<uint32_t> h = bed_.manager->SpeedHistory();
    ASSERT_EQ(h.size(), 3u);
    // The comparison is strict. With the newest samples 90 and 100, a threshold of 101 lies above
    // both and gives true, while 90 gives false because 90 is not below 90.
    EXPECT_TRUE(bed_.manager->SpeedBelowFor(std::max(h[1], h[2]) + 1, 15));
    EXPECT_FALSE(bed_.manager->SpeedBelowFor(std::min(h[1], h[2]), 15));
    EXPECT_FALSE(bed_.manager->SpeedBelowFor(kNoLimit, 20)); // four samples wanted, three kept

    // A full day of samples starts over at slot 0.
    for (size_t i = 3; i < kSpeedHistorySize; ++i)
        bed_.manager->TakeSpeedSample();
    EXPECT_EQ(bed_.manager->HistoryCount(), kSpeedHistorySize);
    // One more sample than the history holds goes into slot 0, and the count drops to 1 instead of
    // staying at the full size: from here on only the new samples count.
    bed_.manager->TakeSpeedSample();
    EXPECT_EQ(bed_.manager->HistoryCount(), 1u);

    bed_.manager->StopDownloads(e, true);
    ASSERT_TRUE(bed_.WaitFor([&] { return !bed_.manager->AnyDownloadRunning(); }, 10000));
    // A sample taken while nothing runs empties the history instead of storing a zero.
    bed_.manager->TakeSpeedSample();
    EXPECT_EQ(bed_.manager->HistoryCount(), 0u);
    // With no samples the answer is no even for the highest threshold and the shortest time.
    // Otherwise an idle manager would pass for a slow one.
    EXPECT_FALSE(bed_.manager->SpeedBelowFor(kNoLimit, 5));
}

TEST_F(ManagerTest, AnEmptySaveAsNamesTheFileAfterTheUrl) {
    server_.SetRoute("/reports/q3-report.pdf", TestRoute::Pattern(120'000));
    // The services hold plain pointers to these locals, so they are declared before the model and
    // outlive it.
    GroupList groups(bed_.store.Settings, bed_.work / "groups");
    ASSERT_TRUE(groups.Open().Ok);
    HistoryLists histories;
    NewDownloadServices services;
    services.Context = &bed_.manager->Context();
    services.Groups = &groups;
    services.Sites = &bed_.sites;
    services.Histories = &histories;
    services.Settings = &bed_.store.Settings;
    services.Language = &EnglishTexts();
    CreateDownloadModel model(services, server_.Url("/reports/q3-report.pdf"), false, {},
                              LocalNow());
    // Only the folder is chosen and the file name is left empty, so the name must come from the
    // last part of the URL's path.
    model.Choices().SetFolder(bed_.work / "in");
    // An empty result means that Accept found nothing to complain about; a value would be the
    // reason for refusing the input.
    ASSERT_FALSE(model.Accept().has_value());
    const std::vector<uint32_t> ids = model.AddTo(*bed_.manager);
    ASSERT_EQ(ids.size(), 1u);
    const EntryRef entry = bed_.manager->FindDownload(ids[0]);
    ASSERT_TRUE(bed_.WaitFor([&] { return Done(entry); }, 30000)) << LogText(entry);
    EXPECT_EQ(FileSizeAt(bed_.work / "in/q3-report.pdf"), 120'000);
}

// Covers what the manager's own thread does, so unlike the fixture tests it never calls
// TakeSpeedSample or Save itself.
TEST(ManagerThread, SamplesTheSpeedAutosavesAndStopsAtOnce) {
    TestHttpServer server;
    server.SetRoute("/slow.bin", Throttled(50'000'000, 100'000));
    // Declared outside the block so that it outlives the manager, whose thread increments it
    // through the poster.
    std::atomic<int> saveAlls{0};
    {
        ManagerTestbed bed(50, 100);
        bed.manager->SetSaveAllPoster([&] { ++saveAlls; });
        bed.manager->SetAutosavePeriod(1000);
        std::vector<EntryTemplate> list;
        list.push_back(bed.Template(server.Url("/slow.bin"), 2, 1,
                                    [](DownloadOptions& o) { o.MaxSections = 1; }));
        const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(list), std::nullopt);
        ASSERT_EQ(ids.size(), 1u);
        // No sample is taken by hand here, so three of them prove that the thread's beat runs.
        EXPECT_TRUE(bed.WaitFor([&] { return bed.manager->HistoryCount() >= 3; }, 20000));
        EXPECT_TRUE(bed.WaitFor([&] { return saveAlls.load() >= 1; }, 20000));
        // Reads the list file back through a separate reader into entries of its own, while the
        // manager is still running.
        std::vector<EntryRef> entries;
        const DownloadsLoadResult loaded = DownloadsFile(bed.DownloadsFile(), *bed.store.Protector)
                                               .Load(bed.manager->Context(), entries);
        EXPECT_TRUE(loaded.Ok);
        EXPECT_EQ(entries.size(), 1u);
        bed.manager->StopAllDownloads();
    }
    {
        // A stop request does not wait out the beat.
        ManagerTestbed bed(600'000, 600'000);
        // With a beat of ten minutes, a thread that slept through its wait would hold the
        // destructor far beyond the ten seconds allowed.
        const auto start = Clock::now();
        bed.manager.reset();
        EXPECT_LT(Clock::now() - start, std::chrono::seconds(10));
    }
}

// A download that ended in failure waits for its user: the scheduling passes of later beats
// (here every 20 ms) leave it alone, and a start by hand tries it once more.
struct FinalFailureCase {
    const char* Name;
    int Status;
    uint32_t MaxAttempts;
    // Requests one start is expected to cause: one for a 404, which is final even with unlimited
    // attempts, and two for a 500, which is retried until MaxAttempts is used up.
    size_t RequestsPerStart;
};

class FinalFailureTest : public ::testing::TestWithParam<FinalFailureCase> {};

TEST_P(FinalFailureTest, FailedDownloadStaysFailedUntilTheUserStartsIt) {
    const FinalFailureCase& c = GetParam();
    TestHttpServer server;
    server.SetRoute("/f.bin", TestRoute::WithStatus(c.Status));
    // A second download runs throughout, so that every beat leaves a speed sample to count.
    server.SetRoute("/slow.bin", Throttled(100'000'000, 100'000));
    ManagerTestbed bed(20, 20);
    std::vector<EntryTemplate> list;
    list.push_back(
        bed.Template(server.Url("/slow.bin"), 2, 1, [](DownloadOptions& o) { o.MaxSections = 1; }));
    list.push_back(bed.Template(server.Url("/f.bin"), 2, 1, [&](DownloadOptions& o) {
        o.MaxSections = 1;
        o.MaxAttempts = c.MaxAttempts;
        o.RetriesTime = 20;
        o.OnNotFound = 0;
    }));
    const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(list), std::nullopt);
    ASSERT_EQ(ids.size(), 2u);
    // The ids follow the order of the list, so index 1 is the failing download and index 0 the
    // slow one that keeps the samples coming.
    const EntryRef entry = bed.manager->FindDownload(ids[1]);
    ASSERT_TRUE(entry);
    // The failure alone is not enough: while the worker thread still exists it could send another
    // request and disturb the counts.
    const auto failedAndIdle = [&] {
        return entry->GetDownload().HasFailed() && !entry->GetDownload().HasWorkerThread();
    };
    // Many beats, each with its scheduling duties, after the failure.
    const auto waitBeats = [&](size_t beats) {
        // Measures time in beats, by the growth of the history. This works only while the slow
        // download runs, since a sample with nothing running would set the count back to 0 and the
        // wait would time out.
        const size_t from = bed.manager->HistoryCount();
        return bed.WaitFor([&] { return bed.manager->HistoryCount() >= from + beats; });
    };

    ASSERT_TRUE(bed.WaitFor(failedAndIdle)) << LogText(entry);
    ASSERT_TRUE(waitBeats(25));
    // An exact count after 25 beats: a single restart by a scheduling pass would already raise it.
    EXPECT_EQ(server.RequestCount("/f.bin"), c.RequestsPerStart) << LogText(entry);
    EXPECT_TRUE(entry->GetDownload().HasFailed());
    // The entry is still flagged to start, so it is the recorded failure, not a cleared flag, that
    // keeps the passes away.
    EXPECT_EQ(entry->StartFlag(), 1u);
    size_t starts = 0;
    // The log has one such line per attempt, so it must agree with what the server counted.
    for (const LogRecord& r : entry->Log())
        starts += r.Text == EnglishTexts().Text(187) ? 1 : 0;
    EXPECT_EQ(starts, c.RequestsPerStart);

    bed.manager->StartDownloads({entry});
    // The request count comes first because the failure of the first start may still be reported
    // just after StartDownloads; failedAndIdle alone could hold before the second try has begun.
    ASSERT_TRUE(bed.WaitFor([&] {
        return server.RequestCount("/f.bin") >= 2 * c.RequestsPerStart && failedAndIdle();
    })) << LogText(entry);
    ASSERT_TRUE(waitBeats(25));
    // The start by hand gives a fresh set of attempts: for the 500 case two more requests, four in
    // all, and then quiet again.
    EXPECT_EQ(server.RequestCount("/f.bin"), 2 * c.RequestsPerStart);
    bed.manager->StopAllDownloads();
}

// The generator turns Name into a part of the test's name, so it may contain only letters, digits
// and underscores.
INSTANTIATE_TEST_SUITE_P(Results, FinalFailureTest,
                         ::testing::Values(FinalFailureCase{"NotFound", 404, kUnlimited, 1},
                                           FinalFailureCase{"AttemptsUsedUp", 500, 2, 2}),
                         [](const auto& info) { return std::string(info.param.Name); });
TEST(ManagerThread, ADownloadBehindTheServerLimitWaitsWithoutAttemptsWhileTheAutosaveGoesOn) {
    struct Case {
        const char* Name;
        size_t Downloads; // the last one finds the server's connections taken
        uint32_t MaxPerServer;
    };
    // Each case has exactly one download more than the limit allows, so one, and only the last,
    // has to wait.
    const Case cases[] = {
        {"a limit of one per server", 2, 1},
        {"thirty-one downloads on one host of the LAN preset", 31, 30},
    };
    const std::string limitText = EnglishTexts().Text(kServerLimitString);
    const std::string attemptText = EnglishTexts().Text(187);
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestHttpServer server;
        std::atomic<int> saveAlls{0};
        ManagerTestbed bed(250, 1000);
        bed.manager->SetSaveAllPoster([&] { ++saveAlls; });
        bed.manager->SetAutosavePeriod(1000);
        bed.SetLimits(kNoLimit, c.MaxPerServer, kNoLimit);
        std::vector<EntryTemplate> list;
        // Only the last file is small and unthrottled: it ends soon once it gets a connection. The
        // others need about 1000 seconds each and hold theirs until the test stops one.
        const std::string lastPath = "/w" + std::to_string(c.Downloads - 1) + ".bin";
        for (size_t i = 0; i < c.Downloads; ++i) {
            const std::string path = "/w" + std::to_string(i) + ".bin";
            server.SetRoute(path, path == lastPath ? TestRoute::Pattern(100'000)
                                                   : Throttled(50'000'000, 50'000));
            list.push_back(bed.Template(server.Url(path), 2, 1,
                                        [](DownloadOptions& o) { o.MaxSections = 1; }));
        }
        const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(list), std::nullopt);
        ASSERT_EQ(ids.size(), c.Downloads);
        const EntryRef first = bed.manager->FindDownload(ids.front());
        const EntryRef last = bed.manager->FindDownload(ids.back());
        auto limitLines = [&] {
            size_t n = 0;
            for (const LogRecord& r : last->Log())
                n += r.Text == limitText ? 1 : 0;
            return n;
        };
        ASSERT_TRUE(bed.WaitFor(
            [&] {
                // Sums the open connections of all entries. Only when every download but the last
                // has one is the server's limit really used up, and the checks below mean
                // something.
                size_t open = 0;
                for (const EntryRef& e : bed.manager->Entries())
                    open += static_cast<size_t>(e->GetDownload().GetDownloader().RunningCount());
                return open == c.Downloads - 1;
            },
            30000));
        // Several autosaves while it waits: the waiting takes nothing from the beat.
        ASSERT_TRUE(bed.WaitFor([&] { return saveAlls.load() >= 3; }, 30000))
            << saveAlls.load() << " autosaves";
        // Waiting is a state of the entry, not of a worker: no worker is active, the server has
        // seen no request, and the log tells of the limit once, however many passes have gone by.
        EXPECT_FALSE(last->GetDownload().IsWorkerActive());
        EXPECT_EQ(last->Waiting(), WaitReason::ServerLimit);
        EXPECT_EQ(server.RequestCount(lastPath), 0u);
        EXPECT_EQ(limitLines(), 1u) << LogText(last);
        // No attempt line either, so a long wait cannot use up the attempts a download is given.
        for (const LogRecord& r : last->Log())
            EXPECT_NE(r.Text, attemptText);

        // A connection that comes free is taken at once.
        bed.manager->StopDownloads({first}, true);
        ASSERT_TRUE(bed.WaitFor([&] { return IsCompleted(last->GetDownload()); }, 30000))
            << LogText(last);
        EXPECT_EQ(limitLines(), 1u);
        // The reason is cleared once the download has run, so the entry no longer shows a wait
        // that is over.
        EXPECT_EQ(last->Waiting(), WaitReason::None);
        bed.manager->StopAllDownloads();
    }
}

// At 100'000 bytes per second the file needs 30 seconds, which leaves ample time to restart in the
// middle of it. Two copies add the risk that one download takes up the other's file.
TEST(ManagerRestart, ADownloadWhoseProgressWasNotSavedContinuesInItsOwnPartialFile) {
    struct Case {
        const char* Name;
        size_t Copies; // downloads of the same URL into the same folder
    };
    const Case cases[] = {{"one download", 1}, {"two downloads of one URL", 2}};
    constexpr uint64_t kSize = 3'000'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestHttpServer server;
        server.SetRoute("/movie.bin", Throttled(kSize, 100'000));
        // No beat during the test: the only saves are the ones the downloads ask for.
        ManagerTestbed bed(600'000, 600'000);
        std::vector<EntryTemplate> list;
        for (size_t i = 0; i < c.Copies; ++i)
            list.push_back(bed.Template(server.Url("/movie.bin"), 2, 1,
                                        [](DownloadOptions& o) { o.MaxSections = 1; }));
        const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(list), std::nullopt);
        ASSERT_EQ(ids.size(), c.Copies);
        // Keeps only names that begin with "movie", which leaves out other files in the folder,
        // and sorts them because directory_iterator promises no order.
        auto partialFiles = [&] {
            std::vector<std::string> names;
            for (const auto& item : std::filesystem::directory_iterator(bed.work.Path()))
                if (item.path().filename().string().rfind("movie", 0) == 0)
                    names.push_back(item.path().filename().string());
            std::sort(names.begin(), names.end());
            return names;
        };
        // In sorted order: a space comes before a dot, so "movie (1)" stands before "movie.bin".
        std::vector<std::string> expected = {"movie.bin.!!!"};
        if (c.Copies == 2)
            expected = {"movie (1).bin.!!!", "movie.bin.!!!"};
        ASSERT_TRUE(bed.WaitFor(
            [&] {
                // Names and data together: every partial file exists, and the server has sent
                // 100'000 bytes per copy, 200'000 for two.
                return partialFiles() == expected &&
                       server.BodyBytesSent("/movie.bin") >= 100'000 * c.Copies;
            },
            20000));

        // Killed before any section was saved; the next start knows only what was recorded.
        bed.Restart();
        // The new route has no throttle, so that the rest arrives well within the wait.
        server.SetRoute("/movie.bin", TestRoute::Pattern(kSize));
        ASSERT_TRUE(bed.manager->Load().Ok);
        ASSERT_EQ(bed.manager->Count(), c.Copies);
        const std::vector<EntryRef> entries = bed.manager->Entries();
        // Nobody starts the loaded downloads here: they were queued when they were recorded, and
        // loading them is enough to make them go on.
        ASSERT_TRUE(bed.WaitFor(
            [&] {
                return std::all_of(entries.begin(), entries.end(),
                                   [](const EntryRef& e) { return IsCompleted(e->GetDownload()); });
            },
            30000))
            << LogText(entries[0]);
        std::vector<std::string> finals = {"movie.bin"};
        if (c.Copies == 2)
            finals = {"movie (1).bin", "movie.bin"};
        // An exact list: a leftover partial file or a further numbered copy would show that a
        // download had begun anew instead of taking up its own file.
        EXPECT_EQ(partialFiles(), finals);
        for (const std::string& name : finals) {
            std::ifstream in(bed.work / name, std::ios::binary);
            const std::string data((std::istreambuf_iterator<char>(in)),
                                   std::istreambuf_iterator<char>());
            EXPECT_EQ(data.size(), kSize) << name;
            // Checked from offset 0 over the whole length, so a gap or an overlap where the old
            // and the new data meet would be found.
            EXPECT_TRUE(MatchesPattern(0, data.data(), data.size())) << name;
        }
    }
}

TEST(ManagerRestart, ADownloadThatFinishedJustBeforeAKillIsCompleteAfterTheRestart) {
    struct Case {
        const char* Name;
        bool SavedHalfway; // whether the list recorded its sections while it ran
    };
    // A small file may finish between two autosaves, so that only the saves the download asks
    // for ever record it.
    const Case cases[] = {{"sections recorded halfway", true},
                          {"sections never recorded by an autosave", false}};
    // About two seconds at 200'000 bytes per second: long enough to save the list after the first
    // quarter, 100'000 bytes, while the download still runs.
    constexpr uint64_t kSize = 400'000;
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        TestHttpServer server;
        server.SetRoute("/album.bin", Throttled(kSize, 200'000));
        // No beat during the test: the only saves are the ones made here and the ones asked for.
        ManagerTestbed bed(600'000, 600'000);
        std::vector<EntryTemplate> list;
        list.push_back(bed.Template(server.Url("/album.bin"), 2, 1,
                                    [](DownloadOptions& o) { o.MaxSections = 1; }));
        ASSERT_EQ(bed.manager->AddDownloads(std::move(list), std::nullopt).size(), 1u);
        const EntryRef entry = bed.manager->EntryAt(0);
        // The download completes and renames its file, and the program is killed before the
        // list records that.
        if (c.SavedHalfway) {
            ASSERT_TRUE(bed.WaitFor([&] { return server.BodyBytesSent("/album.bin") >= kSize / 4; },
                                    20000));
            ASSERT_TRUE(bed.manager->Save().Ok);
        }
        ASSERT_TRUE(bed.WaitFor([&] { return IsCompleted(entry->GetDownload()); }, 30000))
            << LogText(entry);
        // Taken before the restart as the mark to compare with: any later request would mean that
        // the finished file was fetched again.
        const size_t requests = server.RequestCount("/album.bin");
        bed.Restart();
        ASSERT_TRUE(bed.manager->Load().Ok);
        ASSERT_EQ(bed.manager->Count(), 1u);
        const EntryRef again = bed.manager->EntryAt(0);
        // Checked straight after loading, without a wait, since the completion must be known from
        // the record and the disk and not from a new run.
        EXPECT_TRUE(IsCompleted(again->GetDownload())) << LogText(again);
        EXPECT_EQ(again->GetDownload().GetOptions().FileName, bed.work / "album.bin");
        // A cleared flag keeps the scheduling passes from starting the finished download.
        EXPECT_EQ(again->StartFlag(), 0u);
        // Nothing is fetched again, so no second copy can appear under a numbered name.
        EXPECT_EQ(server.RequestCount("/album.bin"), requests);
        bed.manager->StopAllDownloads();
        std::vector<std::string> names;
        for (const auto& item : std::filesystem::directory_iterator(bed.work.Path()))
            if (item.path().filename().string().rfind("album", 0) == 0)
                names.push_back(item.path().filename().string());
        EXPECT_EQ(names, std::vector<std::string>{"album.bin"});
    }
}

// Removal must find the partial file without any recorded section to lead to it; otherwise the
// file would stay behind with no entry that knows of it.
TEST(ManagerRestart, RemovingWithItsFileDeletesAPartialFileWhoseSectionsWereNeverSaved) {
    TestHttpServer server;
    server.SetRoute("/movie.bin", Throttled(3'000'000, 100'000));
    ManagerTestbed bed(600'000, 600'000);
    std::vector<EntryTemplate> list;
    list.push_back(bed.Template(server.Url("/movie.bin"), 2, 0,
                                [](DownloadOptions& o) { o.MaxSections = 1; }));
    const std::vector<uint32_t> ids = bed.manager->AddDownloads(std::move(list), std::nullopt);
    ASSERT_EQ(ids.size(), 1u);
    bed.manager->StartDownloads({bed.manager->FindDownload(ids[0])});
    const std::string partial = bed.work / "movie.bin.!!!";
    // The file must exist and data must flow before the restart, or there would be nothing on the
    // disk to delete.
    ASSERT_TRUE(bed.WaitFor(
        [&] { return FileSizeAt(partial) >= 0 && server.BodyBytesSent("/movie.bin") > 0; }, 20000));

    bed.Restart();
    ASSERT_TRUE(bed.manager->Load().Ok);
    EntryRef entry = bed.manager->EntryAt(0);
    ASSERT_TRUE(entry);
    // Confirms the starting point: the loaded entry knows no sections, although its partial file
    // is there.
    EXPECT_EQ(entry->GetDownload().GetDownloader().SectionCount(), 0u);
    // The answer is queued first because RemoveEntries asks the question while it runs.
    bed.questions->Queue(DeleteFileAnswer::Yes);
    EXPECT_EQ(bed.manager->RemoveEntries({entry}), 1u);
    // Drops the test's own reference, so that it does not keep the removed entry alive during the
    // wait.
    entry.Reset();
    // Polled, because the file may go a moment after RemoveEntries has returned.
    EXPECT_TRUE(bed.WaitFor([&] { return FileSizeAt(partial) < 0; }, 20000));
}

} // namespace
} // namespace torvik::test
