// The process table: tasks in use (the figure after the slash of
// /proc/loadavg) of the most the kernel allows, from the kernel header's
// NR_TASKS where that header exists, else from memory size and threads-max.
// Culprits: the processes with the most children.
#include <stdio.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/counterFiles.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "base/procfs.h"
#include "resources/kinds.h"

static const CounterStep kLoadavg = {"loadavg", " before 4 fopen(/proc/loadavg)\n", nullptr,
                                     " after  4 fopen(/proc/loadavg)\n"};
static const CounterStep kMeminfoForTasks = {"meminfo", " before 15 fopen(/proc/meminfo)\n",
                                             " after  15 fopen(/proc/meminfo)\n",
                                             " after  15n fopen(/proc/meminfo)\n"};
static const CounterStep kThreadsMax = {"sys/kernel/threads-max", " before 6 fopen(/proc/sys/kernel/threads-max)\n",
                                        " after  6 fopen(/proc/sys/kernel/threads-max)\n",
                                        " after 6n fopen(/proc/sys/kernel/threads-max)\n"};

// Maximum number of tasks from memory size and the kernel's thread limit.
static int maximumTasksFromMemory(long long* maximum) {
    long long memTotal = 0;
    {
        CounterFile meminfo;
        if (!readCounterStep(&meminfo, kMeminfoForTasks)) return 0;
        if (!parseLabelledNumber(meminfo.file.text, meminfo.file.length, "MemTotal:", &memTotal)) return 0;
    }
    if (memTotal > 896000) memTotal = 896000;
    long long fromMemory = memTotal / 32;

    CounterFile threads;
    if (!readCounterStep(&threads, kThreadsMax)) return 0;
    long long threadsMax = 0;
    if (!parseLeadingNumbers(threads.file.text, threads.file.length, &threadsMax, 1)) return 0;
    *maximum = (fromMemory > threadsMax) ? threadsMax : fromMemory;
    return 1;
}

static int readProcessesUsed(DiskRun*, Link* link, const ResourceKind* kind) {
    long long inUse = 0;
    {
        CounterFile loadavg;
        if (!readCounterStep(&loadavg, kLoadavg)) return NO_SAMPLE_THIS_CYCLE;
        if (!parseTasksInUse(loadavg.file.text, loadavg.file.length, &inUse)) return NO_SAMPLE_THIS_CYCLE;
    }

    long long maximum = 0;
    DEBUGTRACE(" before 5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
    CounterFile header;
    if (readCounterFile(&header, tasksHeaderPath())) {
        DEBUGTRACE(" after  5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
        if (!parseLabelledNumber(header.file.text, header.file.length, "NR_TASKS", &maximum))
            return NO_SAMPLE_THIS_CYCLE;
    } else if (!maximumTasksFromMemory(&maximum)) {
        return NO_SAMPLE_THIS_CYCLE;
    }

    link->UpperLimitCalc = (double)maximum;
    if (link->UpperLimitAbs > 0) maximum = truncateLimit(link->UpperLimitAbs);
    // A configured limit below 1 truncates to 0: no share can be formed.
    if (maximum <= 0) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (double)inUse / (double)maximum * 100.0);
    recordKindRaw(link, kind, (double)inUse, (double)maximum);
    return 1;
}

// Every machine has a process table; the kernel's own maximum is the limit.
static void declareProcessTable(const KindMachine*, KindDeclaration* out) {
    writeKindDeclaration(out, "PercentProcessesUsed", "_Total", "PercentProcessesUsed", "PercentProcessesUsed", 0);
    snprintf(out->summary, sizeof out->summary, "processes");
}

VATIX_RESOURCE_KIND(processTable) = {
    "PercentProcessesUsed", nullptr, 10, readProcessesUsed, nullptr, CULPRIT_CHILDREN, declareProcessTable,
    "tasks", 1.0, nullptr,
};
