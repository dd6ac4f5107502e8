#include "resources/declarations.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int validateResourceText(Clasp*, char*) { return 1; }
