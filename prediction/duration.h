// A duration as text, for the exhaustion event.
#ifndef VATIX_PREDICTION_DURATION_H
#define VATIX_PREDICTION_DURATION_H

#include <stddef.h>

// Room of the duration text, NUL included.
#define DURATION_TEXT_SIZE 512

// Writes the duration as "D day(s) H hr(s) M min(s) and S sec(s)" into
// text (size bytes, DURATION_TEXT_SIZE for any duration), with "- " before
// it when negative (then also logged). Returns text.
const char* Getdays(double seconds, char* text, size_t size);

#endif
