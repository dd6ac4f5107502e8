// What the readers of the /proc counters (acquisition/kinds/) share: the
// whole text of one counter file, its reading with the log lines of its
// step, and the truncation of a configured limit.
#ifndef VATIX_ACQUISITION_COUNTERFILES_H
#define VATIX_ACQUISITION_COUNTERFILES_H

#include "base/readfile.h"
#include "resources/kinds.h"

// The counter files are a few kB at most (/proc/meminfo is the largest):
// each is read into a buffer on the stack, which grows on the heap for a
// larger file, up to 1 MiB; the rest of a larger file is not read.
#define COUNTER_TEXT_STORAGE 4096
#define COUNTER_TEXT_LIMIT (1u << 20)

// The whole text of one counter file, freed on every path out.
struct CounterFile {
    char storage[COUNTER_TEXT_STORAGE];
    FileText file;
    CounterFile() : file(fileTextOver(storage, sizeof storage, COUNTER_TEXT_LIMIT)) {}
    ~CounterFile() { fileTextFree(&file); }
    CounterFile(const CounterFile&) = delete;
    CounterFile& operator=(const CounterFile&) = delete;
};

// Reads the file at path whole. Returns 1 when it opened (a read that fails
// leaves what came before it, which the parsers take as the file's text);
// 0 when it does not open.
int readCounterFile(CounterFile* f, const char* path);

// One /proc counter file and the lines the log has for its reading: before
// it, after it opened (null: none) and after it did not.
struct CounterStep {
    const char* relative;
    const char* before;
    const char* opened;
    const char* notOpened;
};

// Reads the step's file under the proc root whole, logging the step.
// Returns 1 when it opened, 0 when it did not.
int readCounterStep(CounterFile* f, const CounterStep& step);

// Reads the file `relative` under the machine's proc root whole (for the
// declarations of --init, which name the proc root they read). Returns 1
// when it opened, 0 when it did not.
int readMachineFile(CounterFile* f, const KindMachine* machine, const char* relative);

// Truncates a configured limit toward zero, kept inside the 64-bit range.
long long truncateLimit(double limit);

#endif
