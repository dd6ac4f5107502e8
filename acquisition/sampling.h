// The sampling step of every cycle and the archive line it appends.
#ifndef VATIX_ACQUISITION_SAMPLING_H
#define VATIX_ACQUISITION_SAMPLING_H

#include <stdint.h>
#include <time.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/DEBUGMSG.h"
#include "resources/records.h"

// What the sampling steps of one run carry from cycle to cycle: the cycle's
// time, the count of steps, the disk readers with their df captures, and
// the archive's failures already logged. All zero is the state before the
// first step.
struct SamplingRun {
    int32_t TimeStamp;  // the newest cycle's time, seconds since the epoch
    DiskRun disks;      // the df settings and what the disk readers remember
    int steps;          // steps taken in the run; the first refreshes with pass 1
    LogCondition archiveUnopenable;
    LogCondition archiveUnwritable;
    LogCondition archivePartLineStays;
    LogCondition scratchPadUnwritable;  // the scratch-pad takes no records
    // The clock that stamps each cycle, in seconds since the epoch; null is
    // the real time. Something that drives cycles of its own (a test that
    // runs two runs over the same cycles) sets its own.
    time_t (*clock)(void);
};

// The newest cycle's time of the last sampling step in the process: a view
// of that run's TimeStamp, written with it, for tests and tools that look
// at the cycle from outside. The library itself reads the run's.
extern int32_t TimeStamp;

// One sampling step of `run`: stamps the cycle (run->TimeStamp and the
// view), reads every resource,
// discovers new process and disk instances, retires the disks that are no
// longer mounted, appends the cycle's archive line and pushes the samples
// into the rings. A resource whose counter has never given a reading is
// left out of both until its first reading; after that a failed read keeps
// the previous sample, archived and pushed again. Each retired disk Link is handed to `retiring` (when not
// null) while it is still in the chain, right before it is unlinked and
// deleted: the agent removes its trend files there. In the lean profile
// (the Clasp's Settings.Profile) the readers of disks share one capture of
// df and one of df -i per step. Returns 1, also for a
// null Clasp (then only stamped) and when the archive cannot be written
// (logged when that begins); -1 (logged, nothing sampled) when
// RefreshRawData fails.
int RawDataRetrievalAndArchive(SamplingRun* run, Clasp* clasp, void (*retiring)(Link* link) = nullptr);

#endif
