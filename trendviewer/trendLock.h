// The trend-file lock: held by the agent around each prediction pass and
// each trend-file deletion, and by a viewer for the whole read of a chart.
#ifndef VATIX_TRENDVIEWER_TRENDLOCK_H
#define VATIX_TRENDVIEWER_TRENDLOCK_H

#include <pthread.h>

extern pthread_mutex_t tvmut;

// Takes the trend-file lock, trying four times over three seconds.
// Returns 0 when the lock is now held by the calling thread, 2 (not tried)
// when a stop was requested, 5 when it stayed busy.
int trendViewerLockFiles();
// Returns 0 when released, 5 when the calling thread does not hold the
// lock (nothing is released) or the mutex refused.
int trendViewerUnlockFiles();

#endif
