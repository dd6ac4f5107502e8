#include "prediction/trendResultFiles.h"

#include <fcntl.h>
#include <math.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <unistd.h>

#include "agent/DEBUGMSG.h"
#include "bridge/events.h"
#include "prediction/cleanfilename.h"
#include "prediction/numericLocale.h"
#include "prediction/trendNames.h"

void clipPredictions(float lower, float upper, int m, float* yp) {
    if (yp == nullptr) return;
    if (lower != -1.0f) {
        for (int j = 0; j < m; ++j) {
            if (yp[j] <= lower) yp[j] = lower;
            else if (yp[j] > 100.0f) yp[j] = 100.0f;
        }
    } else if (upper != -1.0f) {
        for (int j = 0; j < m; ++j) {
            if (yp[j] >= upper) yp[j] = upper;
            else if (yp[j] < 0.0f) yp[j] = 0.0f;
        }
    }
}

// "00" to "99": digits are converted two at a time.
static const char kDigitPairs[] =
    "00010203040506070809101112131415161718192021222324252627282930313233343536373839"
    "40414243444546474849505152535455565758596061626364656667686970717273747576777879"
    "8081828384858687888990919293949596979899";

int formatFixed6(float v, char* out) {
    double d = (double)v;
    // A float has a 24-bit significand and 1e6 a 20-bit one, so d * 1e6 is
    // exact in a double, and rounding it to an integer half to even is what
    // "%f" does to the exact decimal expansion. Beyond 9e12 (or not finite)
    // the integer would not fit: the general conversion takes over.
    if (!(fabs(d) < 9.0e12)) return snprintf(out, 64, "%f", d);
    bool negative = signbit(d);
    uint64_t units = (uint64_t)nearbyint(fabs(d) * 1e6);
    uint64_t whole = units / 1000000u;
    uint32_t fraction = (uint32_t)(units - whole * 1000000u);
    // the whole part, backwards into the end of digits
    char digits[24];
    char* p = digits + sizeof digits;
    while (whole >= 100) {
        unsigned pair = (unsigned)(whole % 100);
        whole /= 100;
        p -= 2;
        memcpy(p, kDigitPairs + 2 * pair, 2);
    }
    if (whole >= 10) {
        p -= 2;
        memcpy(p, kDigitPairs + 2 * whole, 2);
    } else {
        *--p = (char)('0' + whole);
    }
    int len = 0;
    if (negative) out[len++] = '-';
    size_t wholeLength = (size_t)(digits + sizeof digits - p);
    memcpy(out + len, p, wholeLength);
    len += (int)wholeLength;
    out[len++] = '.';
    memcpy(out + len, kDigitPairs + 2 * (fraction / 10000), 2);
    memcpy(out + len + 2, kDigitPairs + 2 * (fraction / 100 % 100), 2);
    memcpy(out + len + 4, kDigitPairs + 2 * (fraction % 100), 2);
    len += 6;
    out[len] = '\0';
    return len;
}

// Writes the lines "%f %f \n" of n points, gathered into chunks so that the
// stream is handed whole blocks rather than one line at a time.
static void writePoints(FILE* f, int n, const float* t, const float* v) {
    char chunk[8192];
    size_t used = 0;
    for (int i = 0; i < n; ++i) {
        if (used > sizeof chunk - 140) {  // a line is at most 2 x 64 + 3 characters
            fwrite(chunk, 1, used, f);
            used = 0;
        }
        char* line = chunk + used;
        int len = formatFixed6(t[i], line);
        line[len++] = ' ';
        len += formatFixed6(v[i], line + len);
        line[len++] = ' ';
        line[len++] = '\n';
        used += (size_t)len;
    }
    if (used > 0) fwrite(chunk, 1, used, f);
}

// Room for the data home directory (a configuration token of at most 255
// characters), a NameIs and an instance name (127 each) and an ending.
#define TREND_PATH_SIZE 1024

// Opens `path` for writing, created when missing; on failure logs it and
// raises the fatal event. An existing file is not truncated here but cut to
// its new length by closeResultFile: a file rewritten every cycle with much
// the same size then keeps its blocks instead of freeing and allocating them
// again, which is most of the cost of a rewrite.
static FILE* openResultFile(const char* path, bool pathFits, const char* fatalMessage) {
    FILE* f = nullptr;
    if (pathFits) {
        int fd = open(path, O_WRONLY | O_CREAT | O_CLOEXEC, 0666);
        if (fd >= 0) {
            f = fdopen(fd, "w");
            if (f == nullptr) close(fd);
        }
    }
    if (f == nullptr) {
        DEBUGMSG("Error opening result file %s.\n", path);
        error_exit("fatal", fatalMessage);
        return nullptr;
    }
    return f;
}

// Flushes what was written, cuts the file to that length and closes it.
static void closeResultFile(FILE* f) {
    if (fflush(f) == 0) {
        long length = ftell(f);
        if (length >= 0 && ftruncate(fileno(f), (off_t)length) != 0) {
            // the tail of a longer earlier content stays; nothing more can be done
        }
    }
    fclose(f);
}

int writeTrendResultFiles(const Link* link, float lower, float upper, double hours, const char* model, int m,
                          const float* xp, float* yp, int n, const float* x, const float* y, int32_t timeStamp) {
    clipPredictions(lower, upper, m, yp);

    const char* home = (link->pClasp && link->pClasp->DataHomeDirectory) ? link->pClasp->DataHomeDirectory : "";
    char instance[LINK_TEXT_SIZE];
    cleanfilenameBounded(link->Descriptor1, instance, sizeof instance);
    const char* name = link->NameIs;
    if (model == nullptr) model = "";

    // Without any limit the plot shows the "no limit" value itself.
    double plotLimit = lower != -1.0f ? (double)lower : (double)upper;

    char iniPath[TREND_PATH_SIZE], prdPath[TREND_PATH_SIZE], smpPath[TREND_PATH_SIZE];
    // A path that does not fit, or a name holding a '/' (the name comes from
    // the declaration file and would place the file outside the data
    // directory), is reported as a file that cannot be opened.
    bool iniFits = formatTrendPath(iniPath, sizeof iniPath, home, name, instance, nullptr) == 1;
    bool prdFits = formatTrendPath(prdPath, sizeof prdPath, home, name, instance, "PRD") == 1;
    bool smpFits = formatTrendPath(smpPath, sizeof smpPath, home, name, instance, "SMP") == 1;
    // The log names a refused file as it would have been called.
    if (!iniFits) snprintf(iniPath, sizeof iniPath, "%s%s%sBM.ini", home, name, instance);
    if (!prdFits) snprintf(prdPath, sizeof prdPath, "%s%s%sBMPRD.gnp", home, name, instance);
    if (!smpFits) snprintf(smpPath, sizeof smpPath, "%s%s%sBMSMP.gnp", home, name, instance);
    int result = 1;

    locale_t previous = enterNumericLocale();

    FILE* f = openResultFile(iniPath, iniFits, "Cannot Open BM.ini File for Writing");
    if (f != nullptr) {
        if (hours > 0.0)
            fprintf(f,
                    "limit(x) = %e\n set label '@ %d, %.2f hours to exhaustion, %s, notif level=%.2f' at graph "
                    ".1,.5\nshow label\nplot '%s%s%sBMPRD.gnp' with lines, '%s%s%sBMSMP.gnp' with linespoints, "
                    "limit(x)",
                    plotLimit, (int)timeStamp, hours, model, (double)link->NotificationLevel, home, name, instance,
                    home, name, instance);
        else
            fprintf(f,
                    "limit(x) = %e\n set label '@ %d, no exhaustion within horizon, %s, notif level=-1.00' at graph "
                    ".1,.5\nshow label\nplot '%s%s%sBMPRD.gnp' with lines, '%s%s%sBMSMP.gnp' with linespoints, "
                    "limit(x)",
                    plotLimit, (int)timeStamp, model, home, name, instance, home, name, instance);
        closeResultFile(f);
    } else {
        result = -1;
    }

    f = openResultFile(prdPath, prdFits, "Cannot Open BMPRD.gnp File for Writing");
    if (f != nullptr) {
        writePoints(f, m, xp, yp);
        closeResultFile(f);
    } else {
        result = -1;
    }

    f = openResultFile(smpPath, smpFits, "Cannot Open BMSMP.gnp File for Writing");
    if (f != nullptr) {
        writePoints(f, n, x, y);
        closeResultFile(f);
    } else {
        result = -1;
    }

    leaveNumericLocale(previous);
    return result;
}
