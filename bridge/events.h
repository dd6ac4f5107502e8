// Events to the host: exhaustion, tolerance and fatal events, through static
// methods of the events object's class. Agent thread only.
#ifndef VATIX_BRIDGE_EVENTS_H
#define VATIX_BRIDGE_EVENTS_H

extern int shownUpper;
extern int shownInner;

// Texts may be null. Returns 1 when the host accepted the event (then the
// debug log is saved under the ".event" name), else 0: the host answered
// false, its callback threw, it lacks the method, or there is no host.
int sendEvent(const char* text, double seconds, const char* name, const char* instance, const char* culprit);
// Texts may be null. Return 1 when the host answered true, else 0 as for
// sendEvent. Only a missing host or method and a callback that threw are
// logged.
int sendUpperToleranceEvent(const char* name, const char* instance, double level);
int sendInnerToleranceEvent(const char* name, const char* instance, double level);
void setInitialEventStates();
// Sends ("fatal"-style severity, 0.0, message, no instance, no culprit) and returns.
void error_exit(const char* severity, const char* message);

#endif
