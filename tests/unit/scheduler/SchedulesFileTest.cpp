// "schedules.sav": the exact bytes, what a damaged file keeps, and the atomic save.

#include "scheduler/SchedulesFile.h"

#include "support/TempFolder.h"

#include <fstream>
#include <gtest/gtest.h>
#include <sstream>

namespace torvik {
namespace {

// Pairs of hex digits; blanks between them are only for the reader.
std::string FromHex(const std::string& hex) {
    std::string digits;
    for (char c : hex)
        if (c != ' ')
            digits += c;
    std::string out;
    for (size_t i = 0; i + 1 < digits.size(); i += 2)
        out.push_back(static_cast<char>(std::stoi(digits.substr(i, 2), nullptr, 16)));
    return out;
}

// Three tasks and one log line, assembled field by field.
const std::string kFixture = FromHex(
    "03 00 00 00" // task count
    // 1: hang up every connection when all downloads stopped
    "06 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00" // action, args
    "06 00 00 00"                                                                  // trigger
    "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    "ff ff ff ff  ff ff ff ff" // LastRun Never
    "00 00 00 00  00 00 00 00" // NextRun
    "01 00 00 00  1e 00 00 00" // enabled, 30 s
    "ff ff ff ff"              // no entry name
    // 2: launch /bin/true without arguments, once
    "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    "00 00 00 00"
    "00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    "ff ff ff ff  ff ff ff ff"
    "02 00 00 00  01 00 00 00" // low half first
    "01 00 00 00  00 00 00 00"
    "09 00 00 00  2f 62 69 6e 2f 74 72 75 65" // "/bin/true"
    "00 00 00 00"                             // "" arguments
    // 3: start downloads 7 and 3 every 90 minutes, disabled, ask and wait
    "01 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    "02 00 00 00"
    "5a 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00  00 00 00 00"
    "10 00 00 00  20 00 00 00"
    "30 00 00 00  40 00 00 00"
    "00 00 00 00  ff ff ff ff"
    "02 00 00 00  07 00 00 00  03 00 00 00" // ids
    // log
    "01 00 00 00"
    "00 00 00 00  96 e6 96 00  00 00 00 00  05 00 00 00 06 00 00 00  02 00 00 00"
    "02 00 00 00  6f 6b");

constexpr size_t kHangUpBytes = kTaskRecordBytes + 4; // the record and its missing name
constexpr size_t kLogBytes = 4 + kLogLineRecordBytes + 4 + 2;

std::vector<ScheduleTask> FixtureTasks() {
    ScheduleTask hangUp;
    hangUp.Action = TaskAction::HangUp;
    hangUp.Trigger = TaskTrigger::DownloadsStopped;
    hangUp.Confirmation = 30;
    ScheduleTask launch;
    launch.Action = TaskAction::LaunchProgram;
    launch.Text1 = "/bin/true";
    launch.Text2 = "";
    launch.NextRun = FromHalves(2, 1);
    ScheduleTask start;
    start.Action = TaskAction::StartListed;
    start.Ids = {7, 3};
    start.Trigger = TaskTrigger::Periodic;
    start.TriggerData[0] = 90;
    start.LastRun = FromHalves(0x10, 0x20);
    start.NextRun = FromHalves(0x30, 0x40);
    start.Enabled = 0;
    start.Confirmation = kAllOnes;
    return {hangUp, launch, start};
}

std::vector<LogRecord> FixtureLog() {
    LogRecord line;
    line.Text = "ok";
    line.Background = 0x0096E696;
    line.Time = FromHalves(5, 6);
    line.Image = 2;
    return {line};
}

TEST(SchedulesFile, WrittenBytesEqualTheHandAssembledFile) {
    EXPECT_EQ(SerializeSchedules(FixtureTasks(), FixtureLog()), kFixture);
    EXPECT_EQ(SerializeSchedules({}, {}), std::string(8, '\0'));
}

TEST(SchedulesFile, ReadsBackWhatItWrote) {
    // Read at a time before every stored run, so CatchUp changes nothing.
    const SchedulesContent content = ParseSchedules(kFixture, 0);
    ASSERT_TRUE(content.TasksOk);
    ASSERT_TRUE(content.LogOk);
    EXPECT_EQ(content.Tasks, FixtureTasks());
    EXPECT_EQ(content.Log, FixtureLog());
    EXPECT_FALSE(content.Tasks[0].Text1.has_value());
    ASSERT_TRUE(content.Tasks[1].Text2.has_value());
    EXPECT_TRUE(content.Tasks[1].Text2->empty());
}

TEST(SchedulesFile, DamagedFileKeepsTheTasksReadAndACopy) {
    test::TempFolder dir;
    const std::string path = dir.Path() + "/schedules.sav";
    struct Case {
        const char* Name;
        std::string Bytes;
        size_t Tasks;
        int Message;
    } cases[] = {
        // The count promises a fourth task that is not there (the log block cut off too).
        {"count too large",
         [] {
             std::string b = kFixture;
             b[0] = 4;
             return b.substr(0, b.size() - kLogBytes);
         }(),
         3, 415},
        {"cut inside the second task", kFixture.substr(0, 4 + kHangUpBytes + 40), 1, 415},
        // The program name of the second task claims 100001 bytes.
        {"string longer than allowed",
         [] {
             std::string b = kFixture;
             b.replace(4 + kHangUpBytes + kTaskRecordBytes, 4, std::string("\xa1\x86\x01\x00", 4));
             return b;
         }(),
         1, 415},
        {"log cut", kFixture.substr(0, kFixture.size() - 1), 3, 416},
    };
    for (const Case& c : cases) {
        SCOPED_TRACE(c.Name);
        { std::ofstream(path, std::ios::binary) << c.Bytes; }
        std::remove((path + ".damaged").c_str());
        const SchedulesLoadResult result = LoadSchedules(path, 0);
        EXPECT_TRUE(result.Exists);
        EXPECT_EQ(result.Content.Tasks.size(), c.Tasks);
        EXPECT_EQ(result.MessageString, c.Message);
        EXPECT_TRUE(result.Content.Log.empty());
        EXPECT_TRUE(result.DamagedCopyKept);
        std::ifstream copy(path + ".damaged", std::ios::binary);
        std::stringstream bytes;
        bytes << copy.rdbuf();
        EXPECT_EQ(bytes.str(), c.Bytes);
    }
}

TEST(SchedulesFile, MissingFileIsNoErrorAndSaveReplacesTheFileWhole) {
    test::TempFolder dir;
    const std::string path = dir.Path() + "/schedules.sav";
    const SchedulesLoadResult none = LoadSchedules(path, 0);
    EXPECT_FALSE(none.Exists);
    EXPECT_EQ(none.MessageString, 0);
    ASSERT_TRUE(SaveSchedules(path, FixtureTasks(), FixtureLog()));
    ASSERT_TRUE(SaveSchedules(path, {}, {}));
    const SchedulesLoadResult loaded = LoadSchedules(path, 0);
    EXPECT_TRUE(loaded.Content.TasksOk && loaded.Content.LogOk);
    EXPECT_TRUE(loaded.Content.Tasks.empty());
    // A folder that cannot take the file leaves the save failed, not half done.
    EXPECT_FALSE(SaveSchedules(dir.Path() + "/missing/schedules.sav", {}, {}));
}

TEST(SchedulesFile, StoredWeeklyTaskInThePastMovesForwardWhileLoading) {
    std::vector<ScheduleTask> tasks(1);
    tasks[0].Action = TaskAction::StartAll;
    tasks[0].Trigger = TaskTrigger::Weekly;
    tasks[0].TriggerData[1] = 1; // Monday
    LocalFields f;
    f.Year = 2024;
    f.Month = 1;
    f.Day = 8; // a Monday
    f.Hour = 9;
    tasks[0].NextRun = FromLocalFields(f);
    f.Day = 15;
    f.Hour = 12;
    const FileTime now = FromLocalFields(f);
    const SchedulesContent content = ParseSchedules(SerializeSchedules(tasks, {}), now);
    ASSERT_EQ(content.Tasks.size(), 1u);
    f.Day = 22;
    f.Hour = 9;
    EXPECT_EQ(content.Tasks[0].NextRun, FromLocalFields(f));
}

} // namespace
} // namespace torvik
