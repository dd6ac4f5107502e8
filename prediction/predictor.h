// The prediction pass over all resources.
#ifndef VATIX_PREDICTION_PREDICTOR_H
#define VATIX_PREDICTION_PREDICTOR_H

#include "resources/records.h"

extern double InnerTolerance;
extern double OuterTolerance;

int predictor(Clasp* clasp);
int TestforImpendingOutage(Clasp* clasp);
int bestmodelVatix(Link* link, char* culprits);
int bestmodel(Link* link, int count, double* pairs, float upper, float lower, float outer, float inner,
              char* culprits);
const char* Getdays(double seconds);
int PDisplayChain(Clasp* clasp);
int PPrintLink(Link* link);

#endif
