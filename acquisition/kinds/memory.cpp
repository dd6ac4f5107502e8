// Memory: (MemTotal - MemAvailable) / MemTotal of /proc/meminfo, the share of
// memory that the kernel cannot hand out without swapping. A configured
// UpperLimitAbs (kB) replaces MemTotal. Culprits: the processes with the
// largest resident size. --init declares it on every machine: one read of
// meminfo a cycle, and memory is what runs out most often.
#include <stdio.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/counterFiles.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "resources/kinds.h"

static const CounterStep kMeminfoForMemory = {"meminfo", " before 16 fopen(/proc/meminfo)\n",
                                              " after  16 fopen(/proc/meminfo)\n",
                                              " after 16n fopen(/proc/meminfo)\n"};

static int readMemoryUsed(DiskRun*, Link* link, const ResourceKind* kind) {
    CounterFile meminfo;
    if (!readCounterStep(&meminfo, kMeminfoForMemory)) return NO_SAMPLE_THIS_CYCLE;
    long long memTotal = 0, memAvailable = 0;
    // A kernel before 3.14 has no MemAvailable: no sample.
    if (!parseLabelledNumber(meminfo.file.text, meminfo.file.length, "MemTotal:", &memTotal) ||
        !parseLabelledNumber(meminfo.file.text, meminfo.file.length, "MemAvailable:", &memAvailable))
        return NO_SAMPLE_THIS_CYCLE;

    double total = (double)memTotal;
    link->UpperLimitCalc = total;
    if (link->UpperLimitAbs > 0) total = link->UpperLimitAbs;
    if (!(total > 0)) return NO_SAMPLE_THIS_CYCLE;
    double used = (double)memTotal - (double)memAvailable;
    setLinkSample(link, used / total * 100.0);
    recordKindRaw(link, kind, used, total);
    return 1;
}

static void declareMemory(const KindMachine*, KindDeclaration* out) {
    writeKindDeclaration(out, "PercentMemoryUsed", "_Total", "PercentMemoryUsed", "PercentMemoryUsed", 0);
    snprintf(out->summary, sizeof out->summary, "memory");
}

// meminfo counts kB.
VATIX_RESOURCE_KIND(memory) = {
    "PercentMemoryUsed", nullptr, 15, readMemoryUsed, nullptr, CULPRIT_MEMORY, declareMemory, "bytes", 1024.0,
    nullptr,
};
