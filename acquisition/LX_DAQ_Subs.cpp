// Counters of the acquisition layer: process table, swap and file handles
// from /proc, space and inodes of a file system from a df capture.
//
// Counters are read as 64-bit integers and the percentages computed in
// double: file-nr reports a maximum of 2^63 - 1 on current kernels and df
// reports block counts above 2^31 on file systems of 2 TiB and more.
#include "acquisition/LX_DAQ_Subs.h"

#include <ctype.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/dfRows.h"
#include "acquisition/dfcapture.h"
#include "base/procfs.h"
#include "base/DEBUGMSG.h"
#include "base/cleanfilename.h"

#define READSTRING_SIZE 512
#define DISK_IDENTITY_SIZE 1024

// Scratch buffer for the whitespace-separated tokens of the /proc files.
static char readstring[READSTRING_SIZE] = "noname";

// Reads the next whitespace-separated token into readstring (at most 511
// characters; a longer token continues as the next one). 0 at end of file.
static int readToken(FILE* stream) { return fscanf(stream, "%511s", readstring) == 1; }

// Reads tokens until one equals label. 0 at end of file.
static int findLabel(FILE* stream, const char* label) {
    while (readToken(stream))
        if (strcmp(readstring, label) == 0) return 1;
    return 0;
}

// Reads a decimal integer the way "%d" does (leading white space, optional
// sign, digits) but into 64 bits, saturating instead of overflowing.
// 0 when no digit follows.
static int readInteger(FILE* stream, long long* value) {
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && isspace(c));
    int negative = 0;
    if (c == '-' || c == '+') {
        negative = (c == '-');
        c = getc(stream);
    }
    if (c == EOF || !isdigit(c)) {
        if (c != EOF) ungetc(c, stream);
        return 0;
    }
    unsigned long long magnitude = 0;
    const unsigned long long cap = (unsigned long long)LLONG_MAX;
    for (; c != EOF && isdigit(c); c = getc(stream)) {
        unsigned digit = (unsigned)(c - '0');
        magnitude = (magnitude > (cap - digit) / 10) ? cap : magnitude * 10 + digit;
    }
    if (c != EOF) ungetc(c, stream);
    *value = negative ? -(long long)magnitude : (long long)magnitude;
    return 1;
}

// Truncates a configured limit toward zero, kept inside the 64-bit range.
static long long truncateLimit(double limit) {
    if (limit >= 9.2e18) return LLONG_MAX;
    return (long long)limit;
}

static int openProc(FILE** stream, const char* relative) {
    char path[1024];
    procPath(path, sizeof path, relative);
    *stream = fopen(path, "r");
    return *stream != nullptr;
}

// Maximum number of tasks from memory size and the kernel's thread limit.
static int maximumTasksFromMemory(long long* maximum) {
    FILE* stream = nullptr;
    DEBUGMSG(" before 15 fopen(/proc/meminfo)\n");
    if (!openProc(&stream, "meminfo")) {
        DEBUGMSG(" after  15n fopen(/proc/meminfo)\n");
        return 0;
    }
    DEBUGMSG(" after  15 fopen(/proc/meminfo)\n");
    long long memTotal = 0;
    int ok = findLabel(stream, "MemTotal:") && readInteger(stream, &memTotal);
    fclose(stream);
    if (!ok) return 0;
    if (memTotal > 896000) memTotal = 896000;
    long long fromMemory = memTotal / 32;

    DEBUGMSG(" before 6 fopen(/proc/sys/kernel/threads-max)\n");
    if (!openProc(&stream, "sys/kernel/threads-max")) {
        DEBUGMSG(" after 6n fopen(/proc/sys/kernel/threads-max)\n");
        return 0;
    }
    DEBUGMSG(" after  6 fopen(/proc/sys/kernel/threads-max)\n");
    long long threadsMax = 0;
    ok = readInteger(stream, &threadsMax);
    fclose(stream);
    if (!ok) return 0;
    *maximum = (fromMemory > threadsMax) ? threadsMax : fromMemory;
    return 1;
}

static int readProcessesUsed(Link* link) {
    FILE* stream = nullptr;
    DEBUGMSG(" before 4 fopen(/proc/loadavg)\n");
    if (!openProc(&stream, "loadavg")) {
        DEBUGMSG(" after  4 fopen(/proc/loadavg)\n");
        return NO_SAMPLE_THIS_CYCLE;
    }
    // The fourth field is running/total; the figure after the slash is the
    // number of tasks in use.
    int c;
    do {
        c = getc(stream);
    } while (c != EOF && c != '/');
    long long inUse = 0;
    int ok = (c == '/') && readInteger(stream, &inUse);
    fclose(stream);
    if (!ok) return NO_SAMPLE_THIS_CYCLE;

    long long maximum = 0;
    DEBUGMSG(" before 5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
    FILE* header = fopen(tasksHeaderPath(), "r");
    if (header != nullptr) {
        DEBUGMSG(" after  5 fopen(/usr/src/linux/include/linux/tasks.h)\n");
        ok = findLabel(header, "NR_TASKS") && readInteger(header, &maximum);
        fclose(header);
        if (!ok) return NO_SAMPLE_THIS_CYCLE;
    } else if (!maximumTasksFromMemory(&maximum)) {
        return NO_SAMPLE_THIS_CYCLE;
    }

    link->UpperLimitCalc = (double)maximum;
    if (link->UpperLimitAbs > 0) maximum = truncateLimit(link->UpperLimitAbs);
    // A configured limit below 1 truncates to 0: no share can be formed.
    if (maximum <= 0) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (double)inUse / (double)maximum * 100.0);
    return 1;
}

static int readSwapSpaceUsed(Link* link) {
    FILE* stream = nullptr;
    DEBUGMSG(" before 7 fopen(/proc/meminfo)\n");
    if (!openProc(&stream, "meminfo")) {
        DEBUGMSG(" after 7n fopen(/proc/meminfo)\n");
        return NO_SAMPLE_THIS_CYCLE;
    }
    DEBUGMSG(" after  7 fopen(/proc/meminfo)\n");
    long long swapTotal = 0, swapFree = 0;
    int ok = findLabel(stream, "SwapTotal:") && readInteger(stream, &swapTotal) && findLabel(stream, "SwapFree:") &&
             readInteger(stream, &swapFree);
    fclose(stream);
    if (!ok) return NO_SAMPLE_THIS_CYCLE;

    double total = (double)swapTotal;
    link->UpperLimitCalc = total;
    if (link->UpperLimitAbs > 0) total = link->UpperLimitAbs;
    if (!(total > 0)) return NO_SAMPLE_THIS_CYCLE;
    setLinkSample(link, (total - (double)swapFree) / total * 100.0);
    return 1;
}

static int readFileDescriptorsUsed(Link* link) {
    FILE* stream = nullptr;
    DEBUGMSG(" before 8 fopen(/proc/sys/fs/file-nr)\n");
    if (!openProc(&stream, "sys/fs/file-nr")) {
        DEBUGMSG(" after 8n fopen(/proc/sys/fs/file-nr)\n");
        return NO_SAMPLE_THIS_CYCLE;
    }
    DEBUGMSG(" after  8 fopen(/proc/sys/fs/file-nr)\n");
    long long allocated = 0, unused = 0, maximum = 0;
    int ok = readInteger(stream, &allocated) && readInteger(stream, &unused) && readInteger(stream, &maximum);
    fclose(stream);
    if (!ok) return NO_SAMPLE_THIS_CYCLE;

    link->UpperLimitCalc = (double)maximum;
    if (link->UpperLimitAbs > 0) maximum = truncateLimit(link->UpperLimitAbs);
    if (maximum <= 0) return NO_SAMPLE_THIS_CYCLE;
    double max = (double)maximum;
    setLinkSample(link, 100.0 - ((max - (double)allocated + (double)unused) / max * 100.0));
    return 1;
}

static int readLogicalDisk(Link* link) {
    int captured;
    if (strncmp(link->Descriptor2, "PercentFreeSpaceUsed", LINK_TEXT_SIZE) == 0) {
        captured = RunDfCapture(0, link->Descriptor1);
    } else if (strncmp(link->Descriptor2, "PercentFreeInodesUsed", LINK_TEXT_SIZE) == 0) {
        captured = RunDfCapture(1, link->Descriptor1);
    } else {
        return NO_SAMPLE_THIS_CYCLE;
    }
    if (captured == DF_CAPTURE_CUT_OFF) return NO_SAMPLE_THIS_CYCLE;  // killed: maybe half a capture

    DEBUGMSG(" before 9 fopen(" DISK_CAPTURE_PATH ")\n");
    FILE* capture = fopen(DISK_CAPTURE_PATH, "r");
    DEBUGMSG(" after  9 fopen(" DISK_CAPTURE_PATH ")\n");
    if (capture == nullptr) return NO_SAMPLE_THIS_CYCLE;
    char* text = nullptr;
    size_t length = 0;
    int read = dfReadCapture(capture, &text, &length);
    fclose(capture);
    size_t offset = 0;
    if (!read || !dfSkipHeader(text, length, &offset)) {
        free(text);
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
            result = 1;
        }
        break;
    }
    free(text);
    return result;
}

int ReadRawData(Link* link) {
    if (link == nullptr) return NO_SAMPLE_THIS_CYCLE;
    readstring[0] = '\0';
    const char* object = link->Descriptor0;
    if (strncmp(object, "PercentProcessesUsed", LINK_TEXT_SIZE) == 0) return readProcessesUsed(link);
    if (strncmp(object, "PercentSwapSpaceUsed", LINK_TEXT_SIZE) == 0) return readSwapSpaceUsed(link);
    if (strncmp(object, "PercentFileDescriptorsUsed", LINK_TEXT_SIZE) == 0) return readFileDescriptorsUsed(link);
    if (strncmp(object, "LogicalDisk", LINK_TEXT_SIZE) == 0) return readLogicalDisk(link);
    return NO_SAMPLE_THIS_CYCLE;
}

int RefreshRawData(int) { return 1; }
