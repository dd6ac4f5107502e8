// The culprit report: which processes hold most of the file descriptors, the
// resident memory or the child processes of the machine. One call scans the
// process table twice (count, then measure), sorts the records by the measure
// of the resource, writes the top ten to "<data home><NameIs>.cul" and appends
// them in a compact form to the pass's culprit text. Reports may instead be
// made from one scan per cycle (scanProcessTable), which reads of each
// process only the files that the cycle's reports need.
//
// The scan runs once per cycle for each of the three resources, so each step
// costs only what the kernel makes it cost: every file is opened relative to
// its process directory, read whole with plain reads into a buffer that lives
// across calls, and parsed from that text; descriptor directories are counted
// from raw directory entries; nothing is allocated per process.
#include "diagnosis/diagnose.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/syscall.h>
#include <time.h>
#include <unistd.h>

#include <exception>

#include "base/fields.h"
#include "base/procfs.h"
#include "base/DEBUGMSG.h"
#include "base/decimal.h"
#include "base/readfile.h"
#include "base/tokens.h"
#include "diagnosis/procrecords.h"
#include "resources/kinds.h"


// ------------------------------------------------------------- parsers

// Numbers in stat and status texts follow blanks and tabs.

// An id at the start of the n bytes at p. Returns the bytes it took, or 0
// when there is no number there or it does not fit an int (*id untouched).
static size_t parseId(const char* p, size_t n, int* id) {
    long long value = 0;
    int overflow = 0;
    size_t used = parseDecimal(p, n, TEXT_SPACE_BLANKS, &value, &overflow);
    if (used == 0 || overflow || value < INT_MIN || value > INT_MAX) return 0;
    *id = (int)value;
    return used;
}

int isProcessEntry(const char* name) {
    if (name == nullptr) return 0;
    long long value = 0;
    return parseDecimal(name, strlen(name), TEXT_SPACE_C, &value) > 0 && value != 0;
}

int parseProcStat(const char* text, int* pid, char* name, size_t nameSize) {
    if (name == nullptr || nameSize == 0) return -1;
    name[0] = '\0';
    if (text == nullptr) return -1;
    size_t used = parseId(text, strlen(text), pid);
    if (used == 0) return -1;
    // The command name lies between the first "(" and the last ")": it may
    // itself hold blanks, parentheses and newlines, but the fields after it
    // hold no ")". The report keeps only its first word: the text after "("
    // up to the first white space or the last ")". A text cut short inside
    // the name (no ")" after it) keeps what is there.
    const char* open = strchr(text + used, '(');
    if (open == nullptr) return 1;
    const char* close = strrchr(open + 1, ')');
    size_t k = 0;
    for (const char* p = open + 1; *p && p != close && !isTextSpace((unsigned char)*p, TEXT_SPACE_C) && k + 1 < nameSize;
         ++p)
        name[k++] = *p;
    name[k] = '\0';
    return 1;
}

// The value of a "Label:\t  <number> kB" line (the n bytes at p), as whole
// megabytes held at the range of an int. Returns false when the line holds
// no number.
static bool readMegabytes(const char* p, size_t n, int* megabytes) {
    long long kB = 0;
    int overflow = 0;
    if (parseDecimal(p, n, TEXT_SPACE_BLANKS, &kB, &overflow) == 0) return false;
    *megabytes = clampToInt(kB / 1024);  // a held bound divides to the same held bound
    return true;
}

int parseProcStatus(const char* text, PROCESS_RESOURCE_INFORMATION* record) {
    if (text == nullptr || record == nullptr) return -1;
    const char* end = text + strlen(text);
    // The first line is the command name: whatever it holds, it is no field.
    const char* line = strchr(text, '\n');
    while (line != nullptr) {
        ++line;
        if (line[0] == 'P' && strncmp(line, "PPid:", 5) == 0) {
            parseId(line + 5, (size_t)(end - line - 5), &record->ppid);
        } else if (line[0] == 'V' && strncmp(line, "VmSize:", 7) == 0) {
            readMegabytes(line + 7, (size_t)(end - line - 7), &record->vmsize);
        } else if (line[0] == 'V' && strncmp(line, "VmRSS:", 6) == 0) {
            readMegabytes(line + 6, (size_t)(end - line - 6), &record->vmrss);
        }
        line = strchr(line, '\n');
    }
    return 1;
}

// ------------------------------------------------------------- readers

struct linux_dirent64_record {
    uint64_t d_ino;
    int64_t d_off;
    unsigned short d_reclen;
    unsigned char d_type;
    char d_name[1];
};

static void closeDescriptor(int* fd) {
    if (*fd >= 0) close(*fd);
    *fd = -1;
}

/* Read /proc/<pid>/<name> whole into the run's procText (NUL-terminated;
   the rest of a file beyond its limit is passed over). Returns the length,
   or -1 when the file does not open or cannot be read (the process has
   gone). */
static long readProcFile(DiagnoseRun* run, int processDir, const char* name) {
    long got = readFileAt(processDir, name, &run->procText);
    return got < 0 ? -1 : got;
}

// Reads the next batch of raw entries of the directory fd into buf.
// Returns the bytes read, 0 at the end, -1 on failure.
static long readEntries(int fd, char* buf, size_t size) {
    for (;;) {
        long got = syscall(SYS_getdents64, fd, buf, size);
        if (got < 0 && errno == EINTR) continue;
        return got;
    }
}

static const linux_dirent64_record* entryAt(const char* buf, long offset) {
    return reinterpret_cast<const linux_dirent64_record*>(buf + offset);
}

// Whether the failure in errno is a refusal of this user, not a process that
// has gone.
static bool refused(int error) { return error == EACCES || error == EPERM; }

/* Count the entries of /proc/<pid>/fd, "." and ".." included, through the
   descriptor slot *fd; 0 when it cannot be listed, with *refusedHere set
   when this user may not list it. Only the record lengths are read: no
   entry is looked up. */
static int countDescriptors(DiagnoseRun* run, int processDir, int* fd, bool* refusedHere) {
    *fd = openat(processDir, "fd", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    *refusedHere = *fd < 0 && refused(errno);
    if (*fd < 0) return 0;
    int count = 0;
    long got;
    while ((got = readEntries(*fd, run->descriptorEntries, sizeof run->descriptorEntries)) > 0)
        for (long offset = 0; offset < got; offset += entryAt(run->descriptorEntries, offset)->d_reclen) ++count;
    closeDescriptor(fd);
    return count;
}

// ------------------------------------------------------------- the trace

// The trace of the scan: "2a3a" per process (before and after the open of
// its stat and of its status file). It is gathered and logged in pieces that
// fit one log message, and always before anything else is logged, so the
// log holds every character in order at the cost of a few writes per scan.
static void flushTrace(DiagnoseRun* run) {
    if (run->traceLength > 0) DEBUGTRACE("%s", run->trace);
    run->traceLength = 0;
    run->trace[0] = '\0';
}

static void traceStep(DiagnoseRun* run, char c) {
    if (run->traceLength + 1 >= sizeof run->trace) flushTrace(run);
    run->trace[run->traceLength++] = c;
    run->trace[run->traceLength] = '\0';
}

// ------------------------------------------------------------- the call

// What one call holds open, released by the destructor on every path out.
struct DiagnoseScope {
    DiagnoseRun* run;     // the working memory
    FILE* report = nullptr;
    int listing = -1;     // the /proc listing being read
    int processDir = -1;  // /proc/<pid> of the process being read
    int file = -1;        // its stat or status file, or its fd directory
    PROCESS_RESOURCE_INFORMATION* records = nullptr;

    explicit DiagnoseScope(DiagnoseRun* r) : run(r) {}
    void endProcess() {
        closeDescriptor(&file);
        closeDescriptor(&processDir);
    }
    ~DiagnoseScope() {
        endProcess();
        closeDescriptor(&listing);
        free(records);
        if (report != nullptr) fclose(report);
    }
};

/* Fill one record from /proc/<entry>/stat and, as `files` asks, its fd
   directory (UNREADABLE_FDS) and its status file (UNREADABLE_STATUS). A
   process that has gone since the first pass (its directory or stat file
   does not open, or its stat file reads empty) keeps pid -1 and is never
   listed. The files this user may not read are marked in `unreadable`.
   Returns the descriptors counted. */
static int measureProcess(DiagnoseScope& scope, const char* entry, PROCESS_RESOURCE_INFORMATION* record, int files) {
    DiagnoseRun* run = scope.run;
    record->pid = -1;
    record->unreadable = 0;
    traceStep(run, '2');
    scope.processDir = openat(scope.listing, entry, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    long got = -1;
    if (scope.processDir >= 0) {
        run->counts.statFiles++;
        got = readProcFile(run, scope.processDir, "stat");
    }
    if (got < 0 && refused(errno)) record->unreadable |= UNREADABLE_STAT;
    traceStep(run, 'a');
    if (got <= 0 || parseProcStat(run->procText.text, &record->pid, record->name, sizeof record->name) != 1) {
        record->pid = -1;
        record->name[0] = '\0';
        scope.endProcess();
        return 0;
    }
    record->immediatechildren = 0;
    if (files & UNREADABLE_FDS) {
        bool fdsRefused = false;
        run->counts.descriptorDirectories++;
        record->numFDs = countDescriptors(run, scope.processDir, &scope.file, &fdsRefused);
        if (fdsRefused) record->unreadable |= UNREADABLE_FDS;
    }

    if (files & UNREADABLE_STATUS) {
        traceStep(run, '3');
        run->counts.statusFiles++;
        got = readProcFile(run, scope.processDir, "status");
        if (got < 0 && refused(errno)) record->unreadable |= UNREADABLE_STATUS;
        traceStep(run, 'a');
        if (got >= 0) parseProcStatus(run->procText.text, record);
    }
    record->swap = record->vmsize - record->vmrss;
    scope.endProcess();
    return record->numFDs;
}

// Opens the proc root for listing; -1 when it cannot be.
static int openListing(const char* root) { return open(root, O_RDONLY | O_DIRECTORY | O_CLOEXEC); }

// Counts the process directories of the listing open in fd.
static int countProcesses(DiagnoseRun* run, int fd) {
    int count = 0;
    long got;
    char* entries = run->listingEntries;
    while ((got = readEntries(fd, entries, sizeof run->listingEntries)) > 0)
        for (long offset = 0; offset < got; offset += entryAt(entries, offset)->d_reclen)
            if (isProcessEntry(entryAt(entries, offset)->d_name)) ++count;
    return count;
}

static int compareInts(int first, int second) {
    if (first > second) return -1;
    if (first < second) return 1;
    return 0;
}

#define RECORD(p) (static_cast<const PROCESS_RESOURCE_INFORMATION*>(p))
int comparenumFDs(const void* a, const void* b) { return compareInts(RECORD(a)->numFDs, RECORD(b)->numFDs); }
int comparevmrss(const void* a, const void* b) { return compareInts(RECORD(a)->vmrss, RECORD(b)->vmrss); }
int compareimmediatechildren(const void* a, const void* b) {
    return compareInts(RECORD(a)->immediatechildren, RECORD(b)->immediatechildren);
}
int comparevmsize(const void* a, const void* b) { return compareInts(RECORD(a)->vmsize, RECORD(b)->vmsize); }
int compareswap(const void* a, const void* b) { return compareInts(RECORD(a)->swap, RECORD(b)->swap); }
int comparenumchildren(const void* a, const void* b) {
    return compareInts(RECORD(a)->numchildren, RECORD(b)->numchildren);
}
#undef RECORD

static int compareAscending(const void* a, const void* b) {
    int first = *static_cast<const int*>(a), second = *static_cast<const int*>(b);
    return (first > second) - (first < second);
}

/* For every record, the number of records (itself included) whose ppid is
   its pid. The parent ids are sorted once and each pid is looked up by
   bisection, so the cost grows as n log n rather than n squared; without
   memory for the sorted copy the records are compared pairwise. */
void calculateimmediatechildren(int n, PROCESS_RESOURCE_INFORMATION* records) {
    if (n <= 0 || records == nullptr) return;
    int* ppids = static_cast<int*>(malloc(sizeof(int) * (size_t)n));
    if (ppids == nullptr) {
        for (int i = 0; i < n; ++i)
            for (int j = 0; j < n; ++j)
                if (records[j].ppid == records[i].pid) records[i].immediatechildren++;
        return;
    }
    for (int i = 0; i < n; ++i) ppids[i] = records[i].ppid;
    qsort(ppids, (size_t)n, sizeof(int), compareAscending);
    for (int i = 0; i < n; ++i) {
        int pid = records[i].pid;
        // first index whose ppid is not below pid, then first above it
        int lo = 0, hi = n;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (ppids[mid] < pid) lo = mid + 1; else hi = mid;
        }
        int first = lo;
        hi = n;
        while (lo < hi) {
            int mid = lo + (hi - lo) / 2;
            if (ppids[mid] <= pid) lo = mid + 1; else hi = mid;
        }
        records[i].immediatechildren += lo - first;
    }
    free(ppids);
}

void showtop(int n, PROCESS_RESOURCE_INFORMATION* records) {
    for (int i = 0; i < n; ++i) {
        const PROCESS_RESOURCE_INFORMATION* r = &records[i];
        if (r->pid < 0) continue;
        DEBUGTRACE("%d (%s) PID %d ppid %d #FDs %d vmsize %d vmrss %d swap %d #chil %d\n", i, r->name, r->pid,
                   r->ppid, r->numFDs, r->vmsize, r->vmrss, r->swap, r->numchildren);
    }
}

/* Appends the item " name(pid)value" to the culprit text if the whole item
   fits within CULPRIT_TEXT_SIZE; an item that does not fit is left out
   rather than cut, so that no number in the text is ever a truncated one. */
static void appendCulprit(char* culprits, const char* name, int pid, int value) {
    if (culprits == nullptr) return;
    char item[300];
    int len = snprintf(item, sizeof item, " %s(%d)%d", name, pid, value);
    if (len < 0 || (size_t)len >= sizeof item) return;
    size_t used = strnlen(culprits, CULPRIT_TEXT_SIZE);
    if (used + (size_t)len + 1 > CULPRIT_TEXT_SIZE) return;
    memcpy(culprits + used, item, (size_t)len + 1);
}

// Work of a section between the scan and the sort; `logged` is false for a
// report that only gives its items to a text.
static void logDescriptorTotal(int, PROCESS_RESOURCE_INFORMATION*, int totalFDs, bool logged) {
    if (logged) DEBUGTRACE("totalnumFDs=%d, remaining = %d\n", totalFDs, 4096 - totalFDs);
}
static void countChildren(int numprocs, PROCESS_RESOURCE_INFORMATION* records, int, bool) {
    calculateimmediatechildren(numprocs, records);
}

// The three sections of a report, and how each is reported.
struct CulpritSection {
    KindCulprits section;
    int needs;  // the UNREADABLE_ files whose refusal leaves a process out
    void (*prepare)(int numprocs, PROCESS_RESOURCE_INFORMATION* records, int totalFDs, bool logged);
    int (*compare)(const void*, const void*);
    const char* header;
    const char* fileLine;  // name, pid, value
    const char* logLine;   // the same, as the debug log has it
    int PROCESS_RESOURCE_INFORMATION::*value;
};

static const CulpritSection kSections[] = {
    {CULPRIT_FILE_HANDLES, UNREADABLE_STAT | UNREADABLE_FDS, logDescriptorTotal, comparenumFDs,
     "Top Consumers of FDs:\n", "\t(%s) \tPID %d \t#FDs %d\n", "\t(%s) PID %d \t#FDs %d\n", &PROCESS_RESOURCE_INFORMATION::numFDs},
    {CULPRIT_MEMORY, UNREADABLE_STAT | UNREADABLE_STATUS, nullptr, comparevmrss,
     "Top Consumers of Memory (Resident Set Size):\n", "\t(%s) \tPID %d \tRSS %d MB\n", "\t(%s) \tPID %d \tRSS %d MB\n", &PROCESS_RESOURCE_INFORMATION::vmrss},
    {CULPRIT_CHILDREN, UNREADABLE_STAT | UNREADABLE_STATUS, countChildren, compareimmediatechildren,
     "Top Consumers of Child Processes:\n", "\t(%s) \tPID %d \tChildren %d\n", "\t(%s) \tPID %d \tChildren %d\n",
     &PROCESS_RESOURCE_INFORMATION::immediatechildren},
};

// The section of a Link's report: that of the kind its display name names
// (a resource is reported under the kind whose object name it is given as
// NameIs, which also names the report's file); null when it has none.
static const CulpritSection* sectionOf(const Link* link) {
    const ResourceKind* kind = kindOfObject(link->NameIs);
    if (kind == nullptr) return nullptr;
    for (const CulpritSection& s : kSections)
        if (s.section == kind->culprits) return &s;
    return nullptr;
}

#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
// One listed process: to the log and the report (when there is one) and to
// the culprit text.
static void reportLine(FILE* report, const CulpritSection& s, const PROCESS_RESOURCE_INFORMATION& r, char* culprits) {
    int value = r.*s.value;
    if (report != nullptr) {
        DEBUGTRACE(s.logLine, r.name, r.pid, value);
        fprintf(report, s.fileLine, r.name, r.pid, value);
    }
    appendCulprit(culprits, r.name, r.pid, value);
}
#pragma GCC diagnostic pop

// The steps of a call that run under a handler for exceptions raised inside
// them, and what each logs for a standard exception (with its description)
// and for any other. The messages that name a subject (the report's path,
// the /proc entry) take it first.
struct GuardedStep {
    const char* standardMessage;
    const char* otherMessage;
    bool namesSubject;
};

static const GuardedStep kOpenReport = {" LX_DAQ_Subs diagnose() fopen(%s, w) threw %s\n",
                                        " LX_DAQ_Subs diagnose() fopen(%s, w) threw unknown exception\n", true};
static const GuardedStep kFirstListing = {"\n LX_DAQ_Subs diagnose() 13 opendir(/proc) threw %s\n",
                                          "\n LX_DAQ_Subs diagnose() 13 opendir(/proc) threw unknown exception\n",
                                          false};
static const GuardedStep kSecondListing = {"\n LX_DAQ_Subs diagnose() 14 opendir(/proc) threw %s\n",
                                           "\n LX_DAQ_Subs diagnose() 14 opendir(/proc) threw unknown exception\n",
                                           false};
static const GuardedStep kOneProcess = {"\n LX_DAQ_Subs diagnose() fopen(/proc/%s/stat) ignoring %s\n",
                                        "\n LX_DAQ_Subs diagnose() fopen(/proc/%s/stat) ignoring unknown exception\n",
                                        true};

// A step that threw: what it held of a process is closed (the rest stays
// with the scope until the call returns), the trace gathered so far is
// logged, then the step's message. description is null for an exception
// that is not a standard one.
#pragma GCC diagnostic push
#pragma GCC diagnostic ignored "-Wformat-nonliteral"
static void stepThrew(DiagnoseScope& scope, const GuardedStep& step, const char* subject, const char* description) {
    scope.endProcess();
    flushTrace(scope.run);
    if (description != nullptr) {
        if (step.namesSubject) DEBUGMSG(step.standardMessage, subject, description);
        else DEBUGMSG(step.standardMessage, description);
    } else {
        if (step.namesSubject) DEBUGMSG(step.otherMessage, subject);
        else DEBUGMSG(step.otherMessage);
    }
}
#pragma GCC diagnostic pop

// Runs one guarded step: its own result (1 to go on, -1 to fail the call),
// or -1 when it threw.
template <class Step>
static int runGuarded(DiagnoseScope& scope, const GuardedStep& step, const char* subject, Step body) {
    try {
        return body();
    } catch (const std::exception& e) {
        stepThrew(scope, step, subject, e.what());
    } catch (...) {
        stepThrew(scope, step, subject, nullptr);
    }
    return -1;
}

// Opens the report "<home><nameIs>.cul" for writing. 1, or -1 (logged) when
// it cannot be.
static int openReport(DiagnoseScope& scope, const char* home, const char* nameIs) {
    char* filename = scope.run->filename;
    const size_t size = sizeof scope.run->filename;
    int len = snprintf(filename, size, "%s%s.cul", home, nameIs);
    DEBUGTRACE(" before 1 fopen(%s)\n", filename);
    if (len >= 0 && (size_t)len < size) scope.report = fopen(filename, "w");
    if (scope.report == nullptr) {
        DEBUGMSG(" LX_DAQ_Subs diagnose() fopen(%s, w) failed\n", filename);
        return -1;
    }
    DEBUGTRACE(" after  1 fopen(%s)\n", filename);
    return 1;
}

// Opens root for one of the two passes (13 the count, 14 the measure), with
// the pass's log lines. 1, or -1 (logged) when root cannot be listed.
static int openPass(DiagnoseScope& scope, const char* root, int pass) {
    DEBUGTRACE(" before %d fopen(/proc)", pass);
    scope.listing = openListing(root);
    if (scope.listing < 0) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() %d opendir(/proc) failed\n", pass);
        return -1;
    }
    DEBUGTRACE(" a\n");
    return 1;
}

// First pass: counts the process directories under root into *numprocs.
// 1, or -1 (logged) when root cannot be listed.
static int countPass(DiagnoseScope& scope, const char* root, int* numprocs) {
    if (openPass(scope, root, 13) != 1) return -1;
    scope.run->counts.scans++;
    *numprocs = countProcesses(scope.run, scope.listing);
    closeDescriptor(&scope.listing);
    DEBUGTRACE("# numprocs = %d ", *numprocs);
    return 1;
}

// Second pass: fills the numprocs records (zeroed) from the process
// directories under root, reading the files that `files` names, adding
// their descriptors to *totalFDs. A process whose reading
// throws is logged and passed over; records for which this pass found no
// process (fewer entries than in the first) are no processes at all and are
// marked like the ones that vanished, so no phantom "PID 0" with an empty
// name is listed. 1, or -1 (logged) when root cannot be listed.
static int measurePass(DiagnoseScope& scope, const char* root, PROCESS_RESOURCE_INFORMATION* records, int numprocs,
                       int files, int* totalFDs) {
    if (openPass(scope, root, 14) != 1) return -1;
    DiagnoseRun* run = scope.run;
    char* entries = run->listingEntries;
    char* misc = run->misc;
    int filled = 0;
    long got;
    while (filled < numprocs && (got = readEntries(scope.listing, entries, sizeof run->listingEntries)) > 0) {
        for (long offset = 0; offset < got && filled < numprocs; offset += entryAt(entries, offset)->d_reclen) {
            const char* entry = entryAt(entries, offset)->d_name;
            if (!isProcessEntry(entry)) continue;
            copyField(misc, entry, sizeof run->misc);
            PROCESS_RESOURCE_INFORMATION* record = &records[filled];
            runGuarded(scope, kOneProcess, misc, [&] {
                *totalFDs += measureProcess(scope, misc, record, files);
                return 1;
            });
            ++filled;
        }
    }
    flushTrace(run);
    DEBUGTRACE("\n");
    closeDescriptor(&scope.listing);
    for (int i = filled; i < numprocs; ++i) records[i].pid = -1;
    return 1;
}

/* Moves the records of processes whose figures this user may not read (a
   refusal of a file in `needs`) behind the others, in one pass (the sort
   after it orders the rest). Returns how many come first: the ones to sort
   and list. */
static int leaveOutUnreadable(int n, PROCESS_RESOURCE_INFORMATION* records, int needs) {
    int kept = 0;
    for (int i = 0; i < n; ++i) {
        if (records[i].unreadable & needs) continue;
        if (i != kept) {
            PROCESS_RESOURCE_INFORMATION r = records[i];
            records[i] = records[kept];
            records[kept] = r;
        }
        ++kept;
    }
    return kept;
}

/* The section's header line: as it stands when no process was left out,
   else with the number left out after its colon, as in "Top Consumers of
   FDs: 153 unreadable processes left out". */
static void sectionHeader(char* out, size_t size, const char* header, int leftOut) {
    if (leftOut <= 0) {
        copyField(out, header, size);
        return;
    }
    size_t length = strlen(header);
    if (length > 0 && header[length - 1] == '\n') --length;
    snprintf(out, size, "%.*s %d unreadable process%s left out\n", (int)length, header, leftOut,
             leftOut == 1 ? "" : "es");
}

/* Sorts the n records (listing order) by the section's measure and lists
   its top ten: the header, with the number of processes left out, and each
   line to the log and the report, each item to the culprit text. Without a
   report only the text is given them, and nothing is logged. */
static void listSection(const CulpritSection& section, int n, PROCESS_RESOURCE_INFORMATION* records, int totalFDs,
                        FILE* report, char* culprits) {
    if (section.prepare != nullptr) section.prepare(n, records, totalFDs, report != nullptr);
    int listed = leaveOutUnreadable(n, records, section.needs);
    if (listed > 0) qsort(records, (size_t)listed, sizeof *records, section.compare);
    if (report != nullptr) {
        char header[128];
        sectionHeader(header, sizeof header, section.header, n - listed);
        DEBUGTRACE("%s", header);
        fputs(header, report);
    }
    int top = listed < 10 ? listed : 10;
    for (int i = 0; i < top; ++i)
        if (records[i].pid >= 0) reportLine(report, section, records[i], culprits);
}

DiagnoseRun* newDiagnoseRun() {
    DiagnoseRun* run = static_cast<DiagnoseRun*>(calloc(1, sizeof(DiagnoseRun)));
    if (run != nullptr) run->procText = fileTextOver(run->procTextStart, sizeof run->procTextStart, 1u << 20);
    return run;
}

void freeDiagnoseRun(DiagnoseRun* run) {
    if (run == nullptr) return;
    fileTextFree(&run->procText);
    free(run->scan.records);
    free(run->scan.sorted);
    free(run);
}

// The section of a call's Link, or null with *result what the call returns:
// 1 for a Link without a report, -1 (logged) for a null Link or no working
// memory.
static const CulpritSection* reportSection(const DiagnoseRun* run, const Link* link, int* result) {
    if (link == nullptr) {
        DEBUGMSG("diagnose: invalid argument NULL pLink\n");
        *result = -1;
        return nullptr;
    }
    const CulpritSection* section = sectionOf(link);
    *result = 1;
    if (section == nullptr) return nullptr;
    if (run == nullptr) {
        DEBUGMSG("diagnose: no memory for its working buffers; no culprit report for %s\n", link->NameIs);
        *result = -1;
        return nullptr;
    }
    return section;
}

int diagnose(DiagnoseRun* run, Link* link, char** culprits) {
    int result = 1;
    const CulpritSection* section = reportSection(run, link, &result);
    if (section == nullptr) return result;

    // Everything opened or allocated below is released by the scope on
    // every path out.
    DiagnoseScope scope(run);
    const char* home = (link->pClasp && link->pClasp->DataHomeDirectory) ? link->pClasp->DataHomeDirectory : "";
    if (runGuarded(scope, kOpenReport, run->filename, [&] { return openReport(scope, home, link->NameIs); }) != 1)
        return -1;

    char root[512];
    procPath(root, sizeof root, "");

    int numprocs = 0;
    if (runGuarded(scope, kFirstListing, nullptr, [&] { return countPass(scope, root, &numprocs); }) != 1) return -1;

    if (numprocs > 0) {
        scope.records = static_cast<PROCESS_RESOURCE_INFORMATION*>(calloc((size_t)numprocs, sizeof *scope.records));
        if (scope.records == nullptr) {
            DEBUGMSG("\n LX_DAQ_Subs diagnose() cannot allocate %d records\n", numprocs);
            return -1;
        }
    }

    int totalFDs = 0;
    const int allFiles = UNREADABLE_STAT | UNREADABLE_FDS | UNREADABLE_STATUS;
    if (runGuarded(scope, kSecondListing, nullptr,
                   [&] { return measurePass(scope, root, scope.records, numprocs, allFiles, &totalFDs); }) != 1)
        return -1;

    listSection(*section, numprocs, scope.records, totalFDs, scope.report, culprits ? *culprits : nullptr);
    return 1;
}

// ------------------------------------------------------- one scan a cycle

int culpritFiles(const Link* link) {
    if (link == nullptr) return 0;
    const CulpritSection* section = sectionOf(link);
    return section != nullptr ? section->needs : 0;
}

void forgetProcessScan(DiagnoseRun* run) {
    if (run != nullptr) run->scan.state = 0;
}

// Room for n records in both arrays of the scan; false when there is no
// memory for it (the arrays then stay as they were).
static bool scanRoom(ProcessScan* scan, int n) {
    if (n <= scan->room) return true;
    size_t size = sizeof(PROCESS_RESOURCE_INFORMATION) * (size_t)n;
    PROCESS_RESOURCE_INFORMATION* records = static_cast<PROCESS_RESOURCE_INFORMATION*>(malloc(size));
    PROCESS_RESOURCE_INFORMATION* sorted = static_cast<PROCESS_RESOURCE_INFORMATION*>(malloc(size));
    if (records == nullptr || sorted == nullptr) {
        free(records);
        free(sorted);
        return false;
    }
    free(scan->records);
    free(scan->sorted);
    scan->records = records;
    scan->sorted = sorted;
    scan->room = n;
    return true;
}

int scanProcessTable(DiagnoseRun* run, int files) {
    if (run == nullptr) {
        DEBUGMSG("scanProcessTable: no memory for its working buffers; no culprit reports\n");
        return -1;
    }
    ProcessScan* scan = &run->scan;
    files |= UNREADABLE_STAT;
    if (scan->state != 0 && (files & ~scan->files) == 0) return scan->state;
    // A scan that must read more than the cycle's first reads what it read
    // too, so that it serves the reports made from the first.
    if (scan->state == 1) files |= scan->files;
    scan->state = -1;
    scan->files = files;
    scan->numprocs = 0;
    scan->totalFDs = 0;

    DiagnoseScope scope(run);
    char root[512];
    procPath(root, sizeof root, "");
    int numprocs = 0;
    if (runGuarded(scope, kFirstListing, nullptr, [&] { return countPass(scope, root, &numprocs); }) != 1) return -1;
    if (!scanRoom(scan, numprocs)) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() cannot allocate %d records\n", numprocs);
        return -1;
    }
    if (numprocs > 0) memset(scan->records, 0, sizeof *scan->records * (size_t)numprocs);
    int totalFDs = 0;
    if (runGuarded(scope, kSecondListing, nullptr,
                   [&] { return measurePass(scope, root, scan->records, numprocs, files, &totalFDs); }) != 1)
        return -1;
    scan->numprocs = numprocs;
    scan->totalFDs = totalFDs;
    scan->state = 1;
    return 1;
}

// The last line of a report made from a cycle's scan: the cycle it was made
// on, since it is not rewritten on every cycle.
static void writeCycleLine(FILE* report, int32_t cycle) {
    char when[64] = "";
    time_t t = (time_t)cycle;
    struct tm utc;
    if (gmtime_r(&t, &utc) != nullptr) strftime(when, sizeof when, "%Y-%m-%d %H:%M:%S UTC", &utc);
    fprintf(report, "Cycle %d (%s)\n", (int)cycle, when);
}

int culpritReportFromScan(DiagnoseRun* run, Link* link, char** culprits, int writeReport, int32_t cycle) {
    int result = 1;
    const CulpritSection* section = reportSection(run, link, &result);
    if (section == nullptr) return result;
    if (scanProcessTable(run, section->needs) != 1) return -1;
    DiagnoseScope scope(run);
    if (writeReport) {
        const char* home =
            (link->pClasp && link->pClasp->DataHomeDirectory) ? link->pClasp->DataHomeDirectory : "";
        if (runGuarded(scope, kOpenReport, run->filename, [&] { return openReport(scope, home, link->NameIs); }) != 1)
            return -1;
    }
    // Each report sorts a copy, so that the next finds the records in
    // listing order, as a scan of its own would give them.
    ProcessScan* scan = &run->scan;
    int n = scan->numprocs;
    if (n > 0) memcpy(scan->sorted, scan->records, sizeof *scan->records * (size_t)n);
    listSection(*section, n, scan->sorted, scan->totalFDs, scope.report, culprits ? *culprits : nullptr);
    if (scope.report != nullptr) writeCycleLine(scope.report, cycle);
    return 1;
}
