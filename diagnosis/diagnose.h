// The culprit report: top consumers of descriptors, memory and children.
#ifndef VATIX_DIAGNOSIS_DIAGNOSE_H
#define VATIX_DIAGNOSIS_DIAGNOSE_H

#include "resources/records.h"

// Capacity of the culprit text of one prediction pass, NUL included.
#define CULPRIT_TEXT_SIZE 5348

struct PROCESS_RESOURCE_INFORMATION {
    char name[256];
    int pid;
    int ppid;
    int numFDs;
    int vmsize;
    int vmrss;
    int swap;
    PROCESS_RESOURCE_INFORMATION* parent;
    PROCESS_RESOURCE_INFORMATION** children;
    int immediatechildren;
    int numchildren;
};

// *culprits points to a text of CULPRIT_TEXT_SIZE characters; items are
// appended within that capacity.
int diagnose(Link* link, char** culprits);
void calculateimmediatechildren(int n, PROCESS_RESOURCE_INFORMATION* records);
int comparenumFDs(const void* a, const void* b);
int comparevmrss(const void* a, const void* b);
int compareimmediatechildren(const void* a, const void* b);
int comparevmsize(const void* a, const void* b);
int compareswap(const void* a, const void* b);
int comparenumchildren(const void* a, const void* b);
void showtop(int n, PROCESS_RESOURCE_INFORMATION* records);

#endif
