#include "resources/rewrite.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdarg.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "resources/kinds.h"

// The whole new file, built in memory before anything is written.
struct FileText {
    char* data;
    size_t length;
    size_t capacity;
    bool failed;  // an allocation failed: the text is incomplete
};

static void appendText(FileText* text, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void appendText(FileText* text, const char* format, ...) {
    if (text->failed) return;
    va_list args, sizing;
    va_start(args, format);
    va_copy(sizing, args);
    int n = vsnprintf(nullptr, 0, format, sizing);
    va_end(sizing);
    size_t wanted = n >= 0 ? text->length + (size_t)n + 1 : 0;
    if (n >= 0 && wanted > text->capacity) {
        size_t grown = text->capacity < 4096 ? 4096 : text->capacity * 2;
        if (grown < wanted) grown = wanted;
        char* data = static_cast<char*>(realloc(text->data, grown));
        if (data != nullptr) {
            text->data = data;
            text->capacity = grown;
        }
    }
    if (n < 0 || wanted > text->capacity) {
        text->failed = true;
    } else {
        vsnprintf(text->data + text->length, text->capacity - text->length, format, args);
        text->length += (size_t)n;
    }
    va_end(args);
}

// Discovered process and disk instances are found again at the next start;
// everything else is written back.
static bool isDiscoveredInstance(const Link* link) {
    return familyOfLink(link) != nullptr && strcmp(link->Descriptor3, "-1") != 0;
}

static void appendDeclaration(FileText* text, const Link* link) {
    appendText(text, "BeginResourceInput\n");
    appendText(text, "\tFindObject (%.127s)\n", link->Descriptor0);
    appendText(text, "\tFindInstance (%.127s)\n", link->Descriptor1);
    appendText(text, "\tFindCounter (%.127s)\n", link->Descriptor2);
    appendText(text, "\tWindowSize -1.\n");
    appendText(text, "\tNameIs (%.127s)\n", link->NameIs);
    appendText(text, "\tAnalyticalMethod %d\n", link->AnalyticalMethod);
    appendText(text, "\tUpperLimitAbs %f\n", link->UpperLimitAbs);
    appendText(text, "\tUpperLimitCalc %f\n", link->UpperLimitCalc);
    appendText(text, "\tLowerLimitAbs %f\n", link->LowerLimitAbs);
    appendText(text, "\tLowerLimitCalc %f\n", link->LowerLimitCalc);
    appendText(text, "\tCulpritMarker (%.127s)\n", link->CulpritMarker);
    appendText(text, "EndResourceInput\n\n");
}

static void buildDeclarationFile(const Clasp* clasp, FileText* text) {
    time_t now = time(nullptr);
    char when[64];
    if (ctime_r(&now, when) == nullptr) snprintf(when, sizeof when, "?\n");
    appendText(text, "/** Updated on %s **/", when);
    appendText(text, "\nBeginResourceDeclaration\n\n");
    for (const Link* link = clasp->pFirstLink; link != nullptr; link = link->pNextLink)
        if (!isDiscoveredInstance(link)) appendDeclaration(text, link);
    appendText(text, "EndResourceDeclaration\n");
}

// Writes all of data at offset. False with errno set when any write fails.
static bool writeAllAt(int fd, const char* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pwrite(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;
            return false;
        }
        data += n;
        length -= (size_t)n;
        offset += n;
    }
    return true;
}

static bool readAllAt(int fd, char* data, size_t length, off_t offset) {
    while (length > 0) {
        ssize_t n = pread(fd, data, length, offset);
        if (n < 0 && errno == EINTR) continue;
        if (n <= 0) {
            if (n == 0) errno = EIO;  // the file shrank under us
            return false;
        }
        data += n;
        length -= (size_t)n;
        offset += n;
    }
    return true;
}

enum Route {
    ROUTE_DONE,         // the file holds the new text
    ROUTE_UNAVAILABLE,  // this way cannot be taken; the file is untouched
    ROUTE_FAILED,       // writing failed; the file is untouched (or restored)
};

// The new text goes into "<target>.new", which is renamed over the target
// once it is complete and on the disk, so that a full disk, a failed write or
// a crash leaves either the old file or the new one, never a cut one.
// The new file is created readable by its creator only, then given the old
// file's owner and group and then its mode, so it is at no time readable by
// anyone who could not read the old file. `old` is null when there is no old
// file: the new one then gets the mode a plain create gives.
static Route rewriteThroughNewFile(const char* target, const struct stat* old, const FileText* text, char* why,
                                   size_t whySize) {
    char temporary[PATH_MAX + 8];
    if ((size_t)snprintf(temporary, sizeof temporary, "%s.new", target) >= sizeof temporary) {
        snprintf(why, whySize, "its path leaves no room for \".new\"");
        return ROUTE_UNAVAILABLE;
    }
    mode_t createMode = old != nullptr ? (old->st_mode & 0700) : 0666;
    int flags = O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC;
    int fd = open(temporary, flags, createMode);
    if (fd < 0 && errno == EEXIST && unlink(temporary) == 0) fd = open(temporary, flags, createMode);
    if (fd < 0) {
        snprintf(why, whySize, "no new file can be created beside it (errno %d)", errno);
        return ROUTE_UNAVAILABLE;
    }

    Route route = ROUTE_DONE;
    if (old != nullptr) {
        struct stat made;
        bool chownNeeded = fstat(fd, &made) != 0 || made.st_uid != old->st_uid || made.st_gid != old->st_gid;
        if (chownNeeded && fchown(fd, old->st_uid, old->st_gid) != 0) {
            snprintf(why, whySize, "the new file cannot be given owner %u and group %u (errno %d)",
                     (unsigned)old->st_uid, (unsigned)old->st_gid, errno);
            route = ROUTE_UNAVAILABLE;
        } else if (fchmod(fd, old->st_mode & 07777) != 0) {
            snprintf(why, whySize, "the new file cannot be given mode %04o (errno %d)", (unsigned)(old->st_mode & 07777),
                     errno);
            route = ROUTE_UNAVAILABLE;
        }
    }
    if (route == ROUTE_DONE && !writeAllAt(fd, text->data, text->length, 0)) {
        snprintf(why, whySize, "writing the new file failed (errno %d)", errno);
        route = ROUTE_FAILED;
    }
    // On the disk before the rename, so that a power cut cannot leave the
    // new name on an empty file.
    if (route == ROUTE_DONE && fsync(fd) != 0) {
        snprintf(why, whySize, "writing the new file to the disk failed (errno %d)", errno);
        route = ROUTE_FAILED;
    }
    if (close(fd) != 0 && route == ROUTE_DONE) {
        snprintf(why, whySize, "closing the new file failed (errno %d)", errno);
        route = ROUTE_FAILED;
    }
    if (route == ROUTE_DONE && rename(temporary, target) != 0) {
        snprintf(why, whySize, "the new file cannot replace it (errno %d)", errno);
        route = ROUTE_UNAVAILABLE;
    }
    if (route != ROUTE_DONE) unlink(temporary);
    return route;
}

// Writes the new text over the open file itself, for files that no new file
// can replace. The old content is read first; room for a longer text is
// reserved before anything is overwritten, and when a write still fails the
// old content is put back, so that a full disk leaves the old file. A crash
// in the middle of the write can leave a mixed file: that protection needs a
// new file.
static Route rewriteInPlace(int fd, const FileText* text, char* why, size_t whySize) {
    struct stat st;
    if (fstat(fd, &st) != 0) {
        snprintf(why, whySize, "it cannot be examined (errno %d)", errno);
        return ROUTE_FAILED;
    }
    size_t oldLength = st.st_size > 0 ? (size_t)st.st_size : 0;
    char* old = static_cast<char*>(malloc(oldLength + 1));
    if (old == nullptr) {
        snprintf(why, whySize, "no memory for its %zu bytes", oldLength);
        return ROUTE_FAILED;
    }
    if (!readAllAt(fd, old, oldLength, 0)) {
        snprintf(why, whySize, "it cannot be read back (errno %d)", errno);
        free(old);
        return ROUTE_FAILED;
    }
    if (text->length > oldLength) {
        int r = fallocate(fd, FALLOC_FL_KEEP_SIZE, (off_t)oldLength, (off_t)(text->length - oldLength));
        // A file system that cannot reserve is written without the reservation.
        if (r != 0 && errno != EOPNOTSUPP && errno != ENOSYS) {
            snprintf(why, whySize, "no room for %zu more bytes (errno %d)", text->length - oldLength, errno);
            free(old);
            return ROUTE_FAILED;
        }
    }
    Route route = ROUTE_DONE;
    if (!writeAllAt(fd, text->data, text->length, 0) || ftruncate(fd, (off_t)text->length) != 0) {
        int error = errno;
        // The old content goes back into blocks the file already holds.
        bool restored = writeAllAt(fd, old, oldLength, 0) && ftruncate(fd, (off_t)oldLength) == 0;
        snprintf(why, whySize, "writing it in place failed (errno %d), %s", error,
                 restored ? "its previous content is back" : "and its previous content could not be put back");
        route = ROUTE_FAILED;
    }
    if (fsync(fd) != 0 && route == ROUTE_DONE) {
        snprintf(why, whySize, "writing it to the disk failed (errno %d)", errno);
        route = ROUTE_FAILED;
    }
    free(old);
    return route;
}

// The declaration file is replaced through a new file beside it (see
// rewriteThroughNewFile) where that can be done without changing what the
// file is: a file with more than one name (hard links) is written in place
// so that every name sees the new text, and where the directory takes no new
// entry, the name has no room for ".new" or the new file cannot be given the
// old one's owner, the file is written in place as well, and the log says
// so. A symbolic link stays: the file it leads to is rewritten. A file that
// may not be written, or that is not a regular file, is left alone.
// What keeps the rewrite from its usual way is said when it begins or
// changes (RewriteRun).
static void reportOutcome(RewriteRun* run, const char* format, ...) __attribute__((format(printf, 2, 3)));

static void reportOutcome(RewriteRun* run, const char* format, ...) {
    char outcome[sizeof run->lastOutcome];
    va_list args;
    va_start(args, format);
    vsnprintf(outcome, sizeof outcome, format, args);
    va_end(args);
    if (conditionBegins(&run->unusualOutcome) || strcmp(outcome, run->lastOutcome) != 0) DEBUGMSG("%s", outcome);
    copyField(run->lastOutcome, outcome, sizeof run->lastOutcome);
}

static void reportUsualOutcome(RewriteRun* run, const char* path) {
    if (conditionEnds(&run->unusualOutcome))
        DEBUGMSG("update_autoresource_file: %s is rewritten through a new file again\n", path);
    run->lastOutcome[0] = '\0';
}

int update_autoresource_file(RewriteRun* run, Clasp* clasp) {
    if (clasp == nullptr || clasp->ResourceText == nullptr) return 1;
    const char* path = clasp->ResourceText;
    FileText text = {nullptr, 0, 0, false};
    buildDeclarationFile(clasp, &text);
    if (text.failed) {
        reportOutcome(run, "update_autoresource_file: %s not rewritten: no memory for its text\n", path);
        free(text.data);
        return 1;
    }

    char why[256];
    why[0] = '\0';
    char target[PATH_MAX];
    int fd = -1;  // the file itself, for the in-place way
    Route route = ROUTE_UNAVAILABLE;
    if (realpath(path, target) != nullptr) {
        fd = open(target, O_RDWR | O_NOCTTY | O_NONBLOCK | O_CLOEXEC);
        struct stat st;
        if (fd < 0) {
            reportOutcome(run, "update_autoresource_file: %s not rewritten: it cannot be opened for writing (errno %d)\n", path,
                     errno);
        } else if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
            reportOutcome(run, "update_autoresource_file: %s not rewritten: it is not a regular file\n", path);
            close(fd);
            fd = -1;
        } else if (st.st_nlink > 1) {
            snprintf(why, sizeof why, "it has %lu hard links", (unsigned long)st.st_nlink);
        } else {
            route = rewriteThroughNewFile(target, &st, &text, why, sizeof why);
        }
    } else if (errno == ENOENT) {
        // No file: it is made afresh. Through a symbolic link whose target is
        // missing, the target is made and the link stays.
        struct stat st;
        if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode))
            snprintf(why, sizeof why, "it is a symbolic link to a missing file");
        else
            route = rewriteThroughNewFile(path, nullptr, &text, why, sizeof why);
        if (route == ROUTE_UNAVAILABLE) {
            fd = open(path, O_RDWR | O_CREAT | O_NOCTTY | O_NONBLOCK | O_CLOEXEC, 0666);
            if (fd < 0)
                reportOutcome(run, "update_autoresource_file: %s not rewritten: %s, and it cannot be created (errno %d)\n", path,
                         why, errno);
        }
    } else {
        reportOutcome(run, "update_autoresource_file: %s not rewritten: its path cannot be resolved (errno %d)\n", path, errno);
    }

    if (route == ROUTE_UNAVAILABLE && fd >= 0) {
        char inPlaceWhy[256];
        if (rewriteInPlace(fd, &text, inPlaceWhy, sizeof inPlaceWhy) == ROUTE_DONE)
            reportOutcome(run, "update_autoresource_file: %s rewritten in place: %s\n", path, why);
        else
            reportOutcome(run, "update_autoresource_file: %s not rewritten, the previous file stays: %s; %s\n", path, why,
                     inPlaceWhy);
    } else if (route == ROUTE_FAILED) {
        reportOutcome(run, "update_autoresource_file: %s not rewritten, the previous file stays: %s\n", path, why);
    }
    if (route == ROUTE_DONE) reportUsualOutcome(run, path);
    if (fd >= 0) close(fd);
    free(text.data);
    return 1;
}
