// The prediction pass over all resources.
#ifndef VATIX_PREDICTION_PREDICTOR_H
#define VATIX_PREDICTION_PREDICTOR_H

#include <stdint.h>

#include "prediction/select_model_and_predict.h"
#include "resources/records.h"

extern double InnerTolerance;
extern double OuterTolerance;

// The window of the resource being predicted: NumberOfValidDataPoints pairs
// (time, value) in time order, reallocated for every resource.
extern double* FirstPoint;
extern int NumberOfValidDataPoints;

// The prediction pass of the cycle stamped `timeStamp`: every analysed
// resource is diagnosed and its window handed to the exhaustion decision.
// predictor returns 1, or -1 when there is no Clasp or when the pass failed
// (logged); TestforImpendingOutage, the pass itself, returns 1, or -1 when
// a resource's window could not be handed on.
int predictor(Clasp* clasp, int32_t timeStamp);
int TestforImpendingOutage(Clasp* clasp, int32_t timeStamp);
// The window of one resource from its ring, then bestmodel. Returns 1.
int bestmodelVatix(Link* link, char* culprits, int32_t timeStamp);
// The exhaustion decision over `count` pairs (time, value) with the
// resource's limits and the alert horizon. Returns 0.
int bestmodel(Link* link, int count, double* pairs, float upper, float lower, float outer, float inner,
              char* culprits, int32_t timeStamp);
const char* Getdays(double seconds);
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
