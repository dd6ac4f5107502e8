// The culprit report: top consumers of descriptors, memory and children.
#ifndef VATIX_DIAGNOSIS_DIAGNOSE_H
#define VATIX_DIAGNOSIS_DIAGNOSE_H

#include <stddef.h>

#include "base/readfile.h"
#include "diagnosis/procrecords.h"
#include "resources/records.h"

// Capacity of the culprit text of one prediction pass, NUL included.
#define CULPRIT_TEXT_SIZE 5348

// The working memory of the culprit reports of one run (about 83 kB, so it
// lives on the heap: newDiagnoseRun, freeDiagnoseRun).
struct DiagnoseRun {
    char filename[512];  // path of the report being opened
    char misc[512];      // name of the /proc entry (the process) being read
    // Whole content of one /proc file. Status files are about 1.5 kB and
    // stat files a few hundred bytes, but a status file grows with the
    // process's supplementary groups (up to about 720 kB for 65536 of them),
    // so the buffer grows to the largest file met, up to 1 MiB, and is kept
    // for later calls: a scan allocates only when it meets a file larger
    // than any before.
    char procTextStart[16384];
    FileText procText;
    // Raw directory entries of the /proc listing and of one descriptor
    // directory (they are in use at the same time).
    alignas(8) char listingEntries[32768];
    alignas(8) char descriptorEntries[32768];
    // The trace of the scan ("2a3a" per process), logged in pieces.
    char trace[1024];
    size_t traceLength;
};
// A new working memory, or null when there is no memory for it.
DiagnoseRun* newDiagnoseRun();
// Frees it and what its procText grew to (null: nothing).
void freeDiagnoseRun(DiagnoseRun* run);

// Writes the culprit report "<DataHomeDirectory><NameIs>.cul" of a Link
// named "PercentFileDescriptorsUsed", "PercentSwapSpaceUsed" or
// "PercentProcessesUsed" and appends its items " name(pid)value" to the
// text *culprits points to (CULPRIT_TEXT_SIZE characters; an item that does
// not fit whole is left out). Returns 1 when the report was written or the
// Link has none; -1 (logged) for a null Link, a report file that cannot be
// opened, /proc that cannot be listed, no memory for the records, or an
// exception thrown by opening or listing them, or a null `run` (no memory
// for it). `run` is the working memory of the calling run.
int diagnose(DiagnoseRun* run, Link* link, char** culprits);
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
