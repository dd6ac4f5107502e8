#include "bridge/javaThreadSync.h"

#include <errno.h>
#include <time.h>

#include "base/DEBUGMSG.h"

pthread_mutex_t mut = PTHREAD_MUTEX_INITIALIZER;
pthread_cond_t pleaseStopCond = PTHREAD_COND_INITIALIZER;
int continueExecuting = 0;

// The sleep's deadline is taken on the monotonic clock, so that a step of
// the real-time clock (an administrator, NTP) can neither stretch a sleep
// by the size of a backward step nor cut it short. A static initialiser
// cannot choose the condition's clock, so the condition is set up again,
// once, with that attribute before its first use.
static pthread_once_t condOnce = PTHREAD_ONCE_INIT;

static void initStopCondition() {
    pthread_condattr_t attr;
    pthread_condattr_init(&attr);
    pthread_condattr_setclock(&attr, CLOCK_MONOTONIC);
    pthread_cond_destroy(&pleaseStopCond);  // never waited on yet
    pthread_cond_init(&pleaseStopCond, &attr);
    pthread_condattr_destroy(&attr);
}

int javaThreadSyncSleep(int seconds) {
    pthread_once(&condOnce, initStopCondition);
    pthread_mutex_lock(&mut);
    struct timespec deadline;
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    deadline.tv_sec += seconds;
    // One wait: a stop request, the deadline or a spurious wake-up ends it.
    int rc = pthread_cond_timedwait(&pleaseStopCond, &mut, &deadline);
    pthread_mutex_unlock(&mut);
    if (rc != ETIMEDOUT && rc != EINTR && rc != 0) {
        time_t now = time(nullptr);
        char when[32] = "";
        ctime_r(&now, when);
        DEBUGMSG("javaThreadSyncSleep(%d) returned %d=0x%08x (ERROR). timeOfDay=%s", seconds, rc, (unsigned)rc, when);
    }
    return rc;
}

int javaThreadSyncPleaseStop() {
    pthread_once(&condOnce, initStopCondition);
    pthread_mutex_lock(&mut);
    continueExecuting = 0;
    int rc = pthread_cond_broadcast(&pleaseStopCond);
    pthread_mutex_unlock(&mut);
    return rc;
}

void setContinueExecuting(int value) {
    pthread_mutex_lock(&mut);
    continueExecuting = value;
    pthread_mutex_unlock(&mut);
}

int readContinueExecuting() {
    pthread_mutex_lock(&mut);
    int value = continueExecuting;
    pthread_mutex_unlock(&mut);
    return value;
}
