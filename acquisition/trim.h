// Archive trimming.
#ifndef VATIX_ACQUISITION_TRIM_H
#define VATIX_ACQUISITION_TRIM_H

#include "base/DEBUGMSG.h"

// Trimming runs every cycle, so a failure that lasts (a missing archive, a
// full disk, "temp" on another file system) would be reported every cycle:
// each is reported when it begins, and again only after it has ended. A
// run keeps here which are in force. All zero: none.
struct TrimRun {
    LogCondition sizeUnknown;
    LogCondition archiveUnreadable;
    LogCondition tempUnopenable;
    LogCondition copyFailing;
    LogCondition renameFailing;
};

// Once the archive at path is more than a tenth above maxfilesizeinMB
// (a negative maximum counts as 0), cuts it back to its newest whole lines
// of at most that size, through the file "temp". Returns 1 whatever
// happened: on a failure the archive stays as it was, and the failure is
// reported (a fatal event or a log line) when it begins.
int trim(TrimRun* run, const char* path, int maxfilesizeinMB);
// The size of the file in bytes, or -1 when path is null or the file
// cannot be examined (reported as a fatal event when that begins).
long long getfilesize(TrimRun* run, const char* path);

#endif
