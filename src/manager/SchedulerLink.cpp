#include "manager/SchedulerLink.h"

namespace torvik {

FileTime NextHourStart(FileTime now) {
    LocalFields fields = ToLocalFields(now);
    // An hour of 24 carries into the next day.
    fields.Hour += 1;
    fields.Minute = 0;
    return FromLocalFields(fields);
}

ScheduledStart DefaultScheduledStart(FileTime now) {
    ScheduledStart start;
    start.NextRun = NextHourStart(now);
    return start;
}

} // namespace torvik
