// The trend-file lock: held by the agent around each prediction pass and
// each trend-file deletion, and by a viewer for the whole read of a chart.
#ifndef VATIX_TRENDVIEWER_TRENDLOCK_H
#define VATIX_TRENDVIEWER_TRENDLOCK_H

#include <pthread.h>

extern pthread_mutex_t tvmut;

// 0 lock now held, 2 the agent is stopping, 5 the lock stayed busy.
int trendViewerLockFiles();
// 0 released, 5 the mutex refused.
int trendViewerUnlockFiles();

#endif
