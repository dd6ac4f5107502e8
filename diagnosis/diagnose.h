// The culprit report: top consumers of descriptors, memory and children.
#ifndef VATIX_DIAGNOSIS_DIAGNOSE_H
#define VATIX_DIAGNOSIS_DIAGNOSE_H

#include <stddef.h>
#include <stdint.h>

#include "base/readfile.h"
#include "diagnosis/procrecords.h"
#include "resources/records.h"

// Capacity of the culprit text of one prediction pass, NUL included.
#define CULPRIT_TEXT_SIZE 5348

// What the scans of /proc of a run have read, counted as they go: the
// listings that counted the processes (one per scan) and the files of the
// processes it tried to read. Tests and benchmarks read them.
struct DiagnoseCounts {
    long scans;
    long statFiles;
    long descriptorDirectories;
    long statusFiles;
};

// One scan of the process table that serves every culprit report of a
// cycle (scanProcessTable): its records in listing order, which each report
// copies into `sorted` to sort. Both arrays are kept across cycles and grow
// to the largest table met.
struct ProcessScan {
    PROCESS_RESOURCE_INFORMATION* records;  // owned, `room` records
    PROCESS_RESOURCE_INFORMATION* sorted;   // owned, `room` records
    int room;
    int numprocs;  // the processes counted; records beyond the ones found have pid -1
    int totalFDs;  // the descriptors counted
    int files;     // what it read of each process: UNREADABLE_STAT and the UNREADABLE_FDS or
                   // UNREADABLE_STATUS bits of the files read
    int state;     // 0 no scan in this cycle yet, 1 made, -1 failed (logged)
};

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
    ProcessScan scan;       // the scan of the cycle, for reports made from one scan
    DiagnoseCounts counts;
};
// A new working memory, or null when there is no memory for it.
DiagnoseRun* newDiagnoseRun();
// Frees it, what its procText grew to and its scan's records (null:
// nothing).
void freeDiagnoseRun(DiagnoseRun* run);

// Writes the culprit report "<DataHomeDirectory><NameIs>.cul" of a Link
// whose display name is the object of a kind with a culprit section (file
// handles, memory by resident size, child processes) and appends its items " name(pid)value" to the
// text *culprits points to (CULPRIT_TEXT_SIZE characters; an item that does
// not fit whole is left out). Returns 1 when the report was written or the
// Link has none; -1 (logged) for a null Link, a report file that cannot be
// opened, /proc that cannot be listed, no memory for the records, or an
// exception thrown by opening or listing them, or a null `run` (no memory
// for it). `run` is the working memory of the calling run.
int diagnose(DiagnoseRun* run, Link* link, char** culprits);

// Reports made from one scan per cycle. A cycle begins with
// forgetProcessScan; its first scanProcessTable lists /proc (count, then
// measure, as diagnose does) and reads of every process its stat file and
// the other files that `files` names (UNREADABLE_FDS: its descriptor
// directory; UNREADABLE_STATUS: its status file), and every
// culpritReportFromScan of the cycle sorts and writes from those records.

// The files the culprit report of a Link reads of each process, as
// UNREADABLE_ bits: UNREADABLE_STAT and the descriptor directory for the
// file-handle section, the status file for the memory and child-process
// sections; 0 for a Link without a report (or null).
int culpritFiles(const Link* link);
// Starts a cycle: the next scanProcessTable scans afresh (null: nothing).
void forgetProcessScan(DiagnoseRun* run);
// The scan of the cycle. A later call of the same cycle returns the first
// one's result (1 made, -1 failed) without scanning again, unless it needs
// a file the first did not read: then it scans again, reading both. -1
// (logged as diagnose logs it) when /proc cannot be listed, there is no
// memory for the records, listing throws, or `run` is null.
int scanProcessTable(DiagnoseRun* run, int files);
// The culprit report of `link` from the cycle's scan (made first if there
// is none yet, with the files of this report): appends its items to the
// text *culprits points to (null: none) as diagnose does, and when
// `writeReport` is not 0 writes "<DataHomeDirectory><NameIs>.cul" with its
// log lines, as diagnose writes it, followed by the line "Cycle <cycle>
// (<the cycle as UTC date and time>)". Returns 1 when it was made or the
// Link has no report; -1 (logged) for a null Link or run, a failed scan or a
// report file that cannot be opened (the text then unchanged).
int culpritReportFromScan(DiagnoseRun* run, Link* link, char** culprits, int writeReport, int32_t cycle);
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
