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
#include <stdio.h>
#include <sys/stat.h>
#include <sys/types.h>

#include "agent/DEBUGMSG.h"
#include "bridge/events.h"

#define TRIM_TEMP_PATH "temp"
#define TRIM_BLOCK_SIZE 32768

long long getfilesize(const char* path) {
    struct stat st;
    if (path == nullptr || stat(path, &st) != 0) {
        char message[512];
        snprintf(message, sizeof message, "Cannot Get Filesize of %s", path ? path : "");
        error_exit("fatal", message);
        return -1;
    }
    return (long long)st.st_size;
}

// Copies the rest of `from` into `to` in blocks. 1 when every byte read was
// written, 0 on a read or write error.
static int copyRemainder(FILE* from, FILE* to) {
    char block[TRIM_BLOCK_SIZE];
    size_t got;
    do {
        got = fread(block, 1, sizeof block, from);
        if (got > 0 && fwrite(block, 1, got, to) != got) return 0;
    } while (got == sizeof block);
    return !ferror(from);
}

int trim(const char* path, int maxfilesizeinMB) {
    long long size = getfilesize(path);
    if (size < 0) return 1;
    // A negative maximum keeps nothing, like a maximum of 0.
    long long limit = (maxfilesizeinMB > 0 ? (long long)maxfilesizeinMB : 0LL) << 20;
    if (!((double)size > 1.1 * (double)limit)) return 1;

    FILE* archive = fopen(path, "rb");
    if (archive == nullptr) {
        error_exit("fatal", "Cannot Open Database File For Database Trimming");
        return 1;
    }
    FILE* temp = fopen(TRIM_TEMP_PATH, "wb");
    if (temp == nullptr) {
        error_exit("fatal", "Cannot Open Temp File For Database Trimming");
        fclose(archive);
        return 1;
    }
    // Whole blocks go straight between the files and the buffers.
    setvbuf(archive, nullptr, _IOFBF, TRIM_BLOCK_SIZE);
    setvbuf(temp, nullptr, _IOFBF, TRIM_BLOCK_SIZE);

    int ok = fseeko(archive, (off_t)(size - limit), SEEK_SET) == 0;
    if (ok) {
        // Drop the partial line at the cut; end of file first keeps nothing.
        int c;
        do {
            c = getc(archive);
        } while (c != EOF && c != '\n');
        ok = !ferror(archive);
        if (ok && c == '\n') ok = copyRemainder(archive, temp);
    }
    fclose(archive);
    if (fflush(temp) != 0 || ferror(temp)) ok = 0;
    if (fclose(temp) != 0) ok = 0;

    if (!ok) {
        // A short write (a full disk) or a read error: keep the archive and
        // give the space of the unfinished copy back.
        DEBUGMSG("trim(%s): copy to " TRIM_TEMP_PATH " failed (errno %d), archive left untrimmed\n", path, errno);
        remove(TRIM_TEMP_PATH);
        return 1;
    }
    if (rename(TRIM_TEMP_PATH, path) != 0)
        DEBUGMSG("trim(%s): rename of " TRIM_TEMP_PATH " failed (errno %d), archive left untrimmed\n", path, errno);
    getfilesize(path);
    return 1;
}
