// Where the prediction pass sends what it does besides deciding: the
// culprit diagnosis, the tolerance and exhaustion events and the trend
// files. The agent's own table sends them to /proc, the host and the data
// directory; a replay of recorded samples installs a table that records
// them instead, and so runs the same decisions as the agent.
#ifndef VATIX_PREDICTION_PREDICTIONSINKS_H
#define VATIX_PREDICTION_PREDICTIONSINKS_H

#include <stdint.h>

#include "bridge/events.h"
#include "diagnosis/diagnose.h"
#include "prediction/cycleReport.h"
#include "prediction/duration.h"
#include "prediction/trendResultFiles.h"
#include "resources/records.h"

struct PredictionSinks {
    // The culprit diagnosis of a resource, appending to the pass's text;
    // results as diagnose's (the pass does not test them).
    int (*diagnose)(DiagnoseRun* run, Link* link, char** culprits);
    // A tolerance event, called only while the run's shownUpper is 0; 1 when the host
    // accepted it, else 0 (the pass does not test it).
    int (*toleranceEvent)(const char* name, const char* instance, double level);
    // An exhaustion event; 1 when the host accepted it (the event states are
    // then reset), else 0.
    int (*exhaustionEvent)(const char* text, double seconds, const char* name, const char* instance,
                           const char* culprit);
    // The trend files of a cycle in which a model was selected; hours is
    // the time to exhaustion, or -1.0 when no crossing lies in the horizon.
    // Results as writeTrendResultFiles's (the pass does not test them).
    int (*trendFiles)(TrendFilesRun* run, const Link* link, float lower, float upper, double hours, const char* model, int m,
                      const float* xp, float* yp, int n, const float* x, const float* y, int32_t timeStamp);
};

// What the exhaustion decisions of one run keep, with the table they send
// to. All zero is the state before the first decision, with the agent's own
// table.
struct ExhaustionRun {
    EventStates events;                     // the tolerance flags
    char DurationText[DURATION_TEXT_SIZE];  // the time to exhaustion of the newest event, as text
    const PredictionSinks* pSinks;          // null: the agent's own
    TrendFilesRun trendFiles;               // the trend files' failures in force
    ResourceReport* pReport;                // the cycle report's record of the resource being decided;
                                            // null: none is kept
};

// diagnose, sendUpperToleranceEvent, sendEvent and writeTrendResultFiles.
extern const PredictionSinks agentPredictionSinks;

// The table the run's passes use (the agent's own unless another is
// installed).
const PredictionSinks* predictionSinks(const ExhaustionRun* run);
// Installs a table for the run's following passes; null restores the
// agent's. The table must outlive its use.
void setPredictionSinks(ExhaustionRun* run, const PredictionSinks* sinks);

#endif
