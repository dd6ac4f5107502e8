#include "prediction/trendResultFiles.h"

#include <errno.h>
#include <fcntl.h>
#include <math.h>
#include <stdarg.h>
#include <stdint.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"
#include "base/cleanfilename.h"
#include "base/gnuplotText.h"
#include "base/hash.h"
#include "base/numericLocale.h"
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

// Number of decimal digits of v (at least 1).
static int decimalDigits(uint64_t v) {
    int n = 1;
    for (uint64_t limit = 10; n < 20 && v >= limit; limit *= 10) ++n;
    return n;
}

int formatFixed6(float v, char* out) {
    double d = (double)v;
    // A float has a 24-bit significand and 1e6 a 20-bit one, so d * 1e6 is
    // exact in a double, and rounding it to an integer half to even is what
    // "%f" does to the exact decimal expansion. Beyond 9e12 (or not finite)
    // the integer would not fit: the general conversion takes over.
    if (!(fabs(d) < 9.0e12)) return snprintf(out, 64, "%f", d);
    bool negative = signbit(d);
    // Rounded to an integer in the current rounding mode, as nearbyint does
    // but without a call: below 2^52 the sum with 2^52 has no fraction bits
    // left, so the addition rounds and the subtraction is exact; from 2^52
    // on every double is an integer already.
    const double two52 = 4503599627370496.0;
    double scaled = fabs(d) * 1e6;
    if (scaled < two52) scaled = (scaled + two52) - two52;
    uint64_t units = (uint64_t)scaled;
    uint64_t whole = units / 1000000u;
    uint32_t fraction = (uint32_t)(units - whole * 1000000u);
    int len = 0;
    if (negative) out[len++] = '-';
    // the whole part, backwards from its last digit, two digits at a time
    len += decimalDigits(whole);
    char* p = out + len;
    while (whole >= 100) {
        unsigned pair = (unsigned)(whole % 100);
        whole /= 100;
        p -= 2;
        memcpy(p, kDigitPairs + 2 * pair, 2);
    }
    if (whole >= 10) memcpy(p - 2, kDigitPairs + 2 * whole, 2);
    else p[-1] = (char)('0' + whole);
    out[len++] = '.';
    memcpy(out + len, kDigitPairs + 2 * (fraction / 10000), 2);
    memcpy(out + len + 2, kDigitPairs + 2 * (fraction / 100 % 100), 2);
    memcpy(out + len + 4, kDigitPairs + 2 * (fraction % 100), 2);
    len += 6;
    out[len] = '\0';
    return len;
}

// Room for the data home directory (a configuration token of at most 255
// characters), a NameIs and an instance name (127 each) and an ending.
#define TREND_PATH_SIZE 1024
// The ending of the new file that replaces a trend file once it is whole.
#define TREND_NEW_ENDING ".new"


static uint64_t hashPath(const char* path) { return textHash(path, strlen(path)); }

// The file's failure, if one is in force; with `make`, a free slot for it.
static LogCondition* trendFailure(TrendFilesRun* run, const char* path, bool make) {
    uint64_t h = hashPath(path);
    TrendFailure* free = nullptr;
    for (TrendFailure& f : run->failures) {
        if (f.condition.active && f.pathHash == h) return &f.condition;
        if (!f.condition.active && free == nullptr) free = &f;
    }
    if (!make || free == nullptr) return nullptr;
    free->pathHash = h;
    free->condition.active = 0;
    return &free->condition;
}

// 1 when the file's failure has just begun (or cannot be told apart).
static int trendFailureBegins(TrendFilesRun* run, const char* path) {
    LogCondition* condition = trendFailure(run, path, true);
    return condition == nullptr || conditionBegins(condition);
}

static void trendFailureEnds(TrendFilesRun* run, const char* path) {
    LogCondition* condition = trendFailure(run, path, false);
    if (condition != nullptr && conditionEnds(condition)) DEBUGMSG("Result file %s is written again\n", path);
}

// A trend file being written: its content goes to "<path>.new", which takes
// the file's place only once it is whole, so that a reader, a kill or a full
// disk always finds the previous file whole or the new one. The two are
// exchanged rather than the old one removed: "<path>.new" then holds the
// previous content, and the next cycle writes over it in the blocks it
// already has, which costs far less than freeing and allocating them anew
// at every cycle. The content is handed to the descriptor in large blocks
// of its own, without a stream's buffer in between.
struct ResultFile {
    TrendFilesRun* run;        // the failures in force
    int fd;
    const char* path;
    const char* fatalMessage;  // the event when it cannot be opened
    off_t length;              // bytes written so far
    int error;                 // errno of the first failed write; 0 while none failed
    char newPath[TREND_PATH_SIZE + sizeof TREND_NEW_ENDING];
};

// Writes n bytes at the file's end. After a failed write the rest of the
// file is not written: it will not replace the old one anyway.
static void putBytes(ResultFile* file, const char* data, size_t n) {
    while (n > 0 && file->error == 0) {
        ssize_t got = write(file->fd, data, n);
        if (got < 0 && errno == EINTR) continue;
        if (got <= 0) {
            file->error = got < 0 ? errno : EIO;
            return;
        }
        data += got;
        n -= (size_t)got;
        file->length += got;
    }
}

// Writes printf's output for format at the file's end: formatted on the
// stack when it fits there, else in an allocation of its exact length.
__attribute__((format(printf, 2, 3))) static void putFormatted(ResultFile* file, const char* format, ...) {
    char text[4096];
    va_list args;
    va_start(args, format);
    int len = vsnprintf(text, sizeof text, format, args);
    va_end(args);
    if (len < 0) {
        file->error = errno != 0 ? errno : EINVAL;
        return;
    }
    if ((size_t)len < sizeof text) {
        putBytes(file, text, (size_t)len);
        return;
    }
    char* whole = static_cast<char*>(malloc((size_t)len + 1));
    if (whole == nullptr) {
        file->error = ENOMEM;
        return;
    }
    va_start(args, format);
    vsnprintf(whole, (size_t)len + 1, format, args);
    va_end(args);
    putBytes(file, whole, (size_t)len);
    free(whole);
}

// Writes the lines "%f %f \n" of n points, gathered into blocks so that the
// file is handed whole blocks rather than one line at a time.
static void writePoints(ResultFile* file, int n, const float* t, const float* v) {
    char chunk[16384];
    size_t used = 0;
    for (int i = 0; i < n; ++i) {
        if (used > sizeof chunk - 140) {  // a line is at most 2 x 64 + 3 characters
            putBytes(file, chunk, used);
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
    if (used > 0) putBytes(file, chunk, used);
}

// The file cannot be opened or replaced: logged and reported as the fatal
// event, once while that lasts.
static void reportUnopenable(TrendFilesRun* run, const char* path, const char* fatalMessage) {
    if (!trendFailureBegins(run, path)) return;
    DEBUGMSG("Error opening result file %s.\n", path);
    reportFatalToHost("fatal", fatalMessage);
}

// Opens the new file for `path`, keeping what it holds (what is left of it
// beyond the new content is cut when it is closed); on failure reports it.
static bool openResultFile(ResultFile* file, const char* path, bool pathFits, const char* fatalMessage) {
    file->fd = -1;
    file->path = path;
    file->fatalMessage = fatalMessage;
    file->length = 0;
    file->error = 0;
    snprintf(file->newPath, sizeof file->newPath, "%s" TREND_NEW_ENDING, path);
    if (pathFits) file->fd = open(file->newPath, O_WRONLY | O_CREAT | O_NOFOLLOW | O_CLOEXEC, 0666);
    if (file->fd < 0) {
        reportUnopenable(file->run, path, fatalMessage);
        return false;
    }
    return true;
}

// Puts the whole new file in the place of the old one: exchanged with it
// where the file system can, else renamed over it (also the first time).
// A directory in the file's place is left alone. 0 on success.
static int replaceResultFile(const ResultFile* file) {
    struct stat st;
    if (lstat(file->path, &st) == 0) {
        if (S_ISDIR(st.st_mode)) {
            errno = EISDIR;
            return -1;
        }
        if (S_ISREG(st.st_mode) && renameat2(AT_FDCWD, file->newPath, AT_FDCWD, file->path, RENAME_EXCHANGE) == 0)
            return 0;
        if (S_ISREG(st.st_mode) && errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP && errno != ENOENT)
            return -1;
    }
    return rename(file->newPath, file->path);
}

// Cuts the new file to what was written, closes it and puts it in the place
// of the old one. Only a file that was longer than the new content is cut:
// cutting one to its own length would still cost the file system a journaled
// size change at every cycle. When any write failed (a full disk) the old
// one stays as it was, and the unfinished new file is left to be written
// over at the next attempt: giving its blocks back for a cycle would gain a
// full disk nothing. One that cannot be replaced (a directory in its place)
// is reported as a file that cannot be opened.
static bool closeResultFile(ResultFile* file) {
    int failed = file->error != 0;
    int error = file->error;
    if (!failed) {
        struct stat st;
        if (fstat(file->fd, &st) != 0 || (st.st_size > file->length && ftruncate(file->fd, file->length) != 0)) {
            failed = 1;
            error = errno;
        }
    }
    if (close(file->fd) != 0 && !failed) {
        failed = 1;
        error = errno;
    }
    file->fd = -1;
    if (failed) {
        if (trendFailureBegins(file->run, file->path))
            DEBUGMSG("Error writing result file %s (errno %d); the previous one stays until a new one can be"
                     " written\n",
                     file->path, error);
        return false;
    }
    if (replaceResultFile(file) != 0) {
        unlink(file->newPath);
        reportUnopenable(file->run, file->path, file->fatalMessage);
        return false;
    }
    trendFailureEnds(file->run, file->path);
    return true;
}

// Room for a point file's name as the script names it (base/gnuplotText.h):
// at most eight characters for each character of a path shorter than
// TREND_PATH_SIZE (a control character after a printable one closes the
// quotes and adds ."\ooo"), and "./" before it.
#define TREND_SCRIPT_NAME_SIZE (8 * TREND_PATH_SIZE + 8)

int writeTrendResultFiles(TrendFilesRun* run, const Link* link, float lower, float upper, double hours, const char* model, int m,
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

    ResultFile file;
    file.run = run;
    if (openResultFile(&file, iniPath, iniFits, "Cannot Open BM.ini File for Writing")) {
        // The point files are named so that gnuplot reads each name as it
        // is and runs nothing that a name may hold.
        char prdName[TREND_SCRIPT_NAME_SIZE], smpName[TREND_SCRIPT_NAME_SIZE];
        gnuplotFileName(prdPath, prdName, sizeof prdName);
        gnuplotFileName(smpPath, smpName, sizeof smpName);
        if (hours > 0.0)
            putFormatted(&file,
                    "limit(x) = %e\n set label '@ %d, %.2f hours to exhaustion, %s, notif level=%.2f' at graph "
                    ".1,.5\nshow label\nplot %s with lines, %s with linespoints, limit(x)",
                    plotLimit, (int)timeStamp, hours, model, (double)link->NotificationLevel, prdName, smpName);
        else
            putFormatted(&file,
                    "limit(x) = %e\n set label '@ %d, no exhaustion within horizon, %s, notif level=-1.00' at graph "
                    ".1,.5\nshow label\nplot %s with lines, %s with linespoints, limit(x)",
                    plotLimit, (int)timeStamp, model, prdName, smpName);
        if (!closeResultFile(&file)) result = -1;
    } else {
        result = -1;
    }

    if (openResultFile(&file, prdPath, prdFits, "Cannot Open BMPRD.gnp File for Writing")) {
        writePoints(&file, m, xp, yp);
        if (!closeResultFile(&file)) result = -1;
    } else {
        result = -1;
    }

    if (openResultFile(&file, smpPath, smpFits, "Cannot Open BMSMP.gnp File for Writing")) {
        writePoints(&file, n, x, y);
        if (!closeResultFile(&file)) result = -1;
    } else {
        result = -1;
    }

    leaveNumericLocale(previous);
    return result;
}
