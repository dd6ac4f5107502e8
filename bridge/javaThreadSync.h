// The cooperative sleep of the agent thread and the stop request of the host.
#ifndef VATIX_BRIDGE_JAVATHREADSYNC_H
#define VATIX_BRIDGE_JAVATHREADSYNC_H

#include <pthread.h>

extern pthread_mutex_t mut;             // guards continueExecuting and pleaseStopCond
extern pthread_cond_t pleaseStopCond;   // waited on by the sleep
extern int continueExecuting;           // 1 while the agent goes on; written under mut

// Sleeps `seconds`, ended early by a stop request. Returns the timed wait's
// result: 0 when woken (by a stop request, or spuriously), ETIMEDOUT when
// the time ran out, EINTR, or another error number (then logged).
int javaThreadSyncSleep(int seconds);
// Clears continueExecuting and wakes the sleeper. Returns 0, or the error
// number of the broadcast.
int javaThreadSyncPleaseStop();
// Sets continueExecuting under mut (research_main sets 1 at entry).
void setContinueExecuting(int value);
// Reads continueExecuting under mut: the value last set, 1 while the agent
// goes on and 0 once a stop was requested.
int readContinueExecuting();

#endif
