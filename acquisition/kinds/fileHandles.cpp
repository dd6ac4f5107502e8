// File handles: (allocated - unused) of the maximum in
// /proc/sys/fs/file-nr. The kernel's maximum is often so large (2^63 - 1)
// that the share reads 0 %, so --init declares the handles this process may
// open as the limit. Culprits: the processes with the most descriptors.
#include <math.h>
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

// A positive figure as the launcher has always written it: a whole number
// below 1e18 in digits, else the fewest significant digits that read back
// as the same double, in the host's form ("1.0E18", "2.5", "1.23456785E7",
// "Infinity").
static void writeLimitFigure(char* out, size_t size, double v) {
    if (v == floor(v) && fabs(v) < 1e18) {
        snprintf(out, size, "%lld", (long long)v);
        return;
    }
    if (isinf(v)) {
        snprintf(out, size, "%sInfinity", v < 0 ? "-" : "");
        return;
    }
    // "d.ddde+x" with as few digits as read back exactly.
    char e[40];
    for (int digits = 1; digits <= 17; ++digits) {
        snprintf(e, sizeof e, "%.*e", digits - 1, v);
        if (strtod(e, nullptr) == v) break;
    }
    const char* mark = strchr(e, 'e');
    int exponent = mark != nullptr ? atoi(mark + 1) : 0;
    char significand[24];  // the digits without the point, trailing zeros dropped
    size_t n = 0;
    for (const char* c = e; c < (mark != nullptr ? mark : e + strlen(e)) && n + 1 < sizeof significand; ++c)
        if (*c >= '0' && *c <= '9') significand[n++] = *c;
    while (n > 1 && significand[n - 1] == '0') --n;
    significand[n] = '\0';
    const char* sign = v < 0 ? "-" : "";
    double magnitude = fabs(v);
    if (magnitude >= 1e-3 && magnitude < 1e7) {
        // Plain decimals, at least one digit after the point.
        char text[64];
        size_t at = 0;
        if (exponent < 0) {
            at += (size_t)snprintf(text, sizeof text, "0.");
            for (int z = exponent + 1; z < 0 && at + 1 < sizeof text; ++z) text[at++] = '0';
            for (size_t i = 0; i < n && at + 1 < sizeof text; ++i) text[at++] = significand[i];
        } else {
            for (int i = 0; i <= exponent && at + 1 < sizeof text; ++i)
                text[at++] = (size_t)i < n ? significand[i] : '0';
            if (at + 1 < sizeof text) text[at++] = '.';
            if ((size_t)exponent + 1 >= n) {
                if (at + 1 < sizeof text) text[at++] = '0';
            } else {
                for (size_t i = (size_t)exponent + 1; i < n && at + 1 < sizeof text; ++i) text[at++] = significand[i];
            }
        }
        text[at] = '\0';
        snprintf(out, size, "%s%s", sign, text);
        return;
    }
    snprintf(out, size, "%s%c.%sE%d", sign, significand[0], n > 1 ? significand + 1 : "0", exponent);
}

// Warns of a limit so large that the handles in use read as 0.00 %, the two
// decimals of the archive: a leak would never show.
static int warnOfFileHandles(const KindMachine* machine, const KindStartupDeclaration* declaration, char* out,
                             size_t size) {
    CounterFile fileNr;
    long long figures[3] = {0, 0, 0};  // allocated, unused, maximum
    if (!readMachineFile(&fileNr, machine, "sys/fs/file-nr") ||
        !parseLeadingNumbers(fileNr.file.text, fileNr.file.length, figures, 3))
        return 0;
    // Wraps as the figures themselves would, instead of overflowing.
    long long inUse = (long long)((unsigned long long)figures[0] - (unsigned long long)figures[1]);
    bool declared = declaration->upperLimitAbs > 0;
    double limit = declared ? declaration->upperLimitAbs : (double)figures[2];
    if (limit <= 0 || (double)inUse * 100.0 / limit >= 0.005) return 0;

    char limitText[160];
    if (declared) {
        char figure[96];
        writeLimitFigure(figure, sizeof figure, declaration->upperLimitAbs);
        snprintf(limitText, sizeof limitText, "UpperLimitAbs %s", figure);
    } else {
        snprintf(limitText, sizeof limitText, "the kernel's maximum, %lld handles", figures[2]);
    }
    char ownText[64] = "";
    long long own = ownDescriptorLimit(machine);
    if (own > 0) snprintf(ownText, sizeof ownText, " (this process may open %lld)", own);
    snprintf(out, size,
             "%s: the limit is %s, so the %lld handles in use read as 0.00 %% and a leak will not show; "
             "set UpperLimitAbs in %s to the handles this machine may use%s",
             declaration->label, limitText, inUse, declaration->declarationFile, ownText);
    return 1;
}

VATIX_RESOURCE_KIND(fileHandles) = {
    "PercentFileDescriptorsUsed", nullptr, 30, readFileDescriptorsUsed, nullptr, CULPRIT_FILE_HANDLES,
    declareFileHandles, "handles", 1.0, warnOfFileHandles,
};
