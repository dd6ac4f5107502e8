// The readers' shared parts: the parsers of the /proc counter files, their
// reading, the reader of a file system's space or inodes from a df capture,
// and ReadRawData, which reads a Link by its kind (resources/kinds.h; the
// kinds themselves are in acquisition/kinds/).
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

#include "acquisition/counterFiles.h"
#include "acquisition/dfRows.h"
#include "acquisition/dfcapture.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "base/cleanfilename.h"
#include "base/decimal.h"
#include "base/procfs.h"
#include "base/readfile.h"
#include "base/tokens.h"
#include "resources/kinds.h"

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

int readCounterFile(CounterFile* f, const char* path) {
    return readFileAt(AT_FDCWD, path, &f->file) != READ_FILE_NOT_OPENED;
}

int readCounterStep(CounterFile* f, const CounterStep& step) {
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

int readMachineFile(CounterFile* f, const KindMachine* machine, const char* relative) {
    char path[1024];
    const char* root = machine != nullptr && machine->procRoot != nullptr ? machine->procRoot : "/proc";
    int n = snprintf(path, sizeof path, "%s/%s", root, relative);
    if (n < 0 || (size_t)n >= sizeof path) return 0;
    return readCounterFile(f, path);
}

long long truncateLimit(double limit) {
    if (limit >= 9.2e18) return LLONG_MAX;
    return (long long)limit;
}

int readLogicalDisk(DiskRun* disks, Link* link, const ResourceKind* kind, int inodes) {
    const char* path = DISK_CAPTURE_PATH;
    int captured = DfCaptureForReader(&disks->df, inodes ? 1 : 0, link->Descriptor1, &path);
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
            recordKindRaw(link, kind, (double)row.used, total);
            result = 1;
        }
        break;
    }
    fileTextFree(&capture);
    return result;
}

// The Link's counter, read by its kind; a kind that yields no sample, or an
// object or counter that is no kind, gives none.
static int readCounter(DiskRun* disks, Link* link) {
    const ResourceKind* kind = kindOfLink(link);
    if (kind == nullptr || kind->read == nullptr) return NO_SAMPLE_THIS_CYCLE;
    return kind->read(disks, link, kind);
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
