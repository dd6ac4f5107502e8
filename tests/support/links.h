// Links and Clasps for tests and benchmarks, as the agent's start-up leaves
// them: the text fields copied within their bounds, every field a test does
// not name zero, nothing allocated. A Link built here goes into a chain
// through CreateLinkInChainAndCopyData (which copies it) or hangInOrder
// (which does not).
#ifndef VATIX_TESTS_SUPPORT_LINKS_H
#define VATIX_TESTS_SUPPORT_LINKS_H

#include <stddef.h>
#include <stdint.h>

#include <vector>

#include "resources/records.h"

// The texts a declaration gives a Link; a null or left-out text is empty.
struct LinkText {
    const char* object;    // Descriptor0
    const char* instance;  // Descriptor1
    const char* counter;   // Descriptor2
    const char* kind;      // Descriptor3: "-1" family, "-2" single resource or disk, or a pid
    const char* name;      // NameIs
};

// A Link of `type` (1 single resource, 2 family member) with the given
// texts, RID and Clasp.
Link makeLink(int type, const LinkText& text, int rid = 0, Clasp* clasp = nullptr);

// A disk: family member of LogicalDisk with the identity "<device> <mount
// point>" as its instance and `counter`, kind "-2".
Link diskLink(const char* identity, const char* counter = "PercentFreeSpaceUsed");

// A Link as prediction, trend files and diagnosis see it: its display name
// and instance, in clasp.
Link namedLink(Clasp* clasp, const char* name, const char* instance = "");

// A Clasp whose data home directory is `home` (not copied: it must outlive
// the Clasp); every other field zero.
Clasp claspWithHome(char* home);

// Hangs links[0], ..., links[n - 1] in that order as clasp's whole chain,
// without copying them (their RIDs are left as they are).
void hangInOrder(Clasp* clasp, Link* links, size_t n);

// The sample ring of one Link, held here instead of on the heap; samples go
// in through pushSample (resources/windows.h) as in the cycle.
struct SampleRing {
    std::vector<double> values, times;
    // Gives link an empty ring of `length` slots held in this record.
    void attach(Link* link, uint32_t length);
};

#endif
