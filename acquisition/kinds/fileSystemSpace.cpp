// The space of a file system: used / (used + available) 1K blocks of its
// row in a df capture. A family: every file system df lists is an
// instance, retired when it is unmounted. --init declares it for every file
// system.
#include <stdio.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "resources/kinds.h"

static int readSpace(DiskRun* disks, Link* link, const ResourceKind* kind) {
    return readLogicalDisk(disks, link, kind, 0);
}

static void declareSpace(const KindMachine*, KindDeclaration* out) {
    writeKindDeclaration(out, "LogicalDisk", "*", "PercentFreeSpaceUsed", "PercentFreeSpaceUsed", 0);
    snprintf(out->summary, sizeof out->summary, "file systems");
}

// Plain df counts 1K blocks.
VATIX_RESOURCE_KIND(fileSystemSpace) = {
    "LogicalDisk", "PercentFreeSpaceUsed", 40, readSpace, &kDiskFamily, CULPRIT_NONE, declareSpace, "bytes", 1024.0,
    nullptr,
};
