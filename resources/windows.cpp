#include "resources/windows.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int AutoSizeWindows(Clasp*) { return 1; }
int SanityCheckChain(Clasp*) { return 1; }
int allocatecircularbuffers(Clasp*) { return 1; }
