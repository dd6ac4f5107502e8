// The cooperative sleep of the agent thread and the stop request of the host.
#ifndef VATIX_BRIDGE_JAVATHREADSYNC_H
#define VATIX_BRIDGE_JAVATHREADSYNC_H

#include <pthread.h>

extern pthread_mutex_t mut;             // guards continueExecuting and pleaseStopCond
extern pthread_cond_t pleaseStopCond;   // waited on by the sleep
extern int continueExecuting;           // 1 while the agent goes on; written under mut

// Sleeps `seconds`, ended early by a stop request. Returns the timed wait's
// result: 0 woken, ETIMEDOUT, EINTR or another error number.
int javaThreadSyncSleep(int seconds);
// Clears continueExecuting and wakes the sleeper; returns the broadcast's result.
int javaThreadSyncPleaseStop();
// Sets continueExecuting under mut (research_main sets 1 at entry).
void setContinueExecuting(int value);
// Reads continueExecuting under mut.
int readContinueExecuting();

#endif
