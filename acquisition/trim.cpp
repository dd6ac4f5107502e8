// Archive trimming: once the archive is more than a tenth above its maximum
// size it is cut back to its newest whole lines of at most that size.
//
// Sizes are 64-bit byte counts, so archives of 2 GiB and more and maxima of
// 2048 MB and more are measured, compared and cut like any other. The kept
// part is written to "temp" and replaces the archive in one rename only once
// it has been written and closed without error; on any failure the archive
// stays as it was.
#include "acquisition/trim.h"

#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <sys/stat.h>
#include <sys/types.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "bridge/events.h"

#define TRIM_TEMP_PATH "temp"
#define TRIM_BLOCK_SIZE 32768


long long getfilesize(TrimRun* run, const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        if (conditionBegins(&run->sizeUnknown)) {
            char message[512];
            snprintf(message, sizeof message, "Cannot Get Filesize of %s", path ? path : "");
            reportFatalToHost("fatal", message);
        }
        return -1;
    }
    conditionEnds(&run->sizeUnknown);
    return (long long)st.st_size;
}

// Writes all n bytes, going on after a short write. 0 on an error (a full
// disk gives a short write, then ENOSPC).
static int writeAll(int fd, const char* data, size_t n) {
    while (n > 0) {
        ssize_t done = write(fd, data, n);
        if (done < 0 && errno == EINTR) continue;
        if (done <= 0) return 0;
        data += done;
        n -= (size_t)done;
    }
    return 1;
}

static ssize_t readBlock(int fd, char* block, size_t size) {
    ssize_t got;
    do {
        got = read(fd, block, size);
    } while (got < 0 && errno == EINTR);
    return got;
}

// Copies what follows the first newline at the archive's present offset to
// `to`, in blocks, as long as whole blocks come. End of file before a
// newline copies nothing. 1 when all was copied, 0 on a read or write error.
static int copyKeptPart(int from, int to) {
    char block[TRIM_BLOCK_SIZE];
    ssize_t got;
    int cut = 0;  // the partial line at the cut has been dropped
    do {
        got = readBlock(from, block, sizeof block);
        if (got < 0) return 0;
        const char* start = block;
        if (!cut) {
            const char* newline = static_cast<const char*>(memchr(block, '\n', (size_t)got));
            if (newline == nullptr) continue;
            cut = 1;
            start = newline + 1;
        }
        if (!writeAll(to, start, (size_t)(block + got - start))) return 0;
    } while (got == (ssize_t)sizeof block);
    return 1;
}

int trim(TrimRun* run, const char* path, int maxfilesizeinMB) {
    long long size = getfilesize(run, path);
    if (size < 0) return 1;
    // A negative maximum keeps nothing, like a maximum of 0.
    long long limit = (maxfilesizeinMB > 0 ? (long long)maxfilesizeinMB : 0LL) << 20;
    if (!((double)size > 1.1 * (double)limit)) return 1;

    int archive = open(path, O_RDONLY);
    if (archive < 0) {
        if (conditionBegins(&run->archiveUnreadable)) reportFatalToHost("fatal", "Cannot Open Database File For Database Trimming");
        return 1;
    }
    conditionEnds(&run->archiveUnreadable);
    int temp = open(TRIM_TEMP_PATH, O_WRONLY | O_CREAT | O_TRUNC, 0666);
    if (temp < 0) {
        if (conditionBegins(&run->tempUnopenable)) reportFatalToHost("fatal", "Cannot Open Temp File For Database Trimming");
        close(archive);
        return 1;
    }
    conditionEnds(&run->tempUnopenable);
    int ok = lseek(archive, (off_t)(size - limit), SEEK_SET) >= 0 && copyKeptPart(archive, temp);
    int error = errno;
    close(archive);
    if (close(temp) != 0 && ok) {
        ok = 0;
        error = errno;
    }

    if (!ok) {
        // A short write (a full disk) or a read error: keep the archive and
        // give the space of the unfinished copy back.
        if (conditionBegins(&run->copyFailing))
            DEBUGMSG("trim(%s): copy to " TRIM_TEMP_PATH " failed (errno %d), archive left untrimmed until a copy"
                     " succeeds\n",
                     path, error);
        remove(TRIM_TEMP_PATH);
        return 1;
    }
    int copyRecovered = conditionEnds(&run->copyFailing);
    // A kill before the rename leaves the archive whole and "temp" behind;
    // the next trim makes "temp" afresh.
    if (rename(TRIM_TEMP_PATH, path) != 0) {
        if (conditionBegins(&run->renameFailing))
            DEBUGMSG("trim(%s): rename of " TRIM_TEMP_PATH " failed (errno %d), archive left untrimmed until a rename"
                     " succeeds\n",
                     path, errno);
    } else if (conditionEnds(&run->renameFailing) || copyRecovered) {
        DEBUGMSG("trim(%s): the archive is trimmed again\n", path);
    }
    getfilesize(run, path);
    return 1;
}
