// The culprit report: which processes hold most of the file descriptors, the
// resident memory or the child processes of the machine. One call scans the
// process table twice (count, then measure), sorts the records by the measure
// of the resource, writes the top ten to "<data home><NameIs>.cul" and appends
// them in a compact form to the pass's culprit text.
#include "diagnosis/diagnose.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include <exception>

#include "acquisition/procfs.h"
#include "agent/DEBUGMSG.h"
#include "diagnosis/procrecords.h"

// Path of the file being opened and the token read from a status file.
static char filename[512];
static char misc[512];

// Whole content of one /proc file; status files are about 1.5 kB, stat files
// a few hundred bytes.
static char procText[16384];

static const char* FD_NAME = "PercentFileDescriptorsUsed";
static const char* SWAP_NAME = "PercentSwapSpaceUsed";
static const char* PROC_NAME = "PercentProcessesUsed";

// A /proc entry name that reads as a process id other than 0 ("self",
// "sys" and the like read as 0).
static int entryPid(const char* name) { return atoi(name); }

/* Read the whole of a /proc file into buf (NUL-terminated). Returns the
   length, or -1 when the file does not open (the process has gone). Plain
   descriptor reads: a stream would add a status call and a buffer for each
   of the two files of every process. */
static long readWholeFile(const char* path, char* buf, size_t size) {
    int fd = open(path, O_RDONLY | O_CLOEXEC);
    if (fd < 0) return -1;
    size_t total = 0;
    while (total + 1 < size) {
        ssize_t got = read(fd, buf + total, size - 1 - total);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) break;
        total += (size_t)got;
    }
    buf[total] = '\0';
    close(fd);
    return (long)total;
}

int parseProcStat(const char* text, int* pid, char* name, size_t nameSize) {
    if (nameSize == 0) return -1;
    name[0] = '\0';
    char* end = nullptr;
    long value = strtol(text, &end, 10);
    if (end == text) return -1;
    *pid = (int)value;
    // The command name lies between the first "(" and the last ")", and may
    // itself hold blanks, parentheses and newlines. The report keeps only
    // its first word: the text after "(" up to the first white space or ")".
    const char* open = strchr(end, '(');
    if (open == nullptr) return 1;
    size_t k = 0;
    for (const char* p = open + 1; *p && *p != ')' && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' &&
                                   *p != '\v' && *p != '\f' && k + 1 < nameSize;
         ++p)
        name[k++] = *p;
    name[k] = '\0';
    return 1;
}

// Reads the integer that follows the token at *cursor, moving the cursor.
static int nextInt(const char** cursor, long* value) {
    char* end = nullptr;
    long v = strtol(*cursor, &end, 10);
    if (end == *cursor) return 0;
    *cursor = end;
    *value = v;
    return 1;
}

// Copies the next whitespace-separated token (at most 511 characters) into
// misc and moves the cursor past it. Returns 0 at the end of the text.
static int nextToken(const char** cursor) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t' || *p == '\n' || *p == '\r' || *p == '\v' || *p == '\f') ++p;
    if (*p == '\0') {
        *cursor = p;
        return 0;
    }
    size_t k = 0;
    while (*p && *p != ' ' && *p != '\t' && *p != '\n' && *p != '\r' && *p != '\v' && *p != '\f') {
        if (k + 1 < sizeof misc) misc[k++] = *p;
        ++p;
    }
    misc[k] = '\0';
    *cursor = p;
    return 1;
}

void parseProcStatus(const char* text, PROCESS_RESOURCE_INFORMATION* record) {
    const char* cursor = text;
    if (!nextToken(&cursor)) return;  // the first token ("Name:") is passed over
    while (nextToken(&cursor)) {
        long value = 0;
        if (strcmp(misc, "PPid:") == 0) {
            if (nextInt(&cursor, &value)) record->ppid = (int)value;
        } else if (strcmp(misc, "VmSize:") == 0) {
            if (nextInt(&cursor, &value)) record->vmsize = (int)(value / 1024);
        } else if (strcmp(misc, "VmRSS:") == 0) {
            if (nextInt(&cursor, &value)) record->vmrss = (int)(value / 1024);
        }
    }
}

// Entries of a directory, "." and ".." included; 0 when it cannot be listed.
static int countEntries(const char* path) {
    DIR* dir = opendir(path);
    if (dir == nullptr) return 0;
    int count = 0;
    while (readdir(dir) != nullptr) ++count;
    closedir(dir);
    return count;
}

// The trace of one process ("2a3a": before and after the open of its stat
// and its status file), logged in one piece once the process is done, or
// before anything else is logged about it, so the log costs one write per
// process instead of four.
static char trace[8];
static size_t traceLength = 0;

static void traceStep(char c) {
    if (traceLength + 1 < sizeof trace) {
        trace[traceLength++] = c;
        trace[traceLength] = '\0';
    }
}

static void flushTrace() {
    if (traceLength > 0) DEBUGMSG("%s", trace);
    traceLength = 0;
    trace[0] = '\0';
}

/* Fill one record from /proc/<entry>/stat, its fd directory and its status
   file. A process that has gone since the first pass keeps pid -1 and is
   never listed. Returns the descriptors counted. */
static int measureProcess(const char* entry, PROCESS_RESOURCE_INFORMATION* record) {
    char relative[300];
    snprintf(relative, sizeof relative, "%s/stat", entry);
    procPath(filename, sizeof filename, relative);
    traceStep('2');
    long got = readWholeFile(filename, procText, sizeof procText);
    traceStep('a');
    int pid = -1;
    if (got <= 0 || parseProcStat(procText, &pid, record->name, sizeof record->name) != 1) {
        // Gone, or a stat file emptied by the exit of its process.
        record->pid = -1;
        record->name[0] = '\0';
        return 0;
    }
    record->pid = pid;
    record->immediatechildren = 0;
    snprintf(relative, sizeof relative, "%s/fd", entry);
    procPath(filename, sizeof filename, relative);
    record->numFDs = countEntries(filename);

    snprintf(relative, sizeof relative, "%s/status", entry);
    procPath(filename, sizeof filename, relative);
    traceStep('3');
    got = readWholeFile(filename, procText, sizeof procText);
    traceStep('a');
    if (got >= 0) parseProcStatus(procText, record);
    record->swap = record->vmsize - record->vmrss;
    return record->numFDs;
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
        DEBUGMSG("%d (%s) PID %d ppid %d #FDs %d vmsize %d vmrss %d swap %d #chil %d\n", i, r->name, r->pid, r->ppid,
                 r->numFDs, r->vmsize, r->vmrss, r->swap, r->numchildren);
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

// Counts the process directories of the proc root; -1 when it cannot be listed.
static int countProcesses(const char* root) {
    DIR* dir = opendir(root);
    if (dir == nullptr) return -1;
    int count = 0;
    struct dirent* entry;
    while ((entry = readdir(dir)) != nullptr)
        if (entryPid(entry->d_name) != 0) ++count;
    closedir(dir);
    return count;
}

int diagnose(Link* link, char** culprits) {
    if (link == nullptr) {
        DEBUGMSG("diagnose: invalid argument NULL pLink\n");
        return -1;
    }
    const char* nameIs = link->NameIs;
    int section;
    if (strcmp(nameIs, FD_NAME) == 0) section = 0;
    else if (strcmp(nameIs, SWAP_NAME) == 0) section = 1;
    else if (strcmp(nameIs, PROC_NAME) == 0) section = 2;
    else return 1;

    const char* home = (link->pClasp && link->pClasp->DataHomeDirectory) ? link->pClasp->DataHomeDirectory : "";
    FILE* report = nullptr;
    try {
        int len = snprintf(filename, sizeof filename, "%s%s.cul", home, nameIs);
        DEBUGMSG(" before 1 fopen(%s)\n", filename);
        if (len >= 0 && (size_t)len < sizeof filename) report = fopen(filename, "w");
        if (report == nullptr) {
            DEBUGMSG(" LX_DAQ_Subs diagnose() fopen(%s, w) failed\n", filename);
            return -1;
        }
        DEBUGMSG(" after  1 fopen(%s)\n", filename);
    } catch (const std::exception& e) {
        DEBUGMSG(" LX_DAQ_Subs diagnose() fopen(%s, w) threw %s\n", filename, e.what());
        if (report) fclose(report);
        return -1;
    } catch (...) {
        DEBUGMSG(" LX_DAQ_Subs diagnose() fopen(%s, w) threw unknown exception\n", filename);
        if (report) fclose(report);
        return -1;
    }

    char root[512];
    procPath(root, sizeof root, "");

    int numprocs = 0;
    try {
        DEBUGMSG(" before 13 fopen(/proc)");
        numprocs = countProcesses(root);
        if (numprocs < 0) {
            DEBUGMSG("\n LX_DAQ_Subs diagnose() 13 opendir(/proc) failed\n");
            fclose(report);
            return -1;
        }
        DEBUGMSG(" a\n");
        DEBUGMSG("# numprocs = %d ", numprocs);
    } catch (const std::exception& e) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() 13 opendir(/proc) threw %s\n", e.what());
        fclose(report);
        return -1;
    } catch (...) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() 13 opendir(/proc) threw unknown exception\n");
        fclose(report);
        return -1;
    }

    PROCESS_RESOURCE_INFORMATION* records = nullptr;
    if (numprocs > 0) {
        records = static_cast<PROCESS_RESOURCE_INFORMATION*>(calloc((size_t)numprocs, sizeof *records));
        if (records == nullptr) {
            DEBUGMSG("\n LX_DAQ_Subs diagnose() cannot allocate %d records\n", numprocs);
            fclose(report);
            return -1;
        }
    }

    int filled = 0;
    int totalFDs = 0;
    DIR* listing = nullptr;
    try {
        DEBUGMSG(" before 14 fopen(/proc)");
        listing = opendir(root);
        if (listing == nullptr) {
            DEBUGMSG("\n LX_DAQ_Subs diagnose() 14 opendir(/proc) failed\n");
            free(records);
            fclose(report);
            return -1;
        }
        DEBUGMSG(" a\n");
        struct dirent* entry;
        while (filled < numprocs && (entry = readdir(listing)) != nullptr) {
            if (entryPid(entry->d_name) == 0) continue;
            PROCESS_RESOURCE_INFORMATION* record = &records[filled];
            try {
                totalFDs += measureProcess(entry->d_name, record);
                flushTrace();
            } catch (const std::exception& e) {
                flushTrace();
                DEBUGMSG("\n LX_DAQ_Subs diagnose() fopen(/proc/%s/stat) ignoring %s\n", entry->d_name, e.what());
            } catch (...) {
                flushTrace();
                DEBUGMSG("\n LX_DAQ_Subs diagnose() fopen(/proc/%s/stat) ignoring unknown exception\n",
                         entry->d_name);
            }
            ++filled;
        }
        DEBUGMSG("\n");
        closedir(listing);
        listing = nullptr;
    } catch (const std::exception& e) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() 14 opendir(/proc) threw %s\n", e.what());
        if (listing) closedir(listing);
        free(records);
        fclose(report);
        return -1;
    } catch (...) {
        DEBUGMSG("\n LX_DAQ_Subs diagnose() 14 opendir(/proc) threw unknown exception\n");
        if (listing) closedir(listing);
        free(records);
        fclose(report);
        return -1;
    }
    // Records for which the second pass found no process (fewer entries
    // than in the first) are no processes at all: mark them like the ones
    // that vanished, so no phantom "PID 0" with an empty name is listed.
    for (int i = filled; i < numprocs; ++i) records[i].pid = -1;

    const char* header;
    switch (section) {
        case 0:
            DEBUGMSG("totalnumFDs=%d, remaining = %d\n", totalFDs, 4096 - totalFDs);
            if (numprocs > 0) qsort(records, (size_t)numprocs, sizeof *records, comparenumFDs);
            header = "Top Consumers of FDs:\n";
            break;
        case 1:
            if (numprocs > 0) qsort(records, (size_t)numprocs, sizeof *records, comparevmrss);
            header = "Top Consumers of Memory (Resident Set Size):\n";
            break;
        default:
            calculateimmediatechildren(numprocs, records);
            if (numprocs > 0) qsort(records, (size_t)numprocs, sizeof *records, compareimmediatechildren);
            header = "Top Consumers of Child Processes:\n";
            break;
    }
    DEBUGMSG("%s", header);
    fputs(header, report);

    char* text = culprits ? *culprits : nullptr;
    int top = numprocs < 10 ? numprocs : 10;
    for (int i = 0; i < top; ++i) {
        const PROCESS_RESOURCE_INFORMATION* r = &records[i];
        if (r->pid < 0) continue;
        switch (section) {
            case 0:
                DEBUGMSG("\t(%s) PID %d \t#FDs %d\n", r->name, r->pid, r->numFDs);
                fprintf(report, "\t(%s) \tPID %d \t#FDs %d\n", r->name, r->pid, r->numFDs);
                appendCulprit(text, r->name, r->pid, r->numFDs);
                break;
            case 1:
                DEBUGMSG("\t(%s) \tPID %d \tRSS %d MB\n", r->name, r->pid, r->vmrss);
                fprintf(report, "\t(%s) \tPID %d \tRSS %d MB\n", r->name, r->pid, r->vmrss);
                appendCulprit(text, r->name, r->pid, r->vmrss);
                break;
            default:
                DEBUGMSG("\t(%s) \tPID %d \tChildren %d\n", r->name, r->pid, r->immediatechildren);
                fprintf(report, "\t(%s) \tPID %d \tChildren %d\n", r->name, r->pid, r->immediatechildren);
                appendCulprit(text, r->name, r->pid, r->immediatechildren);
                break;
        }
    }
    free(records);
    fclose(report);
    return 1;
}
