// Where the prediction pass sends what it does besides deciding: the
// culprit diagnosis, the tolerance and exhaustion events and the trend
// files. The agent's own table sends them to /proc, the host and the data
// directory; a replay of recorded samples installs a table that records
// them instead, and so runs the same decisions as the agent. The agent has
// a table for each profile: the default one diagnoses every resource
// before its decision; the lean profile's makes the culprit reports after
// the decisions, only for the resources whose decisions need them, from one
// scan of /proc.
#ifndef VATIX_PREDICTION_PREDICTIONSINKS_H
#define VATIX_PREDICTION_PREDICTIONSINKS_H

#include <stdint.h>

#include "bridge/events.h"
#include "diagnosis/diagnose.h"
#include "prediction/cycleReport.h"
#include "prediction/duration.h"
#include "prediction/trendResultFiles.h"
#include "resources/records.h"

// What a pass hands the sinks that make its culprit reports after its
// decisions.
struct PassCulprits {
    DiagnoseRun* diagnosis;  // the culprit reports' working memory (null: no memory for it)
    Clasp* clasp;            // the chain of the pass
    char* text;              // the pass's culprit text, CULPRIT_TEXT_SIZE characters
};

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
    // For a table whose culprit reports wait for the decisions (null in
    // others): the culprit text of an exhaustion event of `link`, made when
    // the event is due, as the text that diagnose would have given it
    // before its decision.
    const char* (*eventCulprits)(PassCulprits* pass, Link* link);
    // And after the pass's decisions: the culprit reports that they need.
    void (*passCulprits)(PassCulprits* pass, int32_t timeStamp);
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
    const PredictionSinks* pProfileSinks;   // the agent's own table for the profile of the pass, set by
                                            // the pass; null: the default profile's
    PassCulprits* pPass;                    // the pass being run, for eventCulprits; null outside a pass
};

// diagnose, sendUpperToleranceEvent, sendEvent and writeTrendResultFiles:
// the agent's own table in the default profile (profile=spec).
extern const PredictionSinks agentPredictionSinks;

// The agent's own table in the lean profile: no diagnosis before a
// decision (noCulpritDiagnosis); an event's culprit text made when the
// event is due (leanEventCulprits); after the decisions, the reports of the
// resources whose notification is pending (leanPassCulprits); the events
// and trend files as in agentPredictionSinks.
extern const PredictionSinks leanPredictionSinks;

// Whether the prediction pass predicts (and so diagnoses) a Link: it has an
// analytical method and is no family declaration.
bool predictedInPass(const Link* link);
// A diagnosis that does nothing: returns 1.
int noCulpritDiagnosis(DiagnoseRun* run, Link* link, char** culprits);
// The culprit text of an exhaustion event of `link`, made afresh in
// pass->text: the items of every report that diagnose would have made in
// the pass up to and including the link's own, in chain order, from the
// cycle's one scan of /proc. That scan reads what every report of the chain
// needs, so that it also serves the reports made after the decisions. No
// report file is written. Returns pass->text (empty when the scan failed).
const char* leanEventCulprits(PassCulprits* pass, Link* link);
// After the decisions of the pass stamped timeStamp: the culprit report of
// every predicted resource whose notification is pending (its onset, a
// cycle while it is pending, an event), each written from the cycle's one
// scan of /proc, which reads what those reports need. Nothing when none is
// pending.
void leanPassCulprits(PassCulprits* pass, int32_t timeStamp);

// The table the run's passes use: the one installed, else the agent's own
// for the profile of the pass.
const PredictionSinks* predictionSinks(const ExhaustionRun* run);
// Installs a table for the run's following passes; null restores the
// agent's. The table must outlive its use.
void setPredictionSinks(ExhaustionRun* run, const PredictionSinks* sinks);

#endif
