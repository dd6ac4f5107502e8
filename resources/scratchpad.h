// Resource identifiers and the append-only scratch-pad file that keeps them
// stable across restarts.
#ifndef VATIX_RESOURCES_SCRATCHPAD_H
#define VATIX_RESOURCES_SCRATCHPAD_H

#include <stdio.h>

#include "resources/records.h"

int RetrieveMaximumRIDFromScratchPadFile(FILE* stream);
int CheckForDuplicateLinkInFileAndGetRID(FILE* stream, const Link* link, int* rid);
int GenerateNewRID(Link* link);
int RecordLinkForRIDCollision(FILE* stream, const Link* link);

#endif
