// The parsers of the /proc files (and the kernel header) that acquisition
// reads, apart from their I/O: each takes the whole text of one file
// (length bytes) and returns what it holds.
//
// In the counter files, words are separated by white space as the thread's locale has it, and a
// word longer than 511 characters is taken as several; a number is an
// optionally signed run of decimal digits after white space, held at the
// range of long long (base/decimal.h).
#ifndef VATIX_ACQUISITION_PROCPARSERS_H
#define VATIX_ACQUISITION_PROCPARSERS_H

#include <stddef.h>

// The number after the first word equal to label (as "MemTotal:" in
// /proc/meminfo, "NR_TASKS" in the kernel's tasks.h).
// Returns 1 with *value; 0 when there is no such word or no number after it.
int parseLabelledNumber(const char* text, size_t length, const char* label, long long* value);

// /proc/meminfo: the number after "SwapTotal:", then the number after the
// first "SwapFree:" that follows it.
// Returns 1 with both; 0 when either is missing.
int parseSwap(const char* text, size_t length, long long* total, long long* swapFree);

// /proc/loadavg: the number of tasks in use, the figure right after the
// first '/' (the fourth field is running/total).
// Returns 1 with *inUse; 0 when there is no '/' or no number after it.
int parseTasksInUse(const char* text, size_t length, long long* inUse);

// The first `count` numbers of the text, in order (/proc/sys/fs/file-nr:
// allocated, unused, maximum; /proc/sys/kernel/threads-max: one).
// Returns 1 with values[0..count); 0 when fewer numbers lead the text.
int parseLeadingNumbers(const char* text, size_t length, long long* values, int count);

// /proc/mounts: whether a line's second field, the mount point with its
// octal escapes ("\040" for a blank) decoded, is mountPoint, or is
// mountPoint followed by a blank and more (a disk identity holds the mount
// point only up to its first blank: acquisition/dfRows.h). Fields are
// separated by blanks and tabs and end at the line break or a NUL byte;
// of a line longer than 8191 characters only its first 8191 are read.
// Returns 1 when a line has it, else 0.
int mountTableHas(const char* table, size_t length, const char* mountPoint);

#endif
