// Resource identifiers and the append-only scratch-pad file that keeps them
// stable across restarts.
#ifndef VATIX_RESOURCES_SCRATCHPAD_H
#define VATIX_RESOURCES_SCRATCHPAD_H

#include <stdio.h>

#include "base/DEBUGMSG.h"
#include "resources/records.h"

// The RID of the file's last record whose type and RID could be read (RIDs
// grow as records are appended), or 0 when it holds none or stream is
// null. The stream position is unchanged afterwards.
int RetrieveMaximumRIDFromScratchPadFile(FILE* stream);
// Looks the Link's identity (type and Descriptor0 to Descriptor3, as
// CompareLinks) up in the file. Returns 2 with *rid the RID of the first
// complete record of that identity whose RID no earlier record of another
// resource holds; -2 with *rid = -2 when there is none, or stream or link
// is null. The stream position is unchanged afterwards.
int CheckForDuplicateLinkInFileAndGetRID(FILE* stream, const Link* link, int* rid);
// Gives the Link the first RID after the Clasp's MaximumRIDValue that no
// record of the Clasp's scratch-pad file and no Link of its chain holds
// (from 1 again past the highest RID) and makes it the MaximumRIDValue.
// Returns 1, or -1 (logged, the Link unchanged) when no unused RID is left
// or memory runs out while the RIDs in use are listed.
int GenerateNewRID(Link* link);
// Appends the Link's record (its header, then type, RID, Descriptor0 to
// Descriptor2 in parentheses, each ")" inside them written twice, and
// Descriptor3) to the stream. Returns 1, also
// for a ResourceType other than 1 or 2, of which only the header is
// written; -1 when stream is null or a write fails (part of the record may
// then be in the stream).
int RecordLinkForRIDCollision(FILE* stream, const Link* link);

// How a RID assignment reaches the scratch-pad file.
struct ScratchPadAccess {
    // Not null: the file this Clasp's ScratchPad names is opened and closed
    // around each look-up and each record (the sampling cycle). Null: the
    // two streams below are used (the start-up, which holds them for the
    // whole declaration file).
    const Clasp* perUse;
    FILE* read;    // open for reading, or null when it could not be opened
    FILE* append;  // open for appending, or null when it could not be opened
    // With perUse: the run's memory of a scratch-pad that takes no records
    // (a full disk), which lasts many cycles and is logged when it begins
    // and when it ends; null: every failure is logged.
    LogCondition* unwritable;
};

// Gives the Link (whose identity the chain does not hold) its RID: the one
// the scratch-pad records for its identity, or a new one from
// GenerateNewRID whose record is appended at once. A record that cannot be
// written whole is cut off again and the Link marked RIDUnrecorded, so that
// RecordUnrecordedRIDs writes it once there is room; the start-up logs each
// such failure, the cycle only when a run of them begins and ends.
// Returns 2 when the recorded RID was taken (nothing is written), 1 when a
// new RID was given, -1 when no unused RID is left (GenerateNewRID logs it;
// the Link must then not be placed).
int AssignRID(Link* link, const ScratchPadAccess* access);

// Writes the records of the chain's Links marked RIDUnrecorded, in chain
// order, opening the file for each, and stops at the first that still
// cannot be written.
void RecordUnrecordedRIDs(Clasp* clasp, LogCondition* unwritable);

// Calls visit for every complete record of the file, in file order, with a
// Link holding the record's type, RID and identity (Descriptor0 to
// Descriptor3 as the look-up compares them), read the same way as the
// look-up reads them, until visit returns 0. The stream position is
// unchanged afterwards. Returns the number of records visited.
int ListScratchPadRecords(FILE* stream, int (*visit)(const Link* record, void* context), void* context);

// Test seam: lowers the highest RID handed out; 0 restores the largest int.
void setHighestRIDForTesting(int highest);

#endif
