#include "resources/windows.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <math.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <initializer_list>

#include "base/DEBUGMSG.h"
#include "base/decimal.h"
#include "base/numericLocale.h"
#include "base/tokens.h"
#include "resources/kinds.h"

// Samples one window of `hours` holds at an interval of `msec` milliseconds,
// truncated toward zero. A window or interval that gives no sensible count
// (negative, zero interval, beyond a 32-bit count) holds nothing.
static uint32_t windowSlots(double hours, int msec) {
    if (msec <= 0 || !(hours >= 0.0)) return 0;
    double length = hours * 3600.0 * 1000.0 / msec;
    if (!(length < 4294967295.0)) return 0;
    return (uint32_t)length;
}

int AutoSizeWindows(Clasp* clasp) {
    double largest = 0.0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (link->WindowSize < 0.0) link->WindowSize = clasp->MaxForecastHours / 10.0;
        if (largest < link->WindowSize) largest = link->WindowSize;
    }
    if (clasp->msecpersample == -1) {
        // 300 samples in the largest window. An interval beyond the range of
        // int is held at its largest value rather than wrapped.
        double msec = largest * 3600.0 * 1000.0 / 300.0;
        clasp->msecpersample = msec < (double)INT_MAX ? (int32_t)msec : INT_MAX;
    }
    DEBUGMSG("minwindowsize = %f, msecpersample = %d\n", largest, clasp->msecpersample);
    return 1;
}

int SanityCheckChain(Clasp* clasp) {
    int result = 1;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        double interval = clasp->msecpersample / 1000.0;
        double window = link->WindowSize * 3600.0;
        if (interval > window) {
            DEBUGMSG("***Error: Sample interval of %.2f sec is greater than window size of %.2f sec for %s %s %s",
                     interval, window, link->Descriptor0, link->Descriptor1, link->Descriptor2);
            link->WindowSize = clasp->MaxForecastHours / 10.0;
            DEBUGMSG(">>>>>>Setting window size to %.2f sec\n", link->WindowSize * 3600.0);
            result = -2;
        }
    }
    return result;
}

int allocatecircularbuffers(Clasp* clasp) {
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        link->SampleCount = 0;
        link->RingIndex = 0;
        link->BufferLength = windowSlots(link->WindowSize, clasp->msecpersample);
        // One spare slot keeps the allocation non-empty for a ring of length 0.
        size_t slots = (size_t)link->BufferLength + 1;
        // The values' ring, then the times' ring; the first that cannot be
        // had ends the allocation.
        for (double** ring : {&link->pSampleValues, &link->pSampleTimes}) {
            free(*ring);
            *ring = static_cast<double*>(calloc(slots, sizeof(double)));
            if (*ring == nullptr) {
                link->BufferLength = 0;
                DEBUGMSG("Fatal error in malloc circular buffer\n");
                return -1;
            }
        }
    }
    return 1;
}

// "NameIs (object instance counter)", leaving out empty descriptors.
static void describeLink(const Link* link, char* out, size_t size) {
    const char* parts[] = {link->Descriptor0, link->Descriptor1, link->Descriptor2};
    char descriptors[3 * LINK_TEXT_SIZE + 3] = "";
    size_t used = 0;
    for (const char* part : parts) {
        if (part[0] == '\0' || used >= sizeof descriptors) continue;
        int n = snprintf(descriptors + used, sizeof descriptors - used, "%s%.*s", used ? " " : "", LINK_TEXT_SIZE - 1,
                         part);
        if (n > 0) used += (size_t)n;
    }
    snprintf(out, size, "%.*s (%s)", LINK_TEXT_SIZE - 1, link->NameIs, descriptors);
}

int shortWindowText(const Clasp* clasp, const Link* link, char* out, size_t size) {
    if (size > 0) out[0] = '\0';
    if (clasp == nullptr || link->AnalyticalMethod == 0 || link->BufferLength >= SAMPLES_FOR_A_MODEL) return 0;
    double largest = 0.0;
    for (const Link* l = clasp->pFirstLink; l != nullptr; l = l->pNextLink)
        if (largest < l->WindowSize) largest = l->WindowSize;
    char name[4 * LINK_TEXT_SIZE + 8];
    describeLink(link, name, sizeof name);
    // With msecpersample -1 the largest window holds 300 samples and a
    // window of w hours 300 * w / largest.
    double needed = largest * SAMPLES_FOR_A_MODEL / 300.0;
    char largerWindow[160] = "";
    if (link->WindowSize < needed)
        snprintf(largerWindow, sizeof largerWindow,
                 " of the largest size (%.2f h), so this one also needs a WindowSize of at least %.2f h", largest,
                 needed);
    snprintf(out, size,
             "%s: its window of %.2f h holds %u samples at %d ms per sample, fewer than the %d a prediction needs; "
             "msecpersample -1 gives 300 samples per window%s",
             name, link->WindowSize, (unsigned)link->BufferLength, clasp->msecpersample, SAMPLES_FOR_A_MODEL,
             largerWindow);
    return 1;
}

int ReportShortWindows(Clasp* clasp) {
    int reported = 0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        char text[SHORT_WINDOW_TEXT_SIZE];
        if (!shortWindowText(clasp, link, text, sizeof text)) continue;
        DEBUGMSG("Short window: %s\n", text);
        ++reported;
    }
    return reported;
}

void pushSample(Link* link, double value, double time) {
    if (link->BufferLength == 0 || link->pSampleValues == nullptr || link->pSampleTimes == nullptr) return;
    if (link->SampleCount < link->BufferLength) {
        link->pSampleTimes[link->SampleCount] = time;
        link->pSampleValues[link->SampleCount] = value;
        link->SampleCount += 1;
    } else {
        // A ring index left out of range is taken back to the oldest slot.
        if (link->RingIndex >= link->BufferLength) link->RingIndex = 0;
        link->pSampleTimes[link->RingIndex] = time;
        link->pSampleValues[link->RingIndex] = value;
        link->RingIndex = (link->RingIndex + 1) % link->BufferLength;
    }
}

// ---- the warm start: the rings refilled from the archive's newest lines ----

// Bytes read from the archive's end at first; each further read takes twice
// as many, up to the largest block.
#define ARCHIVE_FIRST_BLOCK 65536
#define ARCHIVE_LARGEST_BLOCK (1 << 20)
// A line longer than this is no line the agent wrote (a triple takes some
// 20 bytes): the reading stops there.
#define ARCHIVE_LONGEST_LINE (16 << 20)

// The archive read backwards, one line at a time. text holds the bytes
// [start, start + end) of the file that are still to be handed out.
struct ArchiveTail {
    int fd;
    off_t start;
    char* text;
    size_t end;
    size_t block;
    int done;  // the file's first line has been handed out
};

// Reads the block before the bytes held. Returns 1, or -1 (errno set) when
// the read fails or memory runs out.
static int readEarlierBlock(ArchiveTail* tail) {
    size_t k = tail->start < (off_t)tail->block ? (size_t)tail->start : tail->block;
    char* text = static_cast<char*>(malloc(k + tail->end + 1));
    if (text == nullptr) return -1;
    off_t from = tail->start - (off_t)k;
    for (size_t got = 0; got < k;) {
        ssize_t n = pread(tail->fd, text + got, k - got, from + (off_t)got);
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the archive shrank under the reader
            free(text);
            return -1;
        }
        got += (size_t)n;
    }
    if (tail->end > 0) memcpy(text + k, tail->text, tail->end);
    free(tail->text);
    tail->text = text;
    tail->start = from;
    tail->end += k;
    if (tail->block < ARCHIVE_LARGEST_BLOCK) tail->block *= 2;
    return 1;
}

// Opens the archive for reading only and takes its last block. *unterminated
// is set when the last line has no line end (a run killed while it wrote
// the line: the next append cuts it off). Returns 1, 0 when there is no
// archive, -1 (errno set) when it cannot be opened or read.
static int openArchiveTail(const char* path, ArchiveTail* tail, int* unterminated) {
    *tail = ArchiveTail{-1, 0, nullptr, 0, ARCHIVE_FIRST_BLOCK, 0};
    *unterminated = 0;
    tail->fd = open(path, O_RDONLY | O_CLOEXEC);
    if (tail->fd < 0) return errno == ENOENT ? 0 : -1;
    struct stat st;
    if (fstat(tail->fd, &st) != 0) return -1;
    tail->start = st.st_size;
    if (st.st_size == 0) {
        tail->done = 1;
        return 1;
    }
    if (readEarlierBlock(tail) != 1) return -1;
    if (tail->text[tail->end - 1] == '\n')
        tail->end -= 1;  // the last line end closes the last line, no empty line after it
    else
        *unterminated = 1;
    return 1;
}

static void closeArchiveTail(ArchiveTail* tail) {
    if (tail->fd >= 0) close(tail->fd);
    free(tail->text);
    tail->fd = -1;
    tail->text = nullptr;
}

// The line before the ones handed out so far, without its line end.
// Returns 1 with *line and *n set (valid until the next call), 0 once the
// first line of the file has been handed out, -1 (errno set) when a read
// fails, -2 when a line is longer than any the agent writes.
static int previousArchiveLine(ArchiveTail* tail, const char** line, size_t* n) {
    for (;;) {
        if (tail->done) return 0;
        const char* newline =
            tail->end > 0 ? static_cast<const char*>(memrchr(tail->text, '\n', tail->end)) : nullptr;
        if (newline != nullptr || tail->start == 0) {
            size_t from = newline != nullptr ? (size_t)(newline - tail->text) + 1 : 0;
            *line = tail->text + from;
            *n = tail->end - from;
            if (newline != nullptr)
                tail->end = (size_t)(newline - tail->text);
            else
                tail->done = 1;
            return 1;
        }
        if (tail->end >= ARCHIVE_LONGEST_LINE) return -2;
        if (readEarlierBlock(tail) != 1) return -1;
    }
}

// A sample as the archive holds it: "%.2f" under the numeric locale of the
// host that wrote it, so the decimal separator is a point or a comma. An
// optional sign, digits, then optionally the separator and more digits; the
// value must be finite as a 32-bit float, which the prediction holds.
// Returns 1 with *value set to the double nearest the decimal, as strtod
// gives it; 0 when the text is anything else. The caller has entered the
// numeric locale, for texts of more digits than the quick path takes.
static int parseArchiveValue(const char* word, size_t n, double* value) {
    // 10^0 to 10^22: exact as doubles.
    static const double kPowers[] = {1e0,  1e1,  1e2,  1e3,  1e4,  1e5,  1e6,  1e7,  1e8,  1e9,  1e10, 1e11,
                                     1e12, 1e13, 1e14, 1e15, 1e16, 1e17, 1e18, 1e19, 1e20, 1e21, 1e22};
    char text[64];  // "%.2f" of the largest float takes 43 characters
    if (n == 0 || n >= sizeof text) return 0;
    size_t i = (word[0] == '-' || word[0] == '+') ? 1 : 0;
    size_t digits = 0, fraction = 0, separator = 0;
    uint64_t mantissa = 0;
    for (; i < n; ++i) {
        char c = word[i];
        if (c >= '0' && c <= '9') {
            ++digits;
            if (separator) ++fraction;
            if (mantissa <= (UINT64_MAX - 9) / 10) mantissa = mantissa * 10 + (uint64_t)(c - '0');
            else mantissa = UINT64_MAX;  // too many digits for the quick path
        } else if ((c == '.' || c == ',') && separator == 0 && digits > 0) {
            separator = i;
        } else {
            return 0;
        }
    }
    if (digits == 0) return 0;
    double v;
    if (mantissa <= (1ULL << 53) && fraction < sizeof kPowers / sizeof kPowers[0]) {
        // Both operands are exact, so the one rounding of the division gives
        // the double nearest the decimal, as strtod does.
        v = (double)mantissa / kPowers[fraction];
        if (word[0] == '-') v = -v;
    } else {
        memcpy(text, word, n);
        text[n] = '\0';
        if (separator) text[separator] = '.';
        v = strtod(text, nullptr);
    }
    if (!isfinite(v) || !isfinite((float)v)) return 0;
    *value = v;
    return 1;
}

// One archive sample of a line.
struct ArchiveSample {
    int rid;
    double value;
};

// The samples of one line, in storage kept from line to line.
struct ArchiveLine {
    int time;
    ArchiveSample* samples;
    size_t count;
    size_t room;
};

// Reads one archive line: the time, then (RID, status, value) triples.
// Returns 1 with the line's time and samples, 0 when the line cannot be read,
// -1 when memory runs out.
static int readArchiveLine(const char* text, size_t n, ArchiveLine* line) {
    TextCursor cursor = textCursor(text, n);
    const char* word = nullptr;
    size_t length = 0;
    line->count = 0;
    if (cursorNextWord(&cursor, TEXT_SPACE_LINE, &word, &length) != 1 || !parseWholeInt(word, length, &line->time) ||
        line->time < 0)
        return 0;
    while (cursorNextWord(&cursor, TEXT_SPACE_LINE, &word, &length) == 1) {
        ArchiveSample sample = {0, 0.0};
        int status = 0;
        if (!parseWholeInt(word, length, &sample.rid)) return 0;
        if (cursorNextWord(&cursor, TEXT_SPACE_LINE, &word, &length) != 1 || !parseWholeInt(word, length, &status))
            return 0;
        if (cursorNextWord(&cursor, TEXT_SPACE_LINE, &word, &length) != 1 ||
            !parseArchiveValue(word, length, &sample.value))
            return 0;
        if (line->count == line->room) {
            size_t room = line->room > 0 ? 2 * line->room : 64;
            ArchiveSample* grown = static_cast<ArchiveSample*>(realloc(line->samples, room * sizeof(ArchiveSample)));
            if (grown == nullptr) return -1;
            line->samples = grown;
            line->room = room;
        }
        line->samples[line->count++] = sample;
    }
    return 1;
}

// What the warm start keeps for one ring. The ring is filled from its last
// slot backwards and moved to the front at the end.
struct WarmRing {
    Link* link;
    double span;      // the window in seconds
    uint32_t taken;   // samples placed so far
    int open;         // still takes older samples
    int endsAtGap;    // a disk instance: a line without it is where it was retired
    int inLine;       // took a sample from the current line
};

static int byRid(const void* a, const void* b) {
    int ra = static_cast<const WarmRing*>(a)->link->RID, rb = static_cast<const WarmRing*>(b)->link->RID;
    return (ra > rb) - (ra < rb);
}

// The first ring of the RID in the array sorted by RID, or count.
static size_t firstRingOf(const WarmRing* rings, size_t count, int rid) {
    size_t low = 0, high = count;
    while (low < high) {
        size_t mid = low + (high - low) / 2;
        if (rings[mid].link->RID < rid)
            low = mid + 1;
        else
            high = mid;
    }
    return low;
}

// Places the samples of one line, at its time, in the open rings of their
// RIDs: one sample a line for each, as the cycle pushes it.
static void placeLine(const ArchiveLine* line, WarmRing* rings, size_t count) {
    for (size_t i = 0; i < line->count; ++i) {
        int rid = line->samples[i].rid;
        for (size_t r = firstRingOf(rings, count, rid); r < count && rings[r].link->RID == rid; ++r) {
            WarmRing* ring = &rings[r];
            if (!ring->open || ring->inLine) continue;
            Link* link = ring->link;
            uint32_t slot = link->BufferLength - 1 - ring->taken;
            link->pSampleValues[slot] = line->samples[i].value;
            link->pSampleTimes[slot] = (double)line->time;
            ring->inLine = 1;
            if (++ring->taken == link->BufferLength) ring->open = 0;
        }
    }
}



// The rings the warm start fills: every predicted Link with a ring, sorted
// by RID. Returns their number, or -1 when memory runs out.
static long warmRings(Clasp* clasp, WarmRing** out) {
    size_t count = 0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) ++count;
    WarmRing* rings = static_cast<WarmRing*>(calloc(count + 1, sizeof(WarmRing)));
    if (rings == nullptr) return -1;
    size_t used = 0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (link->AnalyticalMethod == 0 || strcmp(link->Descriptor3, "-1") == 0) continue;
        if (link->BufferLength == 0 || link->pSampleValues == nullptr || link->pSampleTimes == nullptr) continue;
        if (!(link->WindowSize > 0.0)) continue;
        rings[used].link = link;
        rings[used].span = link->WindowSize * 3600.0;
        rings[used].open = 1;
        rings[used].endsAtGap = isRetiringInstance(link);
        ++used;
    }
    qsort(rings, used, sizeof(WarmRing), byRid);
    *out = rings;
    return (long)used;
}

// Moves what each ring took from its last slots to its first, oldest first,
// and sets its count; a full ring has its oldest sample at slot 0. Returns
// the samples placed, with the rings that took any and the oldest time.
static long settleRings(WarmRing* rings, size_t count, int* filled, double* oldest) {
    long samples = 0;
    *filled = 0;
    for (size_t r = 0; r < count; ++r) {
        Link* link = rings[r].link;
        uint32_t taken = rings[r].taken;
        if (taken == 0) continue;
        uint32_t from = link->BufferLength - taken;
        if (from > 0) {
            memmove(link->pSampleValues, link->pSampleValues + from, taken * sizeof(double));
            memmove(link->pSampleTimes, link->pSampleTimes + from, taken * sizeof(double));
        }
        link->SampleCount = taken;
        link->RingIndex = 0;
        if (*filled == 0 || link->pSampleTimes[0] < *oldest) *oldest = link->pSampleTimes[0];
        samples += taken;
        ++*filled;
    }
    return samples;
}

int refreshcircularbuffers(Clasp* clasp) {
    if (clasp == nullptr || clasp->HardDriveArchive == nullptr) return 1;
    const char* path = clasp->HardDriveArchive;
    time_t now = time(nullptr);
    ArchiveTail tail;
    int unterminated = 0;
    int opened = openArchiveTail(path, &tail, &unterminated);
    if (opened != 1) {
        int error = errno;
        closeArchiveTail(&tail);
        if (opened == 0) return 1;  // a fresh tree: the rings start empty
        DEBUGMSG("Warm start: cannot read archive %s (errno %d); the rings start empty\n", path, error);
        return -1;
    }
    WarmRing* rings = nullptr;
    long counted = warmRings(clasp, &rings);
    if (counted < 0) {
        closeArchiveTail(&tail);
        DEBUGMSG("Warm start: no memory to read archive %s; the rings start empty\n", path);
        return -1;
    }
    size_t count = (size_t)counted;
    if (count == 0) {  // nothing is predicted
        free(rings);
        closeArchiveTail(&tail);
        return 1;
    }

    // Lines are taken from the newest back: each ring takes one sample a
    // line, up to its length, from the lines within its window of the
    // archive's newest time, which is the time of the last cycle written.
    locale_t previousLocale = enterNumericLocale();
    long linesRead = 0, skipped = unterminated;
    int newest = 0, later = 0, steppedBack = 0, haveNewest = 0, future = 0, stale = 0;
    int result = 1, readError = 0, readErrno = 0, tooLong = 0, noMemory = 0;
    ArchiveLine parsed = {0, nullptr, 0, 0};
    size_t open = count;
    const char* line = nullptr;
    size_t n = 0;
    if (unterminated) previousArchiveLine(&tail, &line, &n);  // the part line is left out
    while (open > 0) {
        int got = previousArchiveLine(&tail, &line, &n);
        if (got == 0) break;
        if (got == -1) {
            readError = 1;
            readErrno = errno;
            result = -1;
            break;
        }
        if (got == -2) {
            tooLong = 1;
            ++skipped;
            break;
        }
        ++linesRead;
        int readable = readArchiveLine(line, n, &parsed);
        if (readable < 0) {
            noMemory = 1;
            result = -1;
            break;
        }
        if (readable == 0) {
            ++skipped;
            continue;
        }
        int lineTime = parsed.time;
        if (!haveNewest) {
            haveNewest = 1;
            newest = later = lineTime;
            if ((double)newest > (double)now) {
                // The clock has gone back since the archive was written:
                // every sample would lie after the cycles to come.
                future = 1;
                break;
            }
            // A window that ended longer than its own span ago has no
            // recent history to resume.
            for (size_t r = 0; r < count; ++r)
                if ((double)now - (double)newest >= rings[r].span) {
                    rings[r].open = 0;
                    --open;
                    ++stale;
                }
            if (open == 0) break;
        }
        if (lineTime > later) {
            // The clock went back while the archive was written: the older
            // lines belong to another time line.
            steppedBack = lineTime;
            break;
        }
        later = lineTime;
        for (size_t r = 0; r < count; ++r) {
            rings[r].inLine = 0;
            if (rings[r].open && (double)newest - (double)lineTime >= rings[r].span) rings[r].open = 0;
        }
        placeLine(&parsed, rings, count);
        open = 0;
        for (size_t r = 0; r < count; ++r) {
            // A disk instance missing from a line was retired there: its
            // ring held nothing older once the disk came back.
            if (rings[r].open && rings[r].endsAtGap && !rings[r].inLine) rings[r].open = 0;
            if (rings[r].open) ++open;
        }
    }
    leaveNumericLocale(previousLocale);
    closeArchiveTail(&tail);
    free(parsed.samples);
    int filled = 0;
    double oldest = 0.0;
    long samples = settleRings(rings, count, &filled, &oldest);
    free(rings);

    if (skipped > 0)
        DEBUGMSG("Warm start: %ld lines of archive %s could not be read and were skipped\n", skipped, path);
    if (readError)
        DEBUGMSG("Warm start: reading archive %s failed (errno %d); the rings keep the newer samples read before\n",
                 path, readErrno);
    if (noMemory)
        DEBUGMSG("Warm start: no memory to read a line of archive %s; the rings keep the newer samples read before\n",
                 path);
    if (tooLong)
        DEBUGMSG("Warm start: archive %s holds a line longer than %d bytes; the lines before it are not used\n", path,
                 ARCHIVE_LONGEST_LINE);
    if (future)
        DEBUGMSG("Warm start: the newest line of archive %s has time %d, after the present time %lld; the rings "
                 "start empty\n",
                 path, newest, (long long)now);
    if (stale > 0)
        DEBUGMSG("Warm start: the newest line of archive %s has time %d, %lld s ago; %d rings whose window is not "
                 "longer than that start empty\n",
                 path, newest, (long long)now - newest, stale);
    if (steppedBack != 0)
        DEBUGMSG("Warm start: archive %s goes back in time from %d to %d; the lines before that are not used\n",
                 path, steppedBack, later);
    if (linesRead > 0 && filled > 0)
        DEBUGMSG("Warm start from archive %s: %ld lines read from its end; %d rings took %ld samples from time %.0f "
                 "to %d\n",
                 path, linesRead, filled, samples, oldest, newest);
    else if (linesRead > 0)
        DEBUGMSG("Warm start from archive %s: %ld lines read from its end; no ring took a sample\n", path, linesRead);
    return result;
}

int dumponecircularbuffer(Link* link) {
    if (link->pSampleValues == nullptr || link->pSampleTimes == nullptr) return 1;
    bool full = link->SampleCount >= link->BufferLength && link->BufferLength > 0;
    uint32_t count = link->SampleCount <= link->BufferLength ? link->SampleCount : link->BufferLength;
    for (uint32_t i = 0; i < count; ++i) {
        uint32_t slot = full ? (link->RingIndex + i) % link->BufferLength : i;
        DEBUGMSG("%d %d %f %f\n", (int)i, link->RID, link->pSampleTimes[slot], link->pSampleValues[slot]);
    }
    return 1;
}

int dumpallcircularbuffers(Clasp* clasp) {
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) dumponecircularbuffer(link);
    return 1;
}
