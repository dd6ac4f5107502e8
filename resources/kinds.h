// The kinds of resource the agent knows, as one table: one entry per object
// (and counter, where an object has several), each written in a file of its
// own under acquisition/kinds/. An entry says how its resource is read, whether
// a declaration of it is a family with instances found on the machine, which
// culprit report it has, what --init declares for it, and the unit of the
// figures behind its percentage. Every other part of the agent asks this
// table instead of comparing object names.
//
// The entries register themselves when the program or library is loaded
// (VATIX_RESOURCE_KIND below, collected by a registry source that the build
// generates from the files of acquisition/kinds/); this layer only holds the
// table and its look-ups, so that the layers below acquisition/ can ask it.
#ifndef VATIX_RESOURCES_KINDS_H
#define VATIX_RESOURCES_KINDS_H

#include <stddef.h>

#include "resources/records.h"

// The state of the acquisition layer's readers (acquisition/LX_DAQ_Subs.h);
// only the readers look inside it.
struct DiskRun;

// The culprit report a kind has: the processes that hold the most file
// handles, memory (resident size) or children. The report's contents are
// the diagnosis layer's.
enum KindCulprits {
    CULPRIT_NONE = 0,
    CULPRIT_FILE_HANDLES,
    CULPRIT_MEMORY,
    CULPRIT_CHILDREN,
};

// Room for one instance entry of a family's list (a disk identity, a
// process identifier), its NUL included.
#define KIND_ENTRY_SIZE 512

// How a family declaration finds its instances on the machine and loses them
// again, and what the declaration reader logs when it cannot.
struct KindFamily {
    // The number of instances the family has now: n > 0, 0 none, below 0
    // when it cannot be had.
    int (*count)(DiskRun* disks, const Link* family);
    // Writes up to n instance entries (KIND_ENTRY_SIZE each, zeroed by the
    // caller) and returns how many it filled (0 none), below 0 when the list
    // cannot be had.
    int (*list)(DiskRun* disks, const Link* family, int n, char* entries);
    // Gives the working copy of the family the identity of one entry.
    void (*identify)(Link* work, const char* entry);
    // 1 when an instance is still there, 0 when it is gone and is retired;
    // null: instances are never retired.
    int (*present)(const Link* instance);
    // 1 when an instance is named by its own Descriptor1 (a disk's
    // identity); 0 when it keeps the family's and is told by Descriptor3.
    int namesInstance;
    // The declaration reader's texts: the first line when the instances
    // cannot be had, then the count's ("point A", with the declared
    // instance) or the list's ("point B"); and what it logs after an engine
    // failure that ends the reading (severe) or does not.
    const char* problem;
    const char* countFailed;
    const char* listFailed;
    const char* severe;
    const char* notSevere;
    // What a cycle's discovery logs when the list fails ("%d": the
    // lister's result); null: nothing.
    const char* listFailedInCycle;
};

// Where the declarations --init writes for a machine read its figures: the
// root of its proc tree ("/proc", or a fixture's).
struct KindMachine {
    const char* procRoot;
};

// What --init writes for a kind on one machine: the declaration (empty when
// it is not declared there), the lines it adds to the file's opening
// comment (may be empty) and the words that name it in --init's summary
// (may be empty).
struct KindDeclaration {
    char text[1024];
    char note[512];
    char summary[128];
};

// A declaration as the launcher's start-up check sees it: the words that
// name it in a warning, its UpperLimitAbs, and the declaration file as the
// configuration names it.
struct KindStartupDeclaration {
    const char* label;
    double upperLimitAbs;
    const char* declarationFile;
};

// Room a start-up warning needs beyond its declaration's label and file
// name: its own words and figures, the NUL included.
#define KIND_WARNING_TEXT_ROOM 512

struct ResourceKind {
    const char* object;   // Descriptor0
    const char* counter;  // the Descriptor2 this entry reads; null: any counter of the object
    // The entry's place in the table, and so in --init's file (lowest first).
    int order;
    // Reads the Link's sample (setLinkSample) and UpperLimitCalc, and its raw
    // figures (recordKindRaw); returns 1, or NO_SAMPLE_THIS_CYCLE (155).
    // Null: the kind yields no sample.
    int (*read)(DiskRun* disks, Link* link, const ResourceKind* kind);
    const KindFamily* family;  // null: a single resource
    KindCulprits culprits;
    // Fills what --init writes for the kind on the machine; null: --init
    // writes nothing for it.
    void (*declare)(const KindMachine* machine, KindDeclaration* out);
    // The unit of the raw figures (the amount in use and the amount it is a
    // share of), null when the kind has none, and how many of that unit one
    // of the counter's own (a kB, a 1K block) makes.
    const char* rawUnit;
    double rawPerCount;
    // What the launcher warns of before the agent starts, for a declaration
    // of the kind whose share can tell nothing on the machine: writes the
    // warning into out (size bytes, NUL included; the label, the file name
    // and KIND_WARNING_TEXT_ROOM always fit) and returns 1; 0 when there is
    // nothing to warn of or the machine's figures cannot be read. Null: the
    // kind has no warning.
    int (*startupWarning)(const KindMachine* machine, const KindStartupDeclaration* declaration, char* out,
                          size_t size);
};

// Defines the entry of the kind file acquisition/kinds/<stem>.cpp, under the
// name the generated registry looks for:
//     VATIX_RESOURCE_KIND(swap) = {"PercentSwapSpaceUsed", ...};
#define VATIX_RESOURCE_KIND(stem)                 \
    extern const ResourceKind vatixKind_##stem; \
    const ResourceKind vatixKind_##stem

// Called by the generated registry when the program is loaded: adds its
// entries to the table. Returns 1, or 0 (logged to standard error) when the
// table is full or an entry repeats another's object and counter.
int registerResourceKinds(const ResourceKind* const* kinds, size_t count);

// The entries in table order; *count receives their number.
const ResourceKind* const* resourceKinds(size_t* count);
// The entry that reads the object's counter: the one of the object and that
// counter, else the object's entry for any counter; null when none.
const ResourceKind* kindOf(const char* object, const char* counter);
// The first entry of the object, whatever its counter; null when none.
const ResourceKind* kindOfObject(const char* object);
// The kind of a Link: kindOf(Descriptor0, Descriptor2).
const ResourceKind* kindOfLink(const Link* link);
// The family of the Link's object, or null when it is no family.
const KindFamily* familyOfLink(const Link* link);
// 1 when the Link is an instance of a family (ResourceType 2, Descriptor3
// not "-1") whose instances are retired when they are gone.
int isRetiringInstance(const Link* link);

// Records the raw figures of the Link's newest reading, given in the
// counter's own unit, in the kind's unit. Nothing for a kind without one.
void recordKindRaw(Link* link, const ResourceKind* kind, double value, double limit);

// Writes into out->text the declaration --init makes of a single resource:
// an automatic window, analysed against its upper limit (AnalyticalMethod
// 1) with UpperLimitAbs upperLimitAbs, no lower limit, no culprit marker.
void writeKindDeclaration(KindDeclaration* out, const char* object, const char* instance, const char* counter,
                          const char* name, long long upperLimitAbs);

// What --init writes for every kind on the machine, in table order, into
// out (up to capacity entries); returns the number of kinds that have a
// declaration function.
size_t kindDefaultDeclarations(const KindMachine* machine, KindDeclaration* out, size_t capacity);

#endif
