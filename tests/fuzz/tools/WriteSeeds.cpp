// Writes the seed corpora of the fuzz targets whose inputs are binary records, with the
// program's own writers, so that fuzzing starts from well-formed files:
//   fuzz_write_seeds tests/fuzz/corpus
// Run again when a record layout changes; the seeds are committed.

#include "app/HistoryList.h"
#include "app/LanguageTable.h"
#include "app/SettingsStore.h"
#include "cli/StateFile.h"
#include "engine/Download.h"
#include "engine/SectionTable.h"
#include "manager/DownloadEntry.h"
#include "manager/DownloadsFile.h"
#include "platform/InstanceChannel.h"
#include "platform/SecretProtector.h"
#include "scheduler/SchedulesFile.h"

#include <cstdio>
#include <filesystem>
#include <fstream>
#include <string>
#include <unistd.h>
#include <vector>

namespace {

namespace fs = std::filesystem;
using namespace torvik;

class IdentityProtector final : public SecretProtector {
  public:
    ProtectResult Protect(std::string_view plain) override {
        return {true, std::string(plain), {}};
    }
    UnprotectResult Unprotect(std::string_view stored) override {
        return {UnprotectStatus::Plain, std::string(stored), {}};
    }
};

// An existing seed is truncated, so a second run replaces it. The temporary stream closes at the
// end of the statement, which flushes the bytes.
void Write(const fs::path& folder, const std::string& name, const std::string& bytes) {
    fs::create_directories(folder);
    std::ofstream(folder / name, std::ios::binary | std::ios::trunc) << bytes;
}

// A file that cannot be opened gives an empty string, not an error.
std::string ReadAll(const fs::path& path) {
    std::ifstream in(path, std::ios::binary);
    return std::string(std::istreambuf_iterator<char>(in), {});
}

// Gives two adjoining sections, the first done and the second stopped 1234 bytes in. The small
// scale makes 0-5000 and 5000-10000 with the position at 6234. The large one ends at 5368709120,
// which does not fit in 32 bits, so the table needs the extended form.
std::vector<SectionRecord> SampleSections(bool large) {
    const int64_t scale = large ? (int64_t{5} << 30) : 10000;
    SectionRecord first;
    first.Start = 0;
    first.End = scale / 2;
    first.Position = scale / 2;
    first.State = SectionState::Done;
    SectionRecord second;
    second.Start = scale / 2;
    second.End = scale;
    second.Position = scale / 2 + 1234;
    second.State = SectionState::Stopped;
    return {first, second};
}

} // namespace

int main(int argc, char** argv) {
    if (argc != 2) {
        std::fprintf(stderr, "usage: fuzz_write_seeds CORPUS_FOLDER\n");
        return 2;
    }
    const fs::path corpus = argv[1];
    std::string pattern = "/tmp/torvik-seeds-XXXXXX";
    const fs::path scratch = ::mkdtemp(pattern.data()) ? pattern : "/tmp";
    SettingsStore settings((scratch / "settings").string());
    LanguageTable language;
    IdentityProtector protector;
    DownloadContext context;
    context.Settings = &settings;
    context.Language = &language;

    // Section tables, classic and extended.
    Write(corpus / "SectionTableFuzz", "classic", EncodeSectionTable(SampleSections(false)));
    Write(corpus / "SectionTableFuzz", "extended", EncodeSectionTable(SampleSections(true)));

    // torvik-get's state file.
    DownloadState state;
    state.SourceUrl = "https://example.org/a.iso";
    state.SectionTable = EncodeSectionTable(SampleSections(false));
    state.Params.HostName = "example.org";
    state.Params.Path = "/a.iso";
    Write(corpus / "DownloadStateFuzz", "two-sections", EncodeDownloadState(state));
    state.SectionTable = EncodeSectionTable(SampleSections(true));
    Write(corpus / "DownloadStateFuzz", "large", EncodeDownloadState(state));

    // The downloads file: one fresh entry and one with sections, a comment and a log.
    std::vector<EntryRef> entries;
    for (int i = 0; i < 2; ++i) {
        auto download = std::make_unique<Download>(context);
        (void)download->SetUrl(i == 0 ? "http://files.example/pub/a.zip"
                                      : "ftp://user@mirror.example/iso/b.iso");
        if (i == 1)
            (void)download->LoadSections(EncodeSectionTable(SampleSections(i == 1)));
        EntryRef entry = DownloadEntry::Create(std::move(download));
        entry->SetPriority(i + 1);
        entry->SetGroup(i == 0 ? "Software" : "Video");
        entry->SetComment(i == 0 ? "" : "the ISO");
        entries.push_back(entry);
    }
    Write(corpus / "DownloadsFileFuzz", "two-entries",
          DownloadsFile::Encode(entries, protector).Data);
    Write(corpus / "DownloadsFileFuzz", "empty", "");

    // The control socket's messages.
    InstanceMessage raise;
    raise.Raise = true;
    Write(corpus / "ControlMessageFuzz", "raise", InstanceChannel::EncodeMessage(raise));
    InstanceMessage offer;
    offer.Urls = {"http://a.example/x.zip", "ftp://b.example/y.tar.gz"};
    Write(corpus / "ControlMessageFuzz", "offer", InstanceChannel::EncodeMessage(offer));

    // "history.sav".
    HistoryLists lists;
    lists.UrlHistory.Add("http://a.example/x.zip");
    lists.UrlHistory.Add("https://b.example/y.iso");
    lists.ExplorerAddressHistory.Add("ftp://ftp.example/pub/");
    lists.FolderHistory.Add("/home/u/Downloads");
    const fs::path history = scratch / "history.sav";
    if (SaveHistoryFile(history.string(), lists).Ok)
        Write(corpus / "HistoryFileFuzz", "three-lists", ReadAll(history));

    // A settings file with every kind of value.
    settings.SetUpdateUrl("https://update.example/");
    settings.SetUpdateFile("/tmp/torvik97.exe");
    settings.SetStartMinimized(1);
    Write(corpus / "SettingsGettersFuzz", "values", ReadAll(scratch / "settings"));

    // "schedules.sav": a task of every action, timed and event triggers, and a log.
    std::vector<ScheduleTask> tasks;
    for (uint32_t action = 0; action < kTaskActionCount; ++action) {
        ScheduleTask task;
        task.Action = static_cast<TaskAction>(action);
        task.Trigger = static_cast<TaskTrigger>(action % kTaskTriggerCount);
        task.NextRun = 134223642000000000ull + action * kFileTimeTicksPerMinute;
        task.TriggerData[0] = task.Trigger == TaskTrigger::Periodic ? 90 : 1;
        task.Confirmation = action % 2 == 0 ? 0 : kAllOnes;
        if (task.Action == TaskAction::LaunchProgram) {
            task.Text1 = "/usr/bin/backup";
            task.Text2 = "--quiet";
        } else if (HoldsIdList(task.Action)) {
            task.Ids = {1, 7, 12};
        } else if (task.Action == TaskAction::DialUp) {
            task.Text1 = "Provider";
            task.SetArg(2, kAllOnes);
        }
        tasks.push_back(task);
    }
    LogRecord line;
    line.Text = "Task started";
    line.Time = 134223642000000000ull;
    line.Image = 2;
    Write(corpus / "SchedulesFileFuzz", "every-action", SerializeSchedules(tasks, {line, line}));
    Write(corpus / "SchedulesFileFuzz", "one-task", SerializeSchedules({tasks[1]}, {}));
    Write(corpus / "SchedulesFileFuzz", "empty", "");

    fs::remove_all(scratch);
    return 0;
}
