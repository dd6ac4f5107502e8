// The processes of a program: a family whose instances would be the
// program's processes, each told by its process identifier. This system
// discovers none (ProcessEnumeration.cpp) and reads no counter for them:
// a "Process" declaration is accepted with its family declaration alone.
#include <stdio.h>
#include <stdlib.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "resources/kinds.h"

static int countProcesses(DiskRun*, const Link* family) {
    return GetNumberOfPIDsPerProcess(family->Descriptor0, family->Descriptor1);
}

// The identifiers, each written into its entry as decimal text.
static int listProcesses(DiskRun*, const Link* family, int n, char* entries) {
    int* pids = static_cast<int*>(calloc((size_t)n, sizeof(int)));
    if (pids == nullptr) return -1;
    int m = RetrievePIDsGivenProcess(family->Descriptor0, family->Descriptor1, n, pids);
    for (int i = 0; i < m && i < n; ++i) snprintf(entries + (size_t)i * KIND_ENTRY_SIZE, KIND_ENTRY_SIZE, "%d", pids[i]);
    free(pids);
    return m;
}

// An instance keeps the program's name and is told by its identifier.
static void identifyProcess(Link* work, const char* entry) {
    snprintf(work->Descriptor3, sizeof work->Descriptor3, "%s", entry);
}

static const KindFamily kProcessFamily = {
    countProcesses,
    listProcesses,
    identifyProcess,
    nullptr,
    0,
    "\n\nThere is a problem with retrieving the number of PIDs ",
    "for process %s at point A. \n",
    "for process %s at point B.",
    "\n\nSevere err processing this process link.\n\n",
    "\n\nProblem processing process link (not severe).\n\n",
    nullptr,
};

VATIX_RESOURCE_KIND(process) = {
    "Process", nullptr, 60, nullptr, &kProcessFamily, CULPRIT_NONE, nullptr, nullptr, 1.0, nullptr,
};
