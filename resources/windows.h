// Window sizing and the sample rings.
#ifndef VATIX_RESOURCES_WINDOWS_H
#define VATIX_RESOURCES_WINDOWS_H

#include <stddef.h>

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
// The warm start, run once at start-up on the empty rings that
// allocatecircularbuffers leaves: fills the ring of every predicted Link
// from the archive, which it only reads, from its end. Each ring takes its
// RID's samples, newest last, one a line, up to its length, from the lines
// within its window (WindowSize hours) of the archive's newest time. A ring
// whose window ended longer than its span before now takes nothing, nor
// does any ring when the newest time lies after now; the lines before a
// step back in time are not used; a disk instance takes only the lines
// since it was last missing from one (retired). A line that cannot be read
// is skipped and counted in one log line; a part line at the end is one of
// them. The decimal separator of a sample may be a point or a comma (the
// archive is written under the host's numeric locale).
// Returns 1, also when there is no archive (nothing is logged then); -1
// (logged) when the archive cannot be opened or read, or memory runs out:
// the rings then hold what was read before.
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
// Room for the text of one short window.
#define SHORT_WINDOW_TEXT_SIZE 1024
// The text of that line for one Link (without "Short window: "), into out
// (bounded): returns 1 when the Link is predicted and its ring holds fewer
// than SAMPLES_FOR_A_MODEL samples, else 0 with out empty (also for a
// null Clasp).
int shortWindowText(const Clasp* clasp, const Link* link, char* out, size_t size);

// Pushes one (value, time) pair into the Link's ring.
void pushSample(Link* link, double value, double time);

#endif
