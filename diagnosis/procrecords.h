// The parsers of the culprit report, apart from its I/O, so that they can be
// tried on texts.
#ifndef VATIX_DIAGNOSIS_PROCRECORDS_H
#define VATIX_DIAGNOSIS_PROCRECORDS_H

#include <stddef.h>

#include "diagnosis/diagnose.h"

// Parses the head of a /proc/PID/stat text: the leading process id into
// *pid and the report's name into name (at most nameSize - 1 characters):
// the text after the first "(" up to the first white space or ")".
// Returns 1, or -1 when the text does not begin with a number.
int parseProcStat(const char* text, int* pid, char* name, size_t nameSize);

// Parses a /proc/PID/status text into the record's ppid, vmsize and vmrss
// (kB / 1024, truncated). Fields without their line keep their value.
void parseProcStatus(const char* text, PROCESS_RESOURCE_INFORMATION* record);

#endif
