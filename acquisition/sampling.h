// The sampling step of every cycle and the archive line it appends.
#ifndef VATIX_ACQUISITION_SAMPLING_H
#define VATIX_ACQUISITION_SAMPLING_H

#include <stdint.h>

#include "resources/records.h"

extern int32_t TimeStamp;  // the cycle's time, seconds since the epoch

// One sampling step: stamps the cycle (TimeStamp), reads every resource,
// discovers new process and disk instances, retires the disks that are no
// longer mounted, appends the cycle's archive line and pushes the samples
// into the rings. A resource whose counter has never given a reading is
// left out of both until its first reading; after that a failed read keeps
// the previous sample, archived and pushed again. Each retired disk Link is handed to `retiring` (when not
// null) while it is still in the chain, right before it is unlinked and
// deleted: the agent removes its trend files there. Returns 1, also for a
// null Clasp (then only stamped) and when the archive cannot be written
// (logged when that begins); -1 (logged, nothing sampled) when
// RefreshRawData fails.
int RawDataRetrievalAndArchive(Clasp* clasp, void (*retiring)(Link* link) = nullptr);

#endif
