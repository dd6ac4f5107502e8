#include "prediction/predictor.h"
// Placeholder until its issue builds it: succeeds and does nothing.
double InnerTolerance = 0.0;
double OuterTolerance = 0.0;
int predictor(Clasp*) { return 1; }
