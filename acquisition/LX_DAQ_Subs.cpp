// Counters of the acquisition layer: process table, swap and file handles
// from /proc, space and inodes of a file system from a df capture.
//
// Counters are read as 64-bit integers and the percentages computed in
// double: file-nr reports a maximum of 2^63 - 1 on current kernels and df
// reports block counts above 2^31 on file systems of 2 TiB and more.
#include "acquisition/LX_DAQ_Subs.h"

#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/dfRows.h"
#include "acquisition/dfcapture.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "base/cleanfilename.h"
#include "base/decimal.h"
#include "base/procfs.h"
#include "base/readfile.h"
#include "base/tokens.h"

#define DISK_IDENTITY_SIZE 1024

// ------------------------------------------------------------- parsers

// Room for one word of a counter file; a longer word is taken as several.
#define COUNTER_WORD_SIZE 512

// The number after the next word equal to label. 0 when there is none.
static int readLabelledNumber(TextCursor* cursor, const char* label, long long* value) {
    char word[COUNTER_WORD_SIZE];
    return cursorFindLabel(cursor, TEXT_SPACE_LOCALE, TOKEN_SURPLUS_CONTINUES, label, word, sizeof word) &&
           readDecimal(cursor, TEXT_SPACE_LOCALE, value) == 1;
}

int parseLabelledNumber(const char* text, size_t length, const char* label, long long* value) {
    TextCursor cursor = textCursor(text, length);
    return readLabelledNumber(&cursor, label, value);
}

int parseSwap(const char* text, size_t length, long long* total, long long* swapFree) {
    TextCursor cursor = textCursor(text, length);
    return readLabelledNumber(&cursor, "SwapTotal:", total) && readLabelledNumber(&cursor, "SwapFree:", swapFree);
}

int parseTasksInUse(const char* text, size_t length, long long* inUse) {
    const char* slash = text != nullptr ? static_cast<const char*>(memchr(text, '/', length)) : nullptr;
    if (slash == nullptr) return 0;
    size_t after = (size_t)(slash - text) + 1;
    return parseDecimal(slash + 1, length - after, TEXT_SPACE_LOCALE, inUse) > 0;
}

int parseLeadingNumbers(const char* text, size_t length, long long* values, int count) {
    TextCursor cursor = textCursor(text, length);
    for (int i = 0; i < count; ++i)
        if (readDecimal(&cursor, TEXT_SPACE_LOCALE, &values[i]) != 1) return 0;
    return 1;
}

// ------------------------------------------------------------- readers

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
static int readCounterFile(CounterFile* f, const char* path) {
    return readFileAt(AT_FDCWD, path, &f->file) != READ_FILE_NOT_OPENED;
}

// One /proc counter file and the lines the log has for its reading: before
// it, after it opened (null: none) and after it did not.
struct CounterStep {
    const char* relative;
    const char* before;
    const char* opened;
    const char* notOpened;
};

static const CounterStep kLoadavg = {"loadavg", " before 4 fopen(/proc/loadavg)\n", nullptr,
                                     " after  4 fopen(/proc/loadavg)\n"};
static const CounterStep kMeminfoForTasks = {"meminfo", " before 15 fopen(/proc/meminfo)\n",
                                             " after  15 fopen(/proc/meminfo)\n",
                                             " after  15n fopen(/proc/meminfo)\n"};
static const CounterStep kThreadsMax = {"sys/kernel/threads-max", " before 6 fopen(/proc/sys/kernel/threads-max)\n",
                                        " after  6 fopen(/proc/sys/kernel/threads-max)\n",
                                        " after 6n fopen(/proc/sys/kernel/threads-max)\n"};
static const CounterStep kMeminfoForSwap = {"meminfo", " before 7 fopen(/proc/meminfo)\n",
                                            " after  7 fopen(/proc/meminfo)\n", " after 7n fopen(/proc/meminfo)\n"};
static const CounterStep kFileNr = {"sys/fs/file-nr", " before 8 fopen(/proc/sys/fs/file-nr)\n",
                                    " after  8 fopen(/proc/sys/fs/file-nr)\n",
                                    " after 8n fopen(/proc/sys/fs/file-nr)\n"};

// Reads the step's file under the proc root whole, logging the step.
// Returns 1 when it opened, 0 when it did not.
static int readCounterStep(CounterFile* f, const CounterStep& step) {
    DEBUGTRACE("%s", step.before);
    char path[1024];
    procPath(path, sizeof path, step.relative);
    if (!readCounterFile(f, path)) {
        DEBUGMSG("%s", step.notOpened);
        return 0;
    }
    if (step.opened != nullptr) DEBUGTRACE("%s", step.opened);
    return 1;
}

// Truncates a configured limit toward zero, kept inside the 64-bit range.
static long long truncateLimit(double limit) {
    if (limit >= 9.2e18) return LLONG_MAX;
    return (long long)limit;
}

// Maximum number of tasks from memory size and the kernel's thread limit.
static int maximumTasksFromMemory(long long* maximum) {
    long long memTotal = 0;
    {
        CounterFile meminfo;
        if (!readCounterStep(&meminfo, kMeminfoForTasks)) return 0;
        if (!parseLabelledNumber(meminfo.file.text, meminfo.file.length, "MemTotal:", &memTotal)) return 0;
    }
    if (memTotal > 896000) memTotal = 896000;
    long long fromMemory = memTotal / 32;

    CounterFile threads;
    if (!readCounterStep(&threads, kThreadsMax)) return 0;
    long long threadsMax = 0;
    if (!parseLeadingNumbers(threads.file.text, threads.file.length, &threadsMax, 1)) return 0;
    *maximum = (fromMemory > threadsMax) ? threadsMax : fromMemory;
    return 1;
}

static int readProcessesUsed(Link* link) {
    long long inUse = 0;
    {
        CounterFile loadavg;
        if (!readCounterStep(&loadavg, kLoadavg)) return NO_SAMPLE_THIS_CYCLE;
        if (!parseTasksInUse(loadavg.file.text, loadavg.file.length, &inUse)) return NO_SAMPLE_THIS_CYCLE;
    }

    long long maximum = 0;
    DEBUGTRACE(" before 5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
    CounterFile header;
    if (readCounterFile(&header, tasksHeaderPath())) {
        DEBUGTRACE(" after  5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
        if (!parseLabelledNumber(header.file.text, header.file.length, "NR_TASKS", &maximum))
            return NO_SAMPLE_THIS_CYCLE;
    } else if (!maximumTasksFromMemory(&maximum)) {
        return NO_SAMPLE_THIS_CYCLE;
    }

    link->UpperLimitCalc = (double)maximum;
    if (link->UpperLimitAbs > 0) maximum = truncateLimit(link->UpperLimitAbs);
    // A configured limit below 1 truncates to 0: no share can be formed.
    if (maximum <= 0) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (double)inUse / (double)maximum * 100.0);
    setLinkRaw(link, (double)inUse, (double)maximum, "tasks");
    return 1;
}

static int readSwapSpaceUsed(Link* link) {
    CounterFile meminfo;
    if (!readCounterStep(&meminfo, kMeminfoForSwap)) return NO_SAMPLE_THIS_CYCLE;
    long long swapTotal = 0, swapFree = 0;
    if (!parseSwap(meminfo.file.text, meminfo.file.length, &swapTotal, &swapFree)) return NO_SAMPLE_THIS_CYCLE;

    double total = (double)swapTotal;
    link->UpperLimitCalc = total;
    if (link->UpperLimitAbs > 0) total = link->UpperLimitAbs;
    if (!(total > 0)) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (total - (double)swapFree) / total * 100.0);
    // meminfo counts kB; a configured limit is in the same unit.
    setLinkRaw(link, (total - (double)swapFree) * 1024.0, total * 1024.0, "bytes");
    return 1;
}

static int readFileDescriptorsUsed(Link* link) {
    CounterFile fileNr;
    if (!readCounterStep(&fileNr, kFileNr)) return NO_SAMPLE_THIS_CYCLE;
    long long figures[3] = {0, 0, 0};  // allocated, unused, maximum
    if (!parseLeadingNumbers(fileNr.file.text, fileNr.file.length, figures, 3)) return NO_SAMPLE_THIS_CYCLE;
    long long allocated = figures[0], unused = figures[1], maximum = figures[2];

    link->UpperLimitCalc = (double)maximum;
    if (link->UpperLimitAbs > 0) maximum = truncateLimit(link->UpperLimitAbs);
    if (maximum <= 0) return NO_SAMPLE_THIS_CYCLE;
    double max = (double)maximum;
    setLinkSample(link, 100.0 - ((max - (double)allocated + (double)unused) / max * 100.0));
    setLinkRaw(link, (double)allocated - (double)unused, max, "handles");
    return 1;
}

static int readLogicalDisk(DiskRun* disks, Link* link) {
    int captured;
    const char* path = DISK_CAPTURE_PATH;
    if (strncmp(link->Descriptor2, "PercentFreeSpaceUsed", LINK_TEXT_SIZE) == 0) {
        captured = DfCaptureForReader(&disks->df, 0, link->Descriptor1, &path);
    } else if (strncmp(link->Descriptor2, "PercentFreeInodesUsed", LINK_TEXT_SIZE) == 0) {
        captured = DfCaptureForReader(&disks->df, 1, link->Descriptor1, &path);
    } else {
        return NO_SAMPLE_THIS_CYCLE;
    }
    // Killed: maybe half a capture. One cut at its limit (DF_CAPTURE_TOO_LONG)
    // is read: the reader keeps its whole lines, and the disk's row is one.
    if (captured == DF_CAPTURE_CUT_OFF) return NO_SAMPLE_THIS_CYCLE;

    DEBUGTRACE(" before 9 fopen(%s)\n", path);
    FileText capture = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    int read = dfReadCaptureFile(path, &capture);
    DEBUGTRACE(" after  9 fopen(%s)\n", path);
    const char* text = capture.text;
    size_t length = capture.length;
    size_t offset = 0;
    if (read != 1 || !dfSkipHeader(text, length, &offset)) {
        fileTextFree(&capture);
        return NO_SAMPLE_THIS_CYCLE;
    }

    // The instance is compared in file-safe form, so it may be declared in
    // either form.
    char wanted[LINK_TEXT_SIZE];
    cleanfilenameBounded(link->Descriptor1, wanted, sizeof wanted);

    int result = NO_SAMPLE_THIS_CYCLE;
    char identity[DISK_IDENTITY_SIZE], cleaned[DISK_IDENTITY_SIZE];
    DfRow row;
    while (dfNextRow(text, length, &offset, &row)) {
        if (dfRowIdentity(&row, identity, sizeof identity) >= sizeof identity) continue;
        cleanfilename(identity, cleaned);
        if (strcmp(cleaned, wanted) != 0) continue;
        // A row where df shows no figures or no share ("-", as for a file
        // system of size 0 or the inodes of btrfs) gives no sample.
        if (row.figuresKnown && row.percentageKnown) {
            double total = (double)row.used + (double)row.available;
            link->UpperLimitCalc = total;
            if (link->UpperLimitAbs > 0) total = link->UpperLimitAbs;
            double value = (row.size == 0 || total == 0.0) ? 100.0 : (double)row.used / total * 100.0;
            setLinkSample(link, value);
            // Plain df counts 1K blocks; df -i counts inodes.
            bool inodes = strncmp(link->Descriptor2, "PercentFreeInodesUsed", LINK_TEXT_SIZE) == 0;
            double unit = inodes ? 1.0 : 1024.0;
            setLinkRaw(link, (double)row.used * unit, total * unit, inodes ? "inodes" : "bytes");
            result = 1;
        }
        break;
    }
    fileTextFree(&capture);
    return result;
}

static int readCounter(DiskRun* disks, Link* link) {
    const char* object = link->Descriptor0;
    if (strncmp(object, "PercentProcessesUsed", LINK_TEXT_SIZE) == 0) return readProcessesUsed(link);
    if (strncmp(object, "PercentSwapSpaceUsed", LINK_TEXT_SIZE) == 0) return readSwapSpaceUsed(link);
    if (strncmp(object, "PercentFileDescriptorsUsed", LINK_TEXT_SIZE) == 0) return readFileDescriptorsUsed(link);
    if (strncmp(object, "LogicalDisk", LINK_TEXT_SIZE) == 0) return readLogicalDisk(disks, link);
    return NO_SAMPLE_THIS_CYCLE;
}

int ReadRawData(DiskRun* disks, Link* link) {
    if (link == nullptr) return NO_SAMPLE_THIS_CYCLE;
    int result = readCounter(disks, link);
    // A resource that has never been read (a machine without swap) has no
    // sample to keep: the sampling cycle leaves it out until it has one.
    if (result == 1) link->SampleRead = 1;
    return result;
}

int RefreshRawData(int) { return 1; }
