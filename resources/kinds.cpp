// The table of resource kinds and its look-ups.
#include "resources/kinds.h"

#include <stdio.h>
#include <string.h>

// More than the kinds there will ever be; a registry beyond it is refused
// whole, loudly, at load time.
#define RESOURCE_KINDS_MAX 64

// Filled by the registry's constructor before main (or while the library is
// being loaded), read-only afterwards: no lock is needed.
static const ResourceKind* gKinds[RESOURCE_KINDS_MAX];
// Entries 0 to gKindCount - 1 are filled and stand in ascending order; each look-up stops at this
// count.
static size_t gKindCount = 0;

// Two nulls are equal, but a null never equals a text. Registration relies on this: two kinds of
// one object that both have a null counter clash as duplicates.
static int sameText(const char* a, const char* b) {
    if (a == nullptr || b == nullptr) return a == b;
    return strncmp(a, b, LINK_TEXT_SIZE) == 0;
}

int registerResourceKinds(const ResourceKind* const* kinds, size_t count) {
    // Tested before the table is touched, so a call that does not fit adds nothing: with 60 kinds
    // held, 5 more make 65 and are refused.
    if (gKindCount + count > RESOURCE_KINDS_MAX) {
        fprintf(stderr, "registerResourceKinds: %zu kinds do not fit the table of %d\n", gKindCount + count,
                RESOURCE_KINDS_MAX);
        return 0;
    }
    for (size_t i = 0; i < count; ++i) {
        const ResourceKind* kind = kinds[i];
        // The scan includes kinds added earlier in this same call, so a duplicate within one array
        // is found too.
        for (size_t j = 0; j < gKindCount; ++j) {
            if (sameText(gKinds[j]->object, kind->object) && sameText(gKinds[j]->counter, kind->counter)) {
                fprintf(stderr, "registerResourceKinds: the kind %s %s is registered twice\n", kind->object,
                        kind->counter != nullptr ? kind->counter : "(any counter)");
                return 0;
            }
        }
        // Kept sorted by order (insertion: the table is small).
        size_t at = gKindCount;
        // With orders 10 and 30 held, a 20 moves the 30 up to index 2 and lands at index 1. The
        // strict comparison leaves kinds of equal order in the sequence they were registered.
        while (at > 0 && gKinds[at - 1]->order > kind->order) {
            gKinds[at] = gKinds[at - 1];
            --at;
        }
        gKinds[at] = kind;
        ++gKindCount;
    }
    return 1;
}

const ResourceKind* const* resourceKinds(size_t* count) {
    *count = gKindCount;
    return gKinds;
}

// An exact counter match wins wherever it stands in the table; the object's kind with a null
// counter is only the fallback, and the only possible result when counter is null.
const ResourceKind* kindOf(const char* object, const char* counter) {
    if (object == nullptr) return nullptr;
    const ResourceKind* anyCounter = nullptr;
    for (size_t i = 0; i < gKindCount; ++i) {
        const ResourceKind* kind = gKinds[i];
        if (!sameText(kind->object, object)) continue;
        if (kind->counter == nullptr) {
            if (anyCounter == nullptr) anyCounter = kind;
        } else if (counter != nullptr && sameText(kind->counter, counter)) {
            return kind;
        }
    }
    return anyCounter;
}

// Gives the object's kind of lowest order, whatever its counter, so a family reached through here
// must hang on that kind.
const ResourceKind* kindOfObject(const char* object) {
    if (object == nullptr) return nullptr;
    for (size_t i = 0; i < gKindCount; ++i)
        if (sameText(gKinds[i]->object, object)) return gKinds[i];
    return nullptr;
}

const ResourceKind* kindOfLink(const Link* link) {
    return link != nullptr ? kindOf(link->Descriptor0, link->Descriptor2) : nullptr;
}

const KindFamily* familyOfLink(const Link* link) {
    const ResourceKind* kind = link != nullptr ? kindOfObject(link->Descriptor0) : nullptr;
    return kind != nullptr ? kind->family : nullptr;
}

// Descriptor3 "-1" marks the family declaration itself, which is not an instance and so never
// retires.
int isRetiringInstance(const Link* link) {
    if (link == nullptr || link->ResourceType != 2 || strncmp(link->Descriptor3, "-1", LINK_TEXT_SIZE) == 0) return 0;
    const KindFamily* family = familyOfLink(link);
    return family != nullptr && family->present != nullptr;
}

// Value and limit are scaled by the same factor, so they stay comparable: with rawPerCount 2, 50
// of 80 becomes 100 of 160.
void recordKindRaw(Link* link, const ResourceKind* kind, double value, double limit) {
    if (kind == nullptr || kind->rawUnit == nullptr) return;
    setLinkRaw(link, value * kind->rawPerCount, limit * kind->rawPerCount, kind->rawUnit);
}

// The keywords must keep this order, because readDeclaration only searches forward and would run
// past one placed too early. An argument must not contain ")", which ends it in RetrieveArgument.
void writeKindDeclaration(KindDeclaration* out, const char* object, const char* instance, const char* counter,
                          const char* name, long long upperLimitAbs) {
    snprintf(out->text, sizeof out->text,
             "BeginResourceInput\n\tFindObject (%s)\n\tFindInstance (%s)\n\tFindCounter (%s)\n\tWindowSize -1.\n"
             "\tNameIs (%s)\n\tAnalyticalMethod 1\n\tUpperLimitAbs %lld.0\n\tUpperLimitCalc 0.0\n"
             "\tLowerLimitAbs 0.0\n\tLowerLimitCalc 0.0\n\tCulpritMarker ()\nEndResourceInput\n",
             object, instance, counter, name, upperLimitAbs);
}

// Counts every declaring kind but writes no more than capacity: 5 kinds with room for 3 fill
// out[0] to out[2] and return 5. With capacity 0, out is not touched.
size_t kindDefaultDeclarations(const KindMachine* machine, KindDeclaration* out, size_t capacity) {
    size_t n = 0;
    for (size_t i = 0; i < gKindCount; ++i) {
        if (gKinds[i]->declare == nullptr) continue;
        if (n < capacity) {
            memset(&out[n], 0, sizeof out[n]);
            gKinds[i]->declare(machine, &out[n]);
        }
        ++n;
    }
    return n;
}
