/*
 * Builds Link and Clasp records field by field from a zeroed value, with diskLink and namedLink
 * both going through makeLink. The chain and the sample ring are only pointed to, so the caller
 * keeps the array and the SampleRing alive as long as the records use them.
 */
#include "support/links.h"

#include "base/fields.h"

Link makeLink(int type, const LinkText& text, int rid, Clasp* clasp) {
    Link l{};
    l.ResourceType = type;
    copyField(l.Descriptor0, text.object, sizeof l.Descriptor0);
    copyField(l.Descriptor1, text.instance, sizeof l.Descriptor1);
    copyField(l.Descriptor2, text.counter, sizeof l.Descriptor2);
    copyField(l.Descriptor3, text.kind, sizeof l.Descriptor3);
    copyField(l.NameIs, text.name, sizeof l.NameIs);
    l.RID = rid;
    l.pClasp = clasp;
    return l;
}

Link diskLink(const char* identity, const char* counter) {
    return makeLink(2, {"LogicalDisk", identity, counter, "-2", nullptr});
}

Link namedLink(Clasp* clasp, const char* name, const char* instance) {
    return makeLink(0, {nullptr, instance, nullptr, nullptr, name}, 0, clasp);
}

Clasp claspWithHome(char* home) {
    Clasp clasp{};
    clasp.DataHomeDirectory = home;
    return clasp;
}

void hangInOrder(Clasp* clasp, Link* links, size_t n) {
    clasp->pFirstLink = n > 0 ? &links[0] : nullptr;
    clasp->pLastLink = n > 0 ? &links[n - 1] : nullptr;
    for (size_t i = 0; i < n; ++i) {
        links[i].pPrevLink = i > 0 ? &links[i - 1] : nullptr;
        links[i].pNextLink = i + 1 < n ? &links[i + 1] : nullptr;
    }
}

// Both vectors get their size before data() is taken, since assign may move the storage. For the
// same reason, a second attach can leave a Link attached earlier with stale pointers.
void SampleRing::attach(Link* link, uint32_t length) {
    values.assign(length, 0.0);
    times.assign(length, 0.0);
    link->BufferLength = length;
    link->SampleCount = 0;
    link->RingIndex = 0;
    link->pSampleValues = values.data();
    link->pSampleTimes = times.data();
}
