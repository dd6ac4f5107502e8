// The trend-file lock and the readers behind the viewer natives.
#ifndef VATIX_TRENDVIEWER_TRENDVIEWER_H
#define VATIX_TRENDVIEWER_TRENDVIEWER_H

#include <jni.h>
#include <pthread.h>

extern pthread_mutex_t tvmut;

// 0 lock now held, 2 the agent is stopping, 5 the lock stayed busy.
int trendViewerLockFiles();
// 0 released, 5 the mutex refused.
int trendViewerUnlockFiles();

#endif
