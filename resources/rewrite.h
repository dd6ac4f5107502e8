// Rewriting of the resource declaration file from the chain.
#ifndef VATIX_RESOURCES_REWRITE_H
#define VATIX_RESOURCES_REWRITE_H

#include "resources/records.h"

// Rewrites the declaration file (the Clasp's ResourceText) from the chain,
// leaving out the discovered instances. Returns 1 whatever happened: a
// file that could not be rewritten keeps its previous text, and the log
// says why when that begins or changes.
int update_autoresource_file(Clasp* clasp);

#endif
