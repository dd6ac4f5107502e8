#include "acquisition/trim.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int trim(const char*, int) { return 1; }
