// The culprit report: top consumers of descriptors, memory and children.
#ifndef VATIX_DIAGNOSIS_DIAGNOSE_H
#define VATIX_DIAGNOSIS_DIAGNOSE_H

#include "diagnosis/procrecords.h"
#include "resources/records.h"

// Capacity of the culprit text of one prediction pass, NUL included.
#define CULPRIT_TEXT_SIZE 5348

// Writes the culprit report "<DataHomeDirectory><NameIs>.cul" of a Link
// named "PercentFileDescriptorsUsed", "PercentSwapSpaceUsed" or
// "PercentProcessesUsed" and appends its items " name(pid)value" to the
// text *culprits points to (CULPRIT_TEXT_SIZE characters; an item that does
// not fit whole is left out). Returns 1 when the report was written or the
// Link has none; -1 (logged) for a null Link, a report file that cannot be
// opened, /proc that cannot be listed, no memory for the records, or an
// exception thrown by opening or listing them. Only the agent thread calls
// it: it is not re-entrant.
int diagnose(Link* link, char** culprits);
// Adds to each record's immediatechildren the number of records (itself
// included) whose ppid is its pid.
void calculateimmediatechildren(int n, PROCESS_RESOURCE_INFORMATION* records);
// qsort comparators on one field each: -1 when the first record has the
// larger value, 1 when the smaller, 0 when equal (largest first).
int comparenumFDs(const void* a, const void* b);
int comparevmrss(const void* a, const void* b);
int compareimmediatechildren(const void* a, const void* b);
int comparevmsize(const void* a, const void* b);
int compareswap(const void* a, const void* b);
int comparenumchildren(const void* a, const void* b);
// Logs one line per record whose pid is not negative (a diagnostic dump).
void showtop(int n, PROCESS_RESOURCE_INFORMATION* records);

#endif
