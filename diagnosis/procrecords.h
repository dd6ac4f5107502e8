// The parsers of the culprit report, apart from its I/O: each takes the whole
// text of one /proc file and fills a record, so that they can be tried on
// texts. Numbers are read with checked conversions: a number that does not
// fit its field is never stored cut or wrapped.
#ifndef VATIX_DIAGNOSIS_PROCRECORDS_H
#define VATIX_DIAGNOSIS_PROCRECORDS_H

#include <stddef.h>

// One process as the culprit report sees it.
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

// Whether a /proc entry name is a process directory: the name read as a
// decimal number (leading blanks and a sign allowed, anything after the
// digits ignored) is not 0. "self", "sys", "0" and the like are not.
// Returns 1 or 0.
int isProcessEntry(const char* name);

// Parses the head of a /proc/PID/stat text: the leading process id into
// *pid and the report's name into name (at most nameSize - 1 characters):
// the text after the first "(" up to the first white space or the last ")"
// of the text (a command name may hold ")" itself).
// Returns 1; -1 when the text does not begin with a number or its number
// does not fit an int (then *pid is left as it was and name is empty).
int parseProcStat(const char* text, int* pid, char* name, size_t nameSize);

// Parses a /proc/PID/status text into the record's ppid, vmsize and vmrss.
// The first line (the command name, which may hold any text) is passed
// over; then the lines that begin with "PPid:", "VmSize:" and "VmRSS:" are
// read. Sizes are kB / 1024, truncated toward zero, and held at INT_MAX
// when larger; a parent id that does not fit an int is not stored. Fields
// without their line keep their value. Returns 1; -1 for a null text.
int parseProcStatus(const char* text, PROCESS_RESOURCE_INFORMATION* record);

#endif
