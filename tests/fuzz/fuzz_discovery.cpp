// The family discovery the fuzz targets pass to the declaration scanner:
// two file systems, one of them twice (as after a wrapped df row), and no
// processes, so that instance placement is fuzzed without this machine's
// enumeration.
#include <string.h>

#include "base/fields.h"
#include "fuzz_common.h"
#include "resources/chain.h"

int fuzzFamilyDiscovery(void*, const Link* family, Link* work, void (*place)(Link* work, void* context),
                        void* context, int*) {
    if (strncmp(family->Descriptor0, "LogicalDisk", LINK_TEXT_SIZE) != 0) return 1;
    Link* copy = nullptr;
    if (work == nullptr) {
        if (CreateAndCopyType2Resource(&copy, family) != 1) return -3;
        work = copy;
    }
    const char* rows[] = {"/dev/hda1 /", "/dev/hda2 /boot", "/dev/hda2 /boot"};
    for (const char* row : rows) {
        copyField(work->Descriptor3, "-2", sizeof work->Descriptor3);
        copyField(work->Descriptor1, row, sizeof work->Descriptor1);
        if (CheckForDuplicateLinkInChain(work) != 2) place(work, context);
    }
    if (copy != nullptr) DeleteType2Resource(copy);
    return 1;
}
