// Events to the host: exhaustion, tolerance and fatal events, through static
// methods of the events object's class. Agent thread only.
#ifndef VATIX_BRIDGE_EVENTS_H
#define VATIX_BRIDGE_EVENTS_H

// The tolerance flags of a run: 1 once a tolerance event of that side was
// shown, until the event states are reset. All zero is the initial state.
struct EventStates {
    int shownUpper;
    int shownInner;
};

// Texts may be null. Returns 1 when the host accepted the event (its
// callback returned true without throwing; the debug log is then saved as
// ".event" and started afresh), 0 when it refused it, threw, lacks the
// method, or there is no host to call.
int sendEvent(const char* text, double seconds, const char* name, const char* instance, const char* culprit);
// The tolerance events, with the same results as sendEvent (an accepted
// one saves no log).
int sendUpperToleranceEvent(const char* name, const char* instance, double level);
int sendInnerToleranceEvent(const char* name, const char* instance, double level);
void setInitialEventStates(EventStates* states);
// Reports a condition the host must hear of: sends one event (severity,
// 0.0, message, no instance, no culprit) and returns; the agent goes on.
void reportFatalToHost(const char* severity, const char* message);

#endif
