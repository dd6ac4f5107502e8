// Enumeration of mounted file systems from a capture of plain "df".
#include <stdio.h>
#include <stdlib.h>
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfcapture.h"
#include "agent/DEBUGMSG.h"

// Longest file-system name, number run or mount point kept from one row.
#define DF_FIELD_MAX 511

// Skips the header line of the capture. Returns 1, or -1 when the file ends
// before the header's line break.
static int skipLine(FILE* capture) {
    int c;
    while ((c = getc(capture)) != EOF)
        if (c == '\n') return 1;
    return -1;
}

// Reads one white-space delimited field, cut to DF_FIELD_MAX characters (the
// rest of a longer field is dropped). Returns 1, or 0 when the field is
// missing (end of file).
static int readField(FILE* capture, char* out) {
    out[0] = '\0';
    if (fscanf(capture, " %511[^ \t\n\v\f\r]", out) != 1) return 0;
    int rest = fscanf(capture, "%*[^ \t\n\v\f\r]");
    (void)rest;
    return 1;
}

// Reads one row as file-system name, the run of figures (blanks, digits and
// '%', which may begin on the next line when df wrapped a long name) and
// mount point. Returns 1 for a complete row, 0 when the capture ended first,
// 2 for a line that is no file-system row (no figures after the name).
static int readDiskRow(FILE* capture, char* name, char* mount) {
    char figures[DF_FIELD_MAX + 1];
    if (!readField(capture, name)) return 0;
    int got = fscanf(capture, " %511[ 0123456789%]", figures);
    if (got == EOF) return 0;
    if (got != 1) return 2;
    int rest = fscanf(capture, "%*[ 0123456789%]");
    (void)rest;
    return readField(capture, mount);
}

// Drops the rest of the current line.
static void skipRestOfLine(FILE* capture) {
    int c;
    while ((c = getc(capture)) != EOF && c != '\n') {
    }
}

int GetNumberOfdisks() {
    int retval = RunDfCapture(0, "disk discovery");
    if (retval == DF_CAPTURE_CUT_OFF) return -1;  // killed: maybe half a capture
    DEBUGMSG(" before 10 fopen(../tempdata/VorelDisks.txt) retval=%d\n", retval);
    FILE* capture = fopen(DISK_CAPTURE_PATH, "r");
    DEBUGMSG(" after  10 fopen(../tempdata/VorelDisks.txt)\n");
    if (capture == nullptr) return -1;
    // Lines, counting a last line that lacks its line break; an empty
    // capture (df missing or failing) gives -1.
    int lines = 0, c, last = '\n';
    while ((c = getc(capture)) != EOF) {
        if (c == '\n') ++lines;
        last = c;
    }
    if (last != '\n') ++lines;
    fclose(capture);
    return lines - 1;
}

int Retrievedisks(int n, char* entries) {
    if (RunDfCapture(0, "disk discovery") == DF_CAPTURE_CUT_OFF) return -1;  // killed: maybe half a capture
    DEBUGMSG(" before 11 fopen(../tempdata/VorelDisks.txt)\n");
    FILE* capture = fopen(DISK_CAPTURE_PATH, "r");
    DEBUGMSG(" after  11 fopen(../tempdata/VorelDisks.txt)\n");
    if (capture == nullptr) return -1;
    if (n <= 0 || entries == nullptr || skipLine(capture) != 1) {
        fclose(capture);
        return -1;
    }
    char name[DF_FIELD_MAX + 1], mount[DF_FIELD_MAX + 1];
    int rows = 0;
    for (int i = 0; i < n;) {
        char* entry = entries + (size_t)i * DISK_ENTRY_SIZE;
        int got = readDiskRow(capture, name, mount);
        if (got == 2) {
            skipRestOfLine(capture);  // passed over; the entry takes the next row
            continue;
        }
        ++i;
        if (got == 1) {
            snprintf(entry, DISK_ENTRY_SIZE, "%s %s", name, mount);
            ++rows;
            skipRestOfLine(capture);
        } else if (rows > 0) {
            // The capture is exhausted: repeat the last row, which the
            // discovery recognises as already present.
            memcpy(entry, entry - DISK_ENTRY_SIZE, DISK_ENTRY_SIZE);
        } else {
            break;
        }
    }
    fclose(capture);
    return rows > 0 ? n : -1;
}
