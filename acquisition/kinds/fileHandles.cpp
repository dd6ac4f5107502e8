// File handles: (allocated - unused) of the maximum in
// /proc/sys/fs/file-nr. The kernel's maximum is often so large (2^63 - 1)
// that the share reads 0 %, so --init declares the handles this process may
// open as the limit. Culprits: the processes with the most descriptors.
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/counterFiles.h"
#include "acquisition/procParsers.h"
#include "base/DEBUGMSG.h"
#include "resources/kinds.h"

static const CounterStep kFileNr = {"sys/fs/file-nr", " before 8 fopen(/proc/sys/fs/file-nr)\n",
                                    " after  8 fopen(/proc/sys/fs/file-nr)\n",
                                    " after 8n fopen(/proc/sys/fs/file-nr)\n"};

static int readFileDescriptorsUsed(DiskRun*, Link* link, const ResourceKind* kind) {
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
    recordKindRaw(link, kind, (double)allocated - (double)unused, max);
    return 1;
}

// The soft "Max open files" limit of this process (self/limits), or -1 when
// it is unknown or unlimited.
static long long ownDescriptorLimit(const KindMachine* machine) {
    CounterFile limits;
    if (!readMachineFile(&limits, machine, "self/limits")) return -1;
    static const char kLabel[] = "Max open files";
    const char* text = limits.file.text;
    size_t length = limits.file.length;
    for (size_t at = 0; at < length;) {
        const char* line = text + at;
        const char* end = static_cast<const char*>(memchr(line, '\n', length - at));
        size_t lineLength = end != nullptr ? (size_t)(end - line) : length - at;
        if (lineLength > sizeof kLabel - 1 && memcmp(line, kLabel, sizeof kLabel - 1) == 0) {
            char word[64];
            size_t i = sizeof kLabel - 1, n = 0;
            while (i < lineLength && (line[i] == ' ' || line[i] == '\t')) ++i;
            while (i < lineLength && line[i] != ' ' && line[i] != '\t' && n + 1 < sizeof word) word[n++] = line[i++];
            word[n] = '\0';
            if (strcmp(word, "unlimited") == 0 || n == 0) return -1;
            char* stop = nullptr;
            long long soft = strtoll(word, &stop, 10);
            return *stop == '\0' ? soft : -1;
        }
        at += lineLength + 1;
    }
    return -1;
}

// The file-handle limit to declare: this process's descriptor limit, or the
// kernel's maximum when that is lower. Without either figure, 1048576 (the
// kernel's default fs.nr_open, the most handles a process may be allowed).
static long long fileHandleLimit(const KindMachine* machine) {
    long long own = ownDescriptorLimit(machine);
    long long kernel = -1;
    CounterFile fileNr;
    long long figures[3] = {0, 0, 0};
    if (readMachineFile(&fileNr, machine, "sys/fs/file-nr") &&
        parseLeadingNumbers(fileNr.file.text, fileNr.file.length, figures, 3))
        kernel = figures[2];
    if (own > 0 && kernel > 0) return own < kernel ? own : kernel;
    if (own > 0) return own;
    return 1048576;
}

static void declareFileHandles(const KindMachine* machine, KindDeclaration* out) {
    long long handles = fileHandleLimit(machine);
    writeKindDeclaration(out, "PercentFileDescriptorsUsed", "_Total", "PercentFileDescriptorsUsed",
                         "PercentFileDescriptorsUsed", handles);
    snprintf(out->note, sizeof out->note,
             "   File handles: the agent counts the handles of the whole machine against UpperLimitAbs,\n"
             "   here %lld, the launcher's own descriptor limit (or the kernel's maximum if lower).\n"
             "   Set the figure to the handles this machine may use.\n",
             handles);
    snprintf(out->summary, sizeof out->summary, "file handles (limit %lld)", handles);
}

VATIX_RESOURCE_KIND(fileHandles) = {
    "PercentFileDescriptorsUsed", nullptr, 30, readFileDescriptorsUsed, nullptr, CULPRIT_FILE_HANDLES,
    declareFileHandles, "handles", 1.0,
};
