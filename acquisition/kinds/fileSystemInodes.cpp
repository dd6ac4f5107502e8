// The inodes of a file system: used / (used + available) inodes of its row
// in a df -i capture. The same family as the file systems' space; --init
// does not declare it (most file systems run out of space long before
// inodes, and btrfs shows none).
#include "acquisition/LX_DAQ_Subs.h"
#include "resources/kinds.h"

static int readInodes(DiskRun* disks, Link* link, const ResourceKind* kind) {
    return readLogicalDisk(disks, link, kind, 1);
}

VATIX_RESOURCE_KIND(fileSystemInodes) = {
    "LogicalDisk", "PercentFreeInodesUsed", 50, readInodes, &kDiskFamily, CULPRIT_NONE, nullptr, "inodes", 1.0,
    nullptr,
};
