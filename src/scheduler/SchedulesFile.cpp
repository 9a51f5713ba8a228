/*
 * Turns the task list and the log into bytes and back. SerializeSchedules and ReadTask must agree
 * field by field, since no record carries a length or a tag: a field added on one side shifts
 * everything after it. Loading reads the file, parses it and picks a message from the two Ok
 * flags; saving serializes everything and replaces the file through the atomic writer. Parsing
 * also brings each task up to date with the given time, so loaded tasks can differ from the stored
 * ones.
 */
#include "scheduler/SchedulesFile.h"

#include "common/AtomicFile.h"
#include "common/SavedString.h"
#include "scheduler/Scheduler.h"

namespace torvik {

namespace {

// Tells which argument slots, counted from 1, stand for data that follows the record: strings for
// a launch, dial or hang-up, the id list for the two listed actions. Both directions use it, and
// such slots are 0 in the file and after reading.
bool ArgIsText(TaskAction action, int number) {
    switch (action) {
    case TaskAction::LaunchProgram:
        return number == 1 || number == 2;
    case TaskAction::StartListed:
    case TaskAction::StopListed:
    case TaskAction::DialUp:
    case TaskAction::HangUp:
        return number == 1;
    default:
        return false;
    }
}

void WriteTime(ByteWriter& out, FileTime time) {
    out.U32(LowHalf(time));
    out.U32(HighHalf(time));
}

bool ReadTime(ByteReader& in, FileTime& time) {
    uint32_t low = 0;
    uint32_t high = 0;
    if (!in.U32(low) || !in.U32(high))
        return false;
    time = FromHalves(low, high);
    return true;
}

bool ReadTask(ByteReader& in, ScheduleTask& task) {
    uint32_t action = 0;
    if (!in.U32(action))
        return false;
    for (uint32_t& arg : task.Args)
        if (!in.U32(arg))
            return false;
    uint32_t trigger = 0;
    if (!in.U32(trigger))
        return false;
    for (uint32_t& word : task.TriggerData)
        if (!in.U32(word))
            return false;
    // The operands are evaluated left to right, so their order is the order of the fields in the
    // file.
    if (!ReadTime(in, task.LastRun) || !ReadTime(in, task.NextRun) || !in.U32(task.Enabled) ||
        !in.U32(task.Confirmation))
        return false;
    // Codes outside the tables make a record we cannot act on: the file is damaged there.
    if (action >= kTaskActionCount || trigger >= kTaskTriggerCount)
        return false;
    task.Action = static_cast<TaskAction>(action);
    task.Trigger = static_cast<TaskTrigger>(trigger);
    for (int number = 1; number <= 5; ++number)
        if (ArgIsText(task.Action, number))
            task.SetArg(number, 0);
    switch (task.Action) {
    case TaskAction::LaunchProgram:
        return ReadSavedString(in, task.Text1) && ReadSavedString(in, task.Text2);
    case TaskAction::StartListed:
    case TaskAction::StopListed: {
        uint32_t count = 0;
        // The count is checked against the bytes left before anything is allocated: with 12 bytes
        // left, 3 ids pass and 4 fail, so a damaged count cannot ask for gigabytes.
        if (!in.U32(count) || count > in.Remaining() / 4)
            return false;
        task.Ids.resize(count);
        for (uint32_t& id : task.Ids)
            if (!in.U32(id))
                return false;
        return true;
    }
    case TaskAction::DialUp:
    case TaskAction::HangUp:
        return ReadSavedString(in, task.Text1);
    default:
        return true;
    }
}

} // namespace

std::string SerializeSchedules(const std::vector<ScheduleTask>& tasks,
                               const std::vector<LogRecord>& log) {
    ByteWriter out;
    out.U32(static_cast<uint32_t>(tasks.size()));
    // One record is 20 words: action, 5 arguments, trigger, 7 trigger words, two times of 2 words
    // each, Enabled and Confirmation, which makes the 80 bytes of kTaskRecordBytes.
    for (const ScheduleTask& task : tasks) {
        out.U32(static_cast<uint32_t>(task.Action));
        for (int number = 1; number <= 5; ++number)
            out.U32(ArgIsText(task.Action, number) ? 0 : task.Arg(number));
        out.U32(static_cast<uint32_t>(task.Trigger));
        for (uint32_t word : task.TriggerData)
            out.U32(word);
        WriteTime(out, task.LastRun);
        WriteTime(out, task.NextRun);
        out.U32(task.Enabled);
        out.U32(task.Confirmation);
        switch (task.Action) {
        case TaskAction::LaunchProgram:
            // A launch task always has a program; "no arguments" is the empty string.
            WriteSavedString(out, task.Text1.value_or(""));
            WriteSavedString(out, task.Text2.value_or(""));
            break;
        case TaskAction::StartListed:
        case TaskAction::StopListed:
            out.U32(static_cast<uint32_t>(task.Ids.size()));
            for (uint32_t id : task.Ids)
                out.U32(id);
            break;
        case TaskAction::DialUp:
            WriteSavedString(out, task.Text1.value_or(""));
            break;
        // Here the optional itself is written, unlike for a dial: a hang-up without a name means
        // every connection, while an empty string would be a name.
        case TaskAction::HangUp:
            WriteSavedString(out, task.Text1);
            break;
        default:
            break;
        }
    }
    out.U32(static_cast<uint32_t>(log.size()));
    for (const LogRecord& line : log) {
        // Fills the slot that the parser reads into placeholder and drops.
        out.U32(0);
        out.U32(line.Background);
        out.U32(line.TextColour);
        WriteTime(out, line.Time);
        out.U32(line.Image);
        WriteSavedString(out, line.Text);
    }
    return out.Take();
}

SchedulesContent ParseSchedules(std::string_view data, FileTime now) {
    SchedulesContent content;
    ByteReader in(data);
    uint32_t count = 0;
    if (!in.U32(count))
        return content;
    for (uint32_t i = 0; i < count; ++i) {
        ScheduleTask task;
        if (!ReadTask(in, task))
            return content;
        CatchUp(task, now);
        // A Weekly task without a day can never run; it stays in the list, switched off.
        if (task.Trigger == TaskTrigger::Weekly) {
            bool any = false;
            for (uint32_t word : task.TriggerData)
                any = any || word != 0;
            if (!any)
                task.Enabled = 0;
        }
        // Tasks are handed over one by one, so a break in the third record still leaves the first
        // two in the result, with TasksOk false.
        content.Tasks.push_back(std::move(task));
    }
    content.TasksOk = true;
    uint32_t lines = 0;
    if (!in.U32(lines))
        return content;
    std::vector<LogRecord> log;
    for (uint32_t i = 0; i < lines; ++i) {
        LogRecord line;
        uint32_t placeholder = 0;
        std::optional<std::string> text;
        if (!in.U32(placeholder) || !in.U32(line.Background) || !in.U32(line.TextColour) ||
            !ReadTime(in, line.Time) || !in.U32(line.Image) || !ReadSavedString(in, text))
            return content;
        line.Text = text.value_or("");
        log.push_back(std::move(line));
    }
    // The lines collected so far reach the result only after the last one was read; a break among
    // them leaves Log empty.
    content.Log = std::move(log);
    content.LogOk = true;
    return content;
}

SchedulesLoadResult LoadSchedules(const std::string& path, FileTime now) {
    SchedulesLoadResult result;
    FileReadResult file = ReadWholeFile(path, 64ull * 1024 * 1024);
    if (!file.Exists)
        return result;
    result.Exists = true;
    if (!file.Ok) {
        result.MessageString = 415;
        return result;
    }
    result.Content = ParseSchedules(file.Data, now);
    // TasksOk is tested first because LogOk is also false whenever the task block failed.
    if (!result.Content.TasksOk)
        result.MessageString = 415;
    else if (!result.Content.LogOk)
        result.MessageString = 416;
    if (result.MessageString != 0)
        result.DamagedCopyKept = KeepDamagedCopy(path);
    return result;
}

bool SaveSchedules(const std::string& path, const std::vector<ScheduleTask>& tasks,
                   const std::vector<LogRecord>& log) {
    return WriteFileAtomically(path, SerializeSchedules(tasks, log)).Ok;
}

} // namespace torvik
