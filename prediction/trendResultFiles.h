// The three trend files of one resource, rewritten after every cycle in
// which a model was selected for it: the gnuplot script "BM.ini" with the
// limit and the label, the predicted curve "BMPRD.gnp" and the samples
// "BMSMP.gnp".
#ifndef VATIX_PREDICTION_TRENDRESULTFILES_H
#define VATIX_PREDICTION_TRENDRESULTFILES_H

#include <stdint.h>

#include "base/DEBUGMSG.h"
#include "resources/records.h"

// A trend file that cannot be opened or written (a full disk) stays so for
// many cycles: that is logged, and the fatal event raised, when it begins,
// and the recovery when it ends, not at every cycle. A run keeps here the
// failures in force, told apart by a hash of their paths; while more fail
// at once than the table holds, the others are logged at every failure.
// All zero: none.
#define TREND_FAILURE_SLOTS 64
struct TrendFailure {
    uint64_t pathHash;
    LogCondition condition;
};
struct TrendFilesRun {
    TrendFailure failures[TREND_FAILURE_SLOTS];
};

// Clips the m predicted values in place so that the plotted curve stays
// between the limit and the opposite end of the 0 to 100 scale: with a lower
// limit, values at or below it become it and values above 100 become 100;
// with only an upper limit, values at or above it become it and values below
// 0 become 0; with neither (both -1) nothing changes.
void clipPredictions(float lower, float upper, int m, float* yp);

// Writes the three files of `link` into its Clasp's DataHomeDirectory.
// `hours` above 0 is a predicted exhaustion (the first label text, with the
// Link's NotificationLevel); otherwise the "no exhaustion within horizon"
// label. The predictions yp are clipped in place first. Numbers are written
// with a decimal point whatever the process locale. A file that cannot be
// opened is logged and reported as a fatal event, nothing is written to it,
// and the other files are still written. Returns 1 when all three were
// written, -1 when any failed to open.
int writeTrendResultFiles(TrendFilesRun* run, const Link* link, float lower, float upper, double hours, const char* model, int m,
                          const float* xp, float* yp, int n, const float* x, const float* y, int32_t timeStamp);

// Writes v as printf's "%f" would (six decimals, round half to even) but
// always with a decimal point and without the cost of the general
// conversion, which dominates a trend file's writing. out has room for 64
// characters. Returns the length written.
int formatFixed6(float v, char* out);

#endif
