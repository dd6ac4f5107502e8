#include "acquisition/sampling.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int32_t TimeStamp = 0;
int RawDataRetrievalAndArchive(Clasp*) { return 1; }
