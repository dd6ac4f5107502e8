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

// Pushes one (value, time) pair into the Link's ring.
void pushSample(Link* link, double value, double time);

#endif
