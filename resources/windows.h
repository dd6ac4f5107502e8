// Window sizing and the sample rings.
#ifndef VATIX_RESOURCES_WINDOWS_H
#define VATIX_RESOURCES_WINDOWS_H

#include "resources/records.h"

int AutoSizeWindows(Clasp* clasp);
int SanityCheckChain(Clasp* clasp);
int allocatecircularbuffers(Clasp* clasp);
int refreshcircularbuffers(Clasp* clasp);
int dumpallcircularbuffers(Clasp* clasp);
int dumponecircularbuffer(Link* link);

// Samples a window needs before a model can be fitted to it: the median
// filter of the prediction (width 5, step 5) must leave 40 points.
#define SAMPLES_FOR_A_MODEL 200

// Logs one "Short window: " line for every predicted Link (templates
// included: their instances take their windows) whose ring holds fewer
// than SAMPLES_FOR_A_MODEL samples, so never gives a prediction. Run once
// after allocatecircularbuffers. Returns the number of lines logged.
int ReportShortWindows(Clasp* clasp);

// Pushes one (value, time) pair into the Link's ring.
void pushSample(Link* link, double value, double time);

#endif
