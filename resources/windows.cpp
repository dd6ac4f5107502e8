#include "resources/windows.h"

#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <time.h>

#include <initializer_list>

#include "base/DEBUGMSG.h"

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

int ReportShortWindows(Clasp* clasp) {
    double largest = 0.0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink)
        if (largest < link->WindowSize) largest = link->WindowSize;
    int reported = 0;
    for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink) {
        if (link->AnalyticalMethod == 0 || link->BufferLength >= SAMPLES_FOR_A_MODEL) continue;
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
        DEBUGMSG("Short window: %s: its window of %.2f h holds %u samples at %d ms per sample, fewer than the %d a "
                 "prediction needs; msecpersample -1 gives 300 samples per window%s\n",
                 name, link->WindowSize, (unsigned)link->BufferLength, clasp->msecpersample, SAMPLES_FOR_A_MODEL,
                 largerWindow);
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

int refreshcircularbuffers(Clasp* clasp) {
    time_t now = time(nullptr);
    if (clasp->HardDriveArchive == nullptr) return 1;
    FILE* archive = fopen(clasp->HardDriveArchive, "r");
    if (archive == nullptr) return 1;
    int lineTime = 0;
    if (fscanf(archive, "%d", &lineTime) != 1) {
        fclose(archive);
        return 1;
    }
    for (;;) {
        int t = 0;
        int got = fscanf(archive, "%d", &t);
        if (got == EOF) break;
        if (got != 1) {
            // Text that is no number: the archive is damaged from here on.
            DEBUGMSG("Unexpected EOF in refreshcircularbuffers.\n");
            fclose(archive);
            return -1;
        }
        if (t > clasp->MaximumRIDValue) {
            lineTime = t;
            continue;
        }
        int status = 0;
        double value = 0.0;
        if (fscanf(archive, "%d", &status) != 1 || fscanf(archive, "%lf", &value) != 1) {
            DEBUGMSG("Unexpected EOF in refreshcircularbuffers.\n");
            fclose(archive);
            return -1;
        }
        for (Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink)
            if (link->RID == t && (double)(now - lineTime) < link->WindowSize * 3600.0)
                pushSample(link, value, (double)lineTime);
    }
    fclose(archive);
    return 1;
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
