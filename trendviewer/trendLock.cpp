// The trend-file lock: held by the agent around each prediction pass and
// each trend-file deletion, and by a viewer for the whole read of a chart.
#include <errno.h>
#include <unistd.h>

#include "bridge/javaThreadSync.h"
#include "trendviewer/trendLock.h"

pthread_mutex_t tvmut = PTHREAD_MUTEX_INITIALIZER;

// Whether the calling thread took the lock through trendViewerLockFiles. A
// host thread that calls trendViewerUnlockFiles without holding the lock is
// refused instead of releasing the lock that the agent or another viewer
// holds (unlocking a mutex held by another thread is undefined).
static thread_local int holdsTrendLock = 0;

int trendViewerLockFiles() {
    // mut only for the read of the stop flag, never together with tvmut.
    if (readContinueExecuting() == 0) return 2;
    const int attempts = 4;
    for (int attempt = 1; attempt <= attempts; ++attempt) {
        if (pthread_mutex_trylock(&tvmut) == 0) {
            holdsTrendLock = 1;
            return 0;
        }
        if (attempt < attempts) sleep(1);
    }
    return 5;
}

// 5 when the calling thread does not hold the lock or the mutex refuses.
int trendViewerUnlockFiles() {
    if (!holdsTrendLock) return 5;
    if (pthread_mutex_unlock(&tvmut) != 0) return 5;
    holdsTrendLock = 0;
    return 0;
}
