// The sampling step of every cycle and the archive line it appends.
#ifndef VATIX_ACQUISITION_SAMPLING_H
#define VATIX_ACQUISITION_SAMPLING_H

#include <stdint.h>

#include "resources/records.h"

extern int32_t TimeStamp;  // the cycle's time, seconds since the epoch

// The whole sampling step: stamps the cycle (TimeStamp), reads every Link,
// discovers new process and disk instances, retires the disks that are no
// longer mounted and appends the cycle's archive line. Each retired disk
// Link is handed to `retiring` (when not null) while it is still in the
// chain, right before it is unlinked and deleted: the agent removes its
// trend files there. Returns 1, or -1 when the refresh of the counters
// failed (logged; nothing else happened in the call).
int RawDataRetrievalAndArchive(Clasp* clasp, void (*retiring)(Link* link) = nullptr);

#endif
