// The prediction pass over all resources.
#ifndef VATIX_PREDICTION_PREDICTOR_H
#define VATIX_PREDICTION_PREDICTOR_H

#include <stdint.h>

#include "diagnosis/diagnose.h"
#include "prediction/cycleReport.h"
#include "prediction/duration.h"
#include "prediction/predict_exhaustion.h"
#include "prediction/select_model_and_predict.h"
#include "resources/records.h"

// What the prediction passes of one run work with. All zero is the state
// before the first pass; releasePredictionRun frees what it holds.
struct PredictionRun {
    double InnerTolerance;         // the alert horizon of the pass, seconds
    double OuterTolerance;
    // The window of the resource being predicted: NumberOfValidDataPoints
    // pairs (time, value) in time order, reallocated for every resource.
    double* FirstPoint;
    int NumberOfValidDataPoints;
    char Culprits[CULPRIT_TEXT_SIZE];  // the culprit text of a pass, shared by its resources
    DiagnoseRun* pDiagnosis;           // owned; the culprit reports' working memory, made by the first pass
    ExhaustionRun exhaustion;          // the exhaustion decisions' state
    ReportRun report;                  // the cycle reports: each pass fills one
};
// Frees the window (FirstPoint), the culprit reports' working memory and
// the cycle reports (withdrawn from readers first).
void releasePredictionRun(PredictionRun* run);

// The prediction pass of the cycle stamped `timeStamp`: sets the horizon
// from the Clasp's forecast hours and runs TestforImpendingOutage. Returns
// 1, or -1 for a null Clasp or when the pass failed (logged).
int predictor(PredictionRun* run, Clasp* clasp, int32_t timeStamp);
// Diagnoses and predicts every analysed Link (AnalyticalMethod not 0, no
// family declaration) in chain order, all sharing one culprit text, and
// fills the pass's cycle report with a record of every Link (the caller
// publishes it). The sinks are the installed table or the agent's own for
// the Clasp's profile (leanPredictionSinks for lean), whose passCulprits
// runs after the last decision.
// Returns 1, or -1 (logged, the rest of the chain left out) when
// bestmodelVatix does not return 1 for a Link.
int TestforImpendingOutage(PredictionRun* run, Clasp* clasp, int32_t timeStamp);
// Gathers the Link's window into FirstPoint and runs bestmodel on it with
// the limits of its AnalyticalMethod. Returns 1, also when the window
// cannot be allocated (the Link is then predicted on no samples).
int bestmodelVatix(PredictionRun* run, Link* link, char* culprits, int32_t timeStamp);
// Runs the exhaustion decision on count (time, value) pairs, times counted
// from the first. Returns 0 whatever the decision was, and also when its
// arrays cannot be allocated (logged, nothing decided).
int bestmodel(ExhaustionRun* run, Link* link, int count, double* pairs, float upper, float lower, float outer,
              float inner, char* culprits, int32_t timeStamp);
// Log the chain, one line per Link (PDisplayChain), or one Link. Return 1.
int PDisplayChain(Clasp* clasp);
int PPrintLink(Link* link);

// Copies the valid samples of the Link's ring into pairs (time, value), in
// time order, skipping slots that hold -1.0. `pairs` has room for
// min(SampleCount, BufferLength) pairs. Returns the number of pairs.
int collectSamplePairs(const Link* link, double* pairs);
// The settings of model selection for every resource of the prediction
// pass: median window and stride 5, 10 hinge slots, a tail of 50 samples,
// forgetting factor 0.95, selection by "penalty". The offline predictor and
// the benchmarks take them from here too, so that they show what the agent
// predicts. `method` points to text of this definition: never write to it
// or free it.
ModelParams agentModelParams();
// The limits of an AnalyticalMethod (-1 for no limit on that side).
void limitsForMethod(int method, float* lower, float* upper);

#endif
