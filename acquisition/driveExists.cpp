// Whether the file system named by a disk identity text is still mounted.
//
// The answer is 0 only when the mount table was read to its end without
// finding the mount point; whenever that cannot be decided the answer is 1,
// so a file system is never retired on a guess.
#include <stdio.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfRows.h"
#include "base/procfs.h"

#define MOUNT_LINE_SIZE 8192
#define MOUNT_WORD_SIZE 512

// Copies the next blank-separated field of *cursor into out (bounded) and
// advances the cursor. 0 when there is no further field.
static int nextField(const char** cursor, char* out, size_t size) {
    const char* p = *cursor;
    while (*p == ' ' || *p == '\t') ++p;
    if (*p == '\0' || *p == '\n') return 0;
    size_t n = 0;
    while (*p != '\0' && *p != ' ' && *p != '\t' && *p != '\n') {
        if (n + 1 < size) out[n++] = *p;
        ++p;
    }
    out[n] = '\0';
    *cursor = p;
    return 1;
}

// The mount table writes blanks, tabs, newlines and backslashes in a mount
// point as three-digit octal escapes ("\040"); decode them in place.
static void decodeOctalEscapes(char* text) {
    char* out = text;
    for (const char* in = text; *in != '\0';) {
        if (in[0] == '\\' && in[1] >= '0' && in[1] <= '3' && in[2] >= '0' && in[2] <= '7' && in[3] >= '0' &&
            in[3] <= '7') {
            *out++ = (char)(((in[1] - '0') << 6) | ((in[2] - '0') << 3) | (in[3] - '0'));
            in += 4;
        } else {
            *out++ = *in++;
        }
    }
    *out = '\0';
}

// A disk identity holds the mount point only up to its first blank
// (acquisition/dfRows.h), so "/mnt/my" stands for "/mnt/my disk".
static int sameMountPoint(const char* mounted, const char* word) {
    if (strcmp(mounted, word) == 0) return 1;
    size_t n = strlen(word);
    return strncmp(mounted, word, n) == 0 && mounted[n] == ' ';
}

int driveExists(const char* instance) {
    if (instance == nullptr) return 1;
    if (strcmp(instance, "_Total") == 0) return 1;

    // The mount point, as the disk's identity was formed from its df row; a
    // text that is no identity names no mount point, which cannot be
    // decided.
    char word[MOUNT_WORD_SIZE];
    if (!diskIdentityMountPoint(instance, word, sizeof word)) return 1;

    char path[1024];
    procPath(path, sizeof path, "mounts");
    FILE* mounts = fopen(path, "r");
    if (mounts == nullptr) return 1;

    // Lines are read whole (option fields can run to thousands of
    // characters); only the first two fields matter.
    char line[MOUNT_LINE_SIZE];
    char device[MOUNT_WORD_SIZE], mountPoint[MOUNT_LINE_SIZE];
    int found = 0;
    int atLineStart = 1;
    while (!found && fgets(line, sizeof line, mounts) != nullptr) {
        int lineStart = atLineStart;
        atLineStart = strchr(line, '\n') != nullptr;
        if (!lineStart) continue;  // the tail of an overlong line
        const char* p = line;
        if (!nextField(&p, device, sizeof device) || !nextField(&p, mountPoint, sizeof mountPoint)) continue;
        decodeOctalEscapes(mountPoint);
        found = sameMountPoint(mountPoint, word);
    }
    int undecided = !found && ferror(mounts);
    fclose(mounts);
    return (found || undecided) ? 1 : 0;
}
