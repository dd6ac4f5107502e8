// Deletion of trend files and culprit reports: all of them at start-up and
// shutdown, one resource's when that resource leaves the chain.
//
// The directory is listed and names are compared as plain text; no command
// interpreter runs, so no character of a name means more than itself. Files
// are removed relative to the open directory, so the length of the
// directory's path takes no part.
#include "trendviewer/trendFiles.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdio.h>
#include <string.h>
#include <unistd.h>

#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "bridge/events.h"
#include "prediction/trendNames.h"
#include "trendviewer/trendViewer.h"

#define TREND_PREFIX_SIZE 8192

// Reports an operation that could not run for want of a system resource and
// returns its error number.
static int reportFailure(const char* operation, int error) {
    char message[256];
    snprintf(message, sizeof message, "%s cannot list the data directory: error %d = 0x%08x", operation, error,
             (unsigned)error);
    DEBUGMSG("\n%s\n\n", message);
    reportFatalToHost("fatal", message);
    DEBUGMSG("%s() returning %d\n", operation, error);
    return error;
}

// Opens a directory for listing. A missing or unreadable directory holds no
// files to remove (*dir stays null, result 1); only a lack of memory or file
// descriptors is an error (its number is returned).
static int openListing(const char* path, DIR** dir) {
    *dir = opendir(path);
    if (*dir != nullptr) return 1;
    int error = errno;
    if (error == EMFILE || error == ENFILE || error == ENOMEM) return error;
    return 1;
}

static int endsWith(const char* name, const char* ending) {
    size_t n = strlen(name), m = strlen(ending);
    return n >= m && strcmp(name + n - m, ending) == 0;
}

int deleteTrendFiles(Clasp* clasp) {
    if (clasp == nullptr || clasp->DataHomeDirectory == nullptr) return 1;
    DIR* dir = nullptr;
    int opened = openListing(clasp->DataHomeDirectory, &dir);
    if (opened != 1) return reportFailure("deleteTrendFiles", opened);
    if (dir == nullptr) return 1;
    int fd = dirfd(dir);
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir)) {
        const char* name = entry->d_name;
        if (name[0] == '.') continue;
        // Of the ".ini" files only the plot scripts ("...BM.ini") are ours: the
        // data directory conventionally also holds the agent's configuration
        // file (AutoConfig.ini), which must survive a start and a stop.
        // A trend file's ".new" file is left only by a run that was killed
        // while it wrote it.
        if (endsWith(name, ".cul") || endsWith(name, "BM.ini") || endsWith(name, ".gnp") ||
            endsWith(name, "BM.ini.new") || endsWith(name, ".gnp.new"))
            unlinkat(fd, name, 0);
    }
    closedir(dir);
    return 1;
}

int deleteResourceTrendFiles(Link* link) {
    if (link == nullptr || link->pClasp == nullptr || link->pClasp->DataHomeDirectory == nullptr) return 1;

    char instance[LINK_TEXT_SIZE], name[LINK_TEXT_SIZE];
    copyField(instance, link->Descriptor1, sizeof instance);
    copyField(name, link->NameIs, sizeof name);

    // The directory where the writer put the resource's files and the
    // beginning their names share. A resource whose name would lead out of
    // that directory (a '/' in its NameIs) has no trend files: the writer
    // refuses it, and so nothing is removed for it. A prefix longer than any
    // path the system can open names no file.
    char directory[TREND_PREFIX_SIZE], namePrefix[TREND_PREFIX_SIZE];
    if (!locateTrendFiles(link->pClasp->DataHomeDirectory, name, instance, directory, sizeof directory, namePrefix,
                          sizeof namePrefix))
        return 1;

    DIR* dir = nullptr;
    int opened = openListing(directory, &dir);
    if (opened != 1) return reportFailure("deleteResourceTrendFiles", opened);
    if (dir == nullptr) return 1;
    int fd = dirfd(dir);
    for (struct dirent* entry = readdir(dir); entry != nullptr; entry = readdir(dir))
        if (isTrendFileOf(entry->d_name, namePrefix)) unlinkat(fd, entry->d_name, 0);
    closedir(dir);
    return 1;
}

void deleteTrendFilesSynchronized(Clasp* clasp) {
    // Without the lock (the agent is stopping, or a viewer kept it) the
    // deletion goes ahead all the same.
    int locked = trendViewerLockFiles();
    int result = deleteTrendFiles(clasp);
    DEBUGMSG("deleteTrendFilesSynchronized() deleteTrendFiles returned %d = 0x%08x\n", result, (unsigned)result);
    if (locked == 0) trendViewerUnlockFiles();
    if (result != 1) {
        DEBUGMSG("Failure of deleteTrendFiles. Error Code %d...exiting.\n", result);
        DEBUGMSG("deleteTrendFilesSynchronized() after failure\n");
    }
}

void deleteResourceTrendFilesSynchronized(Link* link) {
    int locked = trendViewerLockFiles();
    int result = deleteResourceTrendFiles(link);
    if (locked == 0) trendViewerUnlockFiles();
    if (result != 1) DEBUGMSG("Failure of deleteResourceTrendFiles. Error Code %d.\n", result);
}
