#include "acquisition/discovery.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "base/fields.h"
#include "resources/chain.h"

namespace {

// The instances one enumeration found: process identifiers or disk entries.
struct Instances {
    int isProcess;
    int count;
    int* pids;
    char* entries;  // count entries of DISK_ENTRY_SIZE characters
};

}  // namespace

// Enumerates the family's instances into `found`. 1 with at least one, 0
// with none, otherwise the result of DiscoverFamilyInstances.
static int listInstances(DiskRun* disks, const Link* family, Instances* found, int* listResult) {
    int n, m;
    if (found->isProcess) {
        n = GetNumberOfPIDsPerProcess(family->Descriptor0, family->Descriptor1);
        if (n <= 0) return n == 0 ? 0 : -1;
        found->pids = static_cast<int*>(calloc((size_t)n, sizeof(int)));
        if (found->pids == nullptr) return -3;
        m = RetrievePIDsGivenProcess(family->Descriptor0, family->Descriptor1, n, found->pids);
    } else {
        n = GetNumberOfdisks(disks);
        if (n <= 0) return n == 0 ? 0 : -1;
        found->entries = static_cast<char*>(calloc((size_t)n, DISK_ENTRY_SIZE));
        if (found->entries == nullptr) return -3;
        m = Retrievedisks(disks, n, found->entries);  // 0: no disk that can be tracked
    }
    if (m < 0) {
        *listResult = m;
        return -2;
    }
    found->count = m < n ? m : n;
    return found->count > 0 ? 1 : 0;
}

static void giveIdentity(Link* work, const Instances* found, int i) {
    if (found->isProcess) {
        snprintf(work->Descriptor3, sizeof work->Descriptor3, "%d", found->pids[i]);
    } else {
        copyField(work->Descriptor3, "-2", sizeof work->Descriptor3);
        // An entry is terminated within its DISK_ENTRY_SIZE characters;
        // Descriptor1 keeps its first 127.
        copyField(work->Descriptor1, found->entries + (size_t)i * DISK_ENTRY_SIZE, sizeof work->Descriptor1);
    }
}

int DiscoverFamilyInstances(DiskRun* disks, const Link* family, Link* work, void (*place)(Link* work, void* context),
                            void* context, int* listResult) {
    Instances found = {0, 0, nullptr, nullptr};
    if (strncmp(family->Descriptor0, "Process", LINK_TEXT_SIZE) == 0)
        found.isProcess = 1;
    else if (strncmp(family->Descriptor0, "LogicalDisk", LINK_TEXT_SIZE) != 0)
        return 1;

    int result = listInstances(disks, family, &found, listResult);
    Link* copy = nullptr;
    if (result == 1 && work == nullptr) {
        if (CreateAndCopyType2Resource(&copy, family) == 1)
            work = copy;
        else
            result = -3;
    }
    if (result == 1) {
        for (int i = 0; i < found.count; ++i) {
            giveIdentity(work, &found, i);
            if (CheckForDuplicateLinkInChain(work) != 2) place(work, context);
        }
    }
    if (copy != nullptr) DeleteType2Resource(copy);
    free(found.pids);
    free(found.entries);
    return result == 0 ? 1 : result;
}

static int discoverWithDisks(void* disks, const Link* family, Link* work, void (*place)(Link* work, void* context),
                             void* context, int* listResult) {
    return DiscoverFamilyInstances(static_cast<DiskRun*>(disks), family, work, place, context, listResult);
}

FamilyDiscovery familyDiscoveryOf(DiskRun* disks) { return FamilyDiscovery{discoverWithDisks, disks}; }
