// Resource identifiers and the append-only scratch-pad file that keeps them
// stable across restarts.
#ifndef VATIX_RESOURCES_SCRATCHPAD_H
#define VATIX_RESOURCES_SCRATCHPAD_H

#include <stdio.h>

#include "resources/records.h"

int RetrieveMaximumRIDFromScratchPadFile(FILE* stream);
int CheckForDuplicateLinkInFileAndGetRID(FILE* stream, const Link* link, int* rid);
// Gives the Link the first RID after the Clasp's MaximumRIDValue that no
// record of the Clasp's scratch-pad file and no Link of its chain holds
// (from 1 again past the highest RID) and makes it the MaximumRIDValue.
// Returns 1, or -1 (logged, the Link unchanged) when no unused RID is left.
int GenerateNewRID(Link* link);
int RecordLinkForRIDCollision(FILE* stream, const Link* link);

// Calls visit for every complete record of the file, in file order, with a
// Link holding the record's type, RID and identity (Descriptor0 to
// Descriptor3 as the look-up compares them), read the same way as the
// look-up reads them, until visit returns 0. The stream position is
// unchanged afterwards. Returns the number of records visited.
int ListScratchPadRecords(FILE* stream, int (*visit)(const Link* record, void* context), void* context);

// Test seam: lowers the highest RID handed out; 0 restores the largest int.
void setHighestRIDForTesting(int highest);

#endif
