// Enumeration of the processes of a program. This system discovers no
// process instances: a "Process" family is accepted with its declaration
// alone, and the sampling cycle passes its template over.
#include "acquisition/LX_DAQ_Subs.h"

// No process is counted: 0 means "none" to every caller.
int GetNumberOfPIDsPerProcess(const char*, const char*) { return 0; }

// Writes no identifier.
int RetrievePIDsGivenProcess(const char*, const char*, int, int*) { return 0; }
