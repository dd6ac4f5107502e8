// Rewriting of the resource declaration file from the chain.
#ifndef VATIX_RESOURCES_REWRITE_H
#define VATIX_RESOURCES_REWRITE_H

#include "base/DEBUGMSG.h"
#include "resources/records.h"

// The rewrite runs every cycle, and what keeps it from its usual way (a
// full disk, a file that may not be written, hard links) mostly lasts: the
// log says it when it begins or changes, and when the usual way works
// again, not at every cycle. A run keeps here what was said last. All
// zero: nothing said.
struct RewriteRun {
    LogCondition unusualOutcome;
    char lastOutcome[512];
};

// Rewrites the declaration file (the Clasp's ResourceText) from the chain,
// leaving out the discovered instances. Returns 1 whatever happened: a
// file that could not be rewritten keeps its previous text, and the log
// says why when that begins or changes.
int update_autoresource_file(RewriteRun* run, Clasp* clasp);

#endif
