// Whether the file system named by a disk identity text is still mounted.
//
// The answer is 0 only when the mount table was read to its end without
// finding the mount point; whenever that cannot be decided the answer is 1,
// so a file system is never retired on a guess.
#include <fcntl.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfRows.h"
#include "acquisition/procParsers.h"
#include "base/procfs.h"
#include "base/readfile.h"
#include "base/tokens.h"

// The longest line of the mount table whose fields are read; of a longer
// line (option fields can run to thousands of characters) only its first
// MOUNT_LINE_SIZE - 1 characters are.
#define MOUNT_LINE_SIZE 8192
#define MOUNT_WORD_SIZE 512
// The most of the mount table that is read, its NUL included (some 50000
// mounts). A mount point beyond it cannot be decided.
#define MOUNT_TABLE_LIMIT (16u << 20)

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

// The length of the UTF-8 sequence of two to four bytes at p, or 0 when
// none begins there.
static size_t wideCharacterLength(const unsigned char* p) {
    size_t n = p[0] >= 0xc2 && p[0] <= 0xdf ? 2 : p[0] >= 0xe0 && p[0] <= 0xef ? 3 : p[0] >= 0xf0 && p[0] <= 0xf4 ? 4 : 0;
    for (size_t i = 1; i < n; ++i)
        if ((p[i] & 0xc0) != 0x80) return 0;
    return n;
}

// Whether the mount point of the mount table (decoded) is the one df
// printed as `word`. df prints a control character (a newline, a tab) as
// "?", and, in a UTF-8 locale, a wide control character (U+0085, U+2028)
// as U+FFFD; the mount table holds them as they are. A disk identity holds
// the mount point only up to its first blank (acquisition/dfRows.h), so
// "/mnt/my" stands for "/mnt/my disk".
static int sameMountPoint(const char* mounted, const char* word) {
    static const char kReplacement[] = "\xef\xbf\xbd";
    const unsigned char* m = (const unsigned char*)mounted;
    const unsigned char* w = (const unsigned char*)word;
    while (*w != '\0') {
        size_t wide;
        if (*m == *w) {
            ++m;
            ++w;
        } else if (*w == '?' && *m != '\0' && (*m < 0x20 || *m == 0x7f)) {
            ++m;
            ++w;
        } else if (strncmp((const char*)w, kReplacement, 3) == 0 && (wide = wideCharacterLength(m)) != 0) {
            m += wide;
            w += 3;
        } else {
            return 0;
        }
    }
    return *m == '\0' || *m == ' ';
}

int mountTableHas(const char* table, size_t length, const char* mountPoint) {
    char device[MOUNT_WORD_SIZE], mounted[MOUNT_LINE_SIZE];
    for (size_t start = 0; start < length;) {
        const char* line = table + start;
        const char* stop = static_cast<const char*>(memchr(line, '\n', length - start));
        size_t lineLength = (stop != nullptr ? (size_t)(stop - line) + 1 : length - start);
        start += lineLength;
        // The fields of a line end at its line break or a NUL byte; only
        // the first two matter.
        size_t view = lineLength < MOUNT_LINE_SIZE - 1 ? lineLength : MOUNT_LINE_SIZE - 1;
        const char* end = static_cast<const char*>(memchr(line, '\n', view));
        if (end != nullptr) view = (size_t)(end - line);
        end = static_cast<const char*>(memchr(line, '\0', view));
        if (end != nullptr) view = (size_t)(end - line);
        TextCursor fields = textCursor(line, view);
        if (readBoundedToken(&fields, TEXT_SPACE_BLANKS, TOKEN_SURPLUS_DROPPED, device, sizeof device) != 1 ||
            readBoundedToken(&fields, TEXT_SPACE_BLANKS, TOKEN_SURPLUS_DROPPED, mounted, sizeof mounted) != 1)
            continue;
        decodeOctalEscapes(mounted);
        if (sameMountPoint(mounted, mountPoint)) return 1;
    }
    return 0;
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
    FileText table = fileTextOver(nullptr, 0, MOUNT_TABLE_LIMIT);
    long got = readFileAt(AT_FDCWD, path, &table);
    int found = got != READ_FILE_NOT_OPENED && mountTableHas(table.text, table.length, word);
    // Undecided: the table was not read to its end.
    int undecided = got < 0 || table.cut;
    fileTextFree(&table);
    return (found || undecided) ? 1 : 0;
}
