// Window sizing and the sample rings.
#ifndef VATIX_RESOURCES_WINDOWS_H
#define VATIX_RESOURCES_WINDOWS_H

#include "resources/records.h"

// Gives every Link with a negative WindowSize a tenth of MaxForecastHours
// and, when msecpersample is -1, sets it so that the largest window holds
// 300 samples (held at INT_MAX). Returns 1.
int AutoSizeWindows(Clasp* clasp);
// Sets the window of every Link shorter than the sampling interval to a
// tenth of MaxForecastHours, with two log lines each. Returns 1 when no
// window was changed, -2 when one was (a correction, not a failure).
int SanityCheckChain(Clasp* clasp);
// Gives every Link an empty, zeroed ring of as many slots as its window
// holds at the sampling interval. Returns 1, or -1 (logged) when memory
// runs out; that Link's ring length is then 0.
int allocatecircularbuffers(Clasp* clasp);
// Refills the rings from the archive with the samples whose line lies
// within their window of now. Returns 1, also when there is no archive or
// it does not begin with a number; -1 (logged) when a sample breaks off or
// text that is no number follows.
int refreshcircularbuffers(Clasp* clasp);
// Log every ring's samples, oldest first, one line each. Return 1.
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
