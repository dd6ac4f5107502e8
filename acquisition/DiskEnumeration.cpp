// Enumeration of mounted file systems from a capture of plain "df".
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"
#include "acquisition/dfRows.h"
#include "acquisition/dfcapture.h"
#include "base/DEBUGMSG.h"
#include "base/fields.h"
#include "base/hash.h"

void forgetUntrackableDisks(DiskRun* disks) { disks->untrackableCount = 0; }

// Logs, once per run, a disk that is not monitored because its identity is
// longer than an instance name holds.
static void noteUntrackable(DiskRun* disks, const DfRow* row, size_t identityLength) {
    char identity[DISK_ENTRY_SIZE];
    dfRowIdentity(row, identity, sizeof identity);
    unsigned long long h = textHash(row->name, row->nameLength) ^ textHash(row->mount, row->mountLength);
    for (int i = 0; i < disks->untrackableCount; ++i)
        if (disks->untrackableLogged[i] == h) return;
    if (disks->untrackableCount < UNTRACKABLE_REMEMBERED)
        disks->untrackableLogged[disks->untrackableCount++] = h;
    DEBUGMSG("Retrievedisks: the disk %s%s is not monitored: its identity has %d characters, more than the %d "
             "an instance name holds\n",
             identity, identityLength >= sizeof identity ? "..." : "", (int)identityLength, DISK_IDENTITY_MAX);
}

// A capture that was killed may be half of one; one cut at its limit ends
// in rows that are not df's (a df that prints without end): neither gives
// disks.
static int givesNoDisks(int captured) { return captured == DF_CAPTURE_CUT_OFF || captured == DF_CAPTURE_TOO_LONG; }

int GetNumberOfdisks(DiskRun* disks) {
    const char* path = DISK_CAPTURE_PATH;
    int retval = DfCaptureForReader(&disks->df, 0, "disk discovery", &path);
    if (givesNoDisks(retval)) return -1;
    DEBUGTRACE(" before 10 fopen(%s) retval=%d\n", path, retval);
    FileText capture = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    int read = dfReadCaptureFile(path, &capture);
    DEBUGTRACE(" after  10 fopen(%s)\n", path);
    // What a read that failed left counts as the capture.
    int lines = read != 0 ? dfCaptureLines(capture.text, capture.length) : 0;
    fileTextFree(&capture);
    return read != 0 ? lines - 1 : -1;
}

int Retrievedisks(DiskRun* disks, int n, char* entries) {
    const char* path = DISK_CAPTURE_PATH;
    if (givesNoDisks(DfCaptureForReader(&disks->df, 0, "disk discovery", &path))) return -1;
    DEBUGTRACE(" before 11 fopen(%s)\n", path);
    FileText capture = fileTextOver(nullptr, 0, DF_CAPTURE_TEXT_LIMIT);
    int read = dfReadCaptureFile(path, &capture);
    DEBUGTRACE(" after  11 fopen(%s)\n", path);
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
            noteUntrackable(disks, &row, identityLength);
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

static int countDisks(DiskRun* disks, const Link*) { return GetNumberOfdisks(disks); }

static int listDisks(DiskRun* disks, const Link*, int n, char* entries) { return Retrievedisks(disks, n, entries); }

// An entry is terminated within its DISK_ENTRY_SIZE characters;
// Descriptor1 keeps its first 127.
static void identifyDisk(Link* work, const char* entry) {
    copyField(work->Descriptor3, "-2", sizeof work->Descriptor3);
    copyField(work->Descriptor1, entry, sizeof work->Descriptor1);
}

static int diskPresent(const Link* instance) { return driveExists(instance->Descriptor1); }

static_assert(DISK_ENTRY_SIZE == KIND_ENTRY_SIZE, "a disk entry is one entry of a family's list");

const KindFamily kDiskFamily = {
    countDisks,
    listDisks,
    identifyDisk,
    diskPresent,
    1,
    "\n\nThere is a problem with retrieving the number of disks ",
    "for %s at point A. \n",
    "for process %s at point B.",
    "\n\nSevere err processing this disk link.\n\n",
    "\n\nProblem processing this disk link (not severe).\n\n",
    "Retrievedisks returned error code %d\n",
};
