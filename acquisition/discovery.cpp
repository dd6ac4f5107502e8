/*
 * Turns a family link into one callback for each instance the chain lacks. The kind counts and
 * lists its instances into a buffer, then a single work link takes on each identity in turn, is
 * checked against the chain and goes to place.
 */
#include "acquisition/discovery.h"

#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "resources/chain.h"
#include "resources/kinds.h"

// Lists the family's instances into *entries (count entries of
// KIND_ENTRY_SIZE, freed by the caller). 1 with at least one, 0 with none,
// otherwise the result of DiscoverFamilyInstances.
static int listInstances(DiskRun* disks, const KindFamily* kind, const Link* family, char** entries, int* count,
                         int* listResult) {
    int n = kind->count(disks, family);
    if (n <= 0) return n == 0 ? 0 : -1;
    *entries = static_cast<char*>(calloc((size_t)n, KIND_ENTRY_SIZE));
    if (*entries == nullptr) return -3;
    int m = kind->list(disks, family, n, *entries);  // 0: none that can be tracked
    // The buffer is already allocated here; the caller frees it on this path too.
    if (m < 0) {
        *listResult = m;
        return -2;
    }
    *count = m < n ? m : n;
    // With n = 3 and m = 5, only the 3 entries that fit the buffer are used.
    return *count > 0 ? 1 : 0;
}

int DiscoverFamilyInstances(DiskRun* disks, const Link* family, Link* work, void (*place)(Link* work, void* context),
                            void* context, int* listResult) {
    const KindFamily* kind = familyOfLink(family);
    if (kind == nullptr) return 1;

    char* entries = nullptr;
    int count = 0;
    int result = listInstances(disks, kind, family, &entries, &count, listResult);
    Link* copy = nullptr;
    // When the caller supplies work, copy stays null, so the cleanup below leaves the caller's
    // link alone.
    if (result == 1 && work == nullptr) {
        if (CreateAndCopyType2Resource(&copy, family) == 1)
            work = copy;
        else
            result = -3;
    }
    if (result == 1) {
        for (int i = 0; i < count; ++i) {
            // Each pass rewrites the same link, so place must take what it needs before returning.
            kind->identify(work, entries + (size_t)i * KIND_ENTRY_SIZE);
            if (CheckForDuplicateLinkInChain(work) != 2) place(work, context);
        }
    }
    if (copy != nullptr) DeleteType2Resource(copy);
    free(entries);
    // An empty family counts as success: 0 becomes 1.
    return result == 0 ? 1 : result;
}

static int discoverWithDisks(void* disks, const Link* family, Link* work, void (*place)(Link* work, void* context),
                             void* context, int* listResult) {
    return DiscoverFamilyInstances(static_cast<DiskRun*>(disks), family, work, place, context, listResult);
}

FamilyDiscovery familyDiscoveryOf(DiskRun* disks) { return FamilyDiscovery{discoverWithDisks, disks}; }
