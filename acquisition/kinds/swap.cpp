// Swap: (SwapTotal - SwapFree) / SwapTotal of /proc/meminfo. A machine
// without swap gives no sample, and --init declares swap only where there is
// some. Culprits: the processes with the largest resident size.
#include <stdio.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/counterFiles.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "resources/kinds.h"

static const CounterStep kMeminfoForSwap = {"meminfo", " before 7 fopen(/proc/meminfo)\n",
                                            " after  7 fopen(/proc/meminfo)\n", " after 7n fopen(/proc/meminfo)\n"};

static int readSwapSpaceUsed(DiskRun*, Link* link, const ResourceKind* kind) {
    CounterFile meminfo;
    if (!readCounterStep(&meminfo, kMeminfoForSwap)) return NO_SAMPLE_THIS_CYCLE;
    long long swapTotal = 0, swapFree = 0;
    if (!parseSwap(meminfo.file.text, meminfo.file.length, &swapTotal, &swapFree)) return NO_SAMPLE_THIS_CYCLE;

    double total = (double)swapTotal;
    link->UpperLimitCalc = total;
    if (link->UpperLimitAbs > 0) total = link->UpperLimitAbs;
    if (!(total > 0)) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (total - (double)swapFree) / total * 100.0);
    // meminfo counts kB; a configured limit is in the same unit.
    recordKindRaw(link, kind, total - (double)swapFree, total);
    return 1;
}

// Declared unless the machine says it has no swap (SwapTotal 0 kB); a
// meminfo that cannot be read says nothing, and swap is declared.
static void declareSwap(const KindMachine* machine, KindDeclaration* out) {
    long long swapTotal = -1;
    CounterFile meminfo;
    if (readMachineFile(&meminfo, machine, "meminfo"))
        parseLabelledNumber(meminfo.file.text, meminfo.file.length, "SwapTotal:", &swapTotal);
    if (swapTotal == 0) {
        snprintf(out->note, sizeof out->note,
                 "   Swap is left out: this machine has none, and its share would stay 0 %%.\n");
        return;
    }
    writeKindDeclaration(out, "PercentSwapSpaceUsed", "_Total", "PercentSwapSpaceUsed", "PercentSwapSpaceUsed", 0);
    snprintf(out->summary, sizeof out->summary, "swap");
}

// Warns of swap declared on a machine that says it has none: the reader
// then takes no sample at all. A meminfo that cannot be read says nothing.
static int warnOfSwap(const KindMachine* machine, const KindStartupDeclaration* declaration, char* out, size_t size) {
    long long swapTotal = -1;
    CounterFile meminfo;
    if (readMachineFile(&meminfo, machine, "meminfo"))
        parseLabelledNumber(meminfo.file.text, meminfo.file.length, "SwapTotal:", &swapTotal);
    if (swapTotal != 0) return 0;
    snprintf(out, size,
             "%s: this machine has no swap (SwapTotal 0 kB), so no sample is ever taken; "
             "remove the declaration from %s or add swap",
             declaration->label, declaration->declarationFile);
    return 1;
}

VATIX_RESOURCE_KIND(swap) = {
    "PercentSwapSpaceUsed", nullptr, 20, readSwapSpaceUsed, nullptr, CULPRIT_MEMORY, declareSwap, "bytes", 1024.0,
    warnOfSwap,
};
