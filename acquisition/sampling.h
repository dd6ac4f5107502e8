// The sampling step of every cycle and the archive line it appends.
#ifndef VATIX_ACQUISITION_SAMPLING_H
#define VATIX_ACQUISITION_SAMPLING_H

#include <stdint.h>

#include "resources/records.h"

extern int32_t TimeStamp;  // the cycle's time, seconds since the epoch

int RawDataRetrievalAndArchive(Clasp* clasp);

#endif
