// Enumeration of mounted file systems from a capture of plain "df".
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfRows.h"
#include "acquisition/dfcapture.h"
#include "base/DEBUGMSG.h"

// Identities of disks that cannot be tracked and were already logged in
// this run, as 64-bit hashes: discovery runs in every cycle, and one log line
// per disk is enough. Beyond the table's size, further disks are logged at
// every cycle rather than remembered. Only the agent thread enumerates.
#define UNTRACKABLE_REMEMBERED 64
static unsigned long long untrackableLogged[UNTRACKABLE_REMEMBERED];
static int untrackableCount = 0;

void forgetUntrackableDisks() { untrackableCount = 0; }

static unsigned long long identityHash(const char* text, size_t n) {
    unsigned long long h = 14695981039346656037ull;  // FNV-1a
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)text[i]) * 1099511628211ull;
    return h;
}

// Logs, once per run, a disk that is not monitored because its identity is
// longer than an instance name holds.
static void noteUntrackable(const DfRow* row, size_t identityLength) {
    char identity[DISK_ENTRY_SIZE];
    dfRowIdentity(row, identity, sizeof identity);
    unsigned long long h = identityHash(row->name, row->nameLength) ^ identityHash(row->mount, row->mountLength);
    for (int i = 0; i < untrackableCount; ++i)
        if (untrackableLogged[i] == h) return;
    if (untrackableCount < UNTRACKABLE_REMEMBERED) untrackableLogged[untrackableCount++] = h;
    DEBUGMSG("Retrievedisks: the disk %s%s is not monitored: its identity has %d characters, more than the %d "
             "an instance name holds\n",
             identity, identityLength >= sizeof identity ? "..." : "", (int)identityLength, DISK_IDENTITY_MAX);
}

// A capture that was killed may be half of one; one cut at its limit ends
// in rows that are not df's (a df that prints without end): neither gives
// disks.
static int givesNoDisks(int captured) { return captured == DF_CAPTURE_CUT_OFF || captured == DF_CAPTURE_TOO_LONG; }

int GetNumberOfdisks() {
    int retval = RunDfCapture(0, "disk discovery");
    if (givesNoDisks(retval)) return -1;
    DEBUGMSG(" before 10 fopen(../tempdata/VorelDisks.txt) retval=%d\n", retval);
    FileText capture = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    int read = dfReadCaptureFile(DISK_CAPTURE_PATH, &capture);
    DEBUGMSG(" after  10 fopen(../tempdata/VorelDisks.txt)\n");
    // What a read that failed left counts as the capture.
    int lines = read != 0 ? dfCaptureLines(capture.text, capture.length) : 0;
    fileTextFree(&capture);
    return read != 0 ? lines - 1 : -1;
}

int Retrievedisks(int n, char* entries) {
    if (givesNoDisks(RunDfCapture(0, "disk discovery"))) return -1;
    DEBUGMSG(" before 11 fopen(../tempdata/VorelDisks.txt)\n");
    FileText capture = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    int read = dfReadCaptureFile(DISK_CAPTURE_PATH, &capture);
    DEBUGMSG(" after  11 fopen(../tempdata/VorelDisks.txt)\n");
    const char* text = capture.text;
    size_t length = capture.length;
    size_t offset = 0;
    if (read != 1 || n <= 0 || entries == nullptr || !dfSkipHeader(text, length, &offset)) {
        fileTextFree(&capture);
        return -1;
    }
    int rows = 0, filled = 0;
    DfRow row;
    while (filled < n && dfNextRow(text, length, &offset, &row)) {
        ++rows;
        size_t identityLength = dfRowIdentity(&row, nullptr, 0);
        if (identityLength > DISK_IDENTITY_MAX) {
            noteUntrackable(&row, identityLength);
            continue;
        }
        dfRowIdentity(&row, entries + (size_t)filled * DISK_ENTRY_SIZE, DISK_ENTRY_SIZE);
        ++filled;
    }
    fileTextFree(&capture);
    if (rows == 0) return -1;
    if (filled == 0) return 0;
    // The capture is exhausted (wrapped rows count two lines, and a disk
    // may be unmounted between the two captures): repeat the last row,
    // which the discovery recognises as already present.
    for (int i = filled; i < n; ++i)
        memcpy(entries + (size_t)i * DISK_ENTRY_SIZE, entries + (size_t)(filled - 1) * DISK_ENTRY_SIZE, DISK_ENTRY_SIZE);
    return n;
}
