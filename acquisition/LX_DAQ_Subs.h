// Counters and enumeration of the acquisition layer: /proc and df.
#ifndef VATIX_ACQUISITION_LX_DAQ_SUBS_H
#define VATIX_ACQUISITION_LX_DAQ_SUBS_H

#include "acquisition/dfcapture.h"
#include "resources/kinds.h"
#include "resources/records.h"

#define NO_SAMPLE_THIS_CYCLE 155
#define DISK_ENTRY_SIZE 512

// How many disks that cannot be tracked a run remembers having logged.
#define UNTRACKABLE_REMEMBERED 64

// What the readers of disks keep over one run: the df captures' settings
// and memory, and the identities (64-bit hashes) of the disks that cannot be
// tracked and were already logged: discovery runs in every cycle, and one
// log line per disk is enough (beyond the table's size, further disks are
// logged at every cycle). All zero is a run's start.
struct DiskRun {
    DfCapture df;
    unsigned long long untrackableLogged[UNTRACKABLE_REMEMBERED];
    int untrackableCount;
};

// Reads the Link's counter (by its kind: resources/kinds.h) into its current sample, setting UpperLimitCalc from what
// was read, and marks the Link as read (SampleRead 1) from its first
// reading on. Returns 1 when a sample was read, NO_SAMPLE_THIS_CYCLE when
// none was: an object or counter that is not sampled, a file or df capture
// that cannot be read or parsed, no row of the disk, "-" figures, a limit
// that is not positive, or a null Link. The current sample then keeps its
// previous value.
int ReadRawData(DiskRun* disks, Link* link);
// The reader of the two file-system kinds: the Link's row of a fresh df
// capture (df -i when inodes is 1), its share used / (used + available) and
// the raw figures in the kind's unit. Returns 1, or NO_SAMPLE_THIS_CYCLE
// when the capture cannot be had or read, has no row of the disk, or
// shows "-" for its figures or its share.
int readLogicalDisk(DiskRun* disks, Link* link, const ResourceKind* kind, int inodes);
// The family of the file systems, which both file-system kinds share:
// instances from df (GetNumberOfdisks, Retrievedisks), named by their
// identity, retired when their mount point leaves the mount table
// (driveExists).
extern const KindFamily kDiskFamily;

// The per-cycle refresh before the samples are read; nothing needs
// refreshing. Returns 1.
int RefreshRawData(int pass);
// No process instances are discovered: both return 0 ("none") and write
// nothing.
int GetNumberOfPIDsPerProcess(const char* object, const char* instance);
int RetrievePIDsGivenProcess(const char* object, const char* instance, int count, int* pids);
// Takes a "df" capture (DfCaptureForReader: a fresh one, or the one the
// cycle shares); returns the number of its lines after the header (a
// wrapped row counts two; 0 for a header alone), or -1 when the capture was
// cut off or cut at its limit, cannot be opened or is empty.
int GetNumberOfdisks(DiskRun* disks);
// Takes a "df" capture as GetNumberOfdisks does and writes the identities
// of its disks, in order, into the n entries of DISK_ENTRY_SIZE
// characters; once the rows run out, the remaining entries repeat the last
// one. A disk whose identity is longer than an instance name holds
// (DISK_IDENTITY_MAX) is left out, with one log line per run. Returns n; 0 (entries untouched) when the
// capture has rows but none that can be tracked; -1 when the capture was
// cut off or cut at its limit, cannot be opened or read, or holds no row,
// or when n is not positive or entries is null.
int Retrievedisks(DiskRun* disks, int n, char* entries);
// Starts a new run: disks that cannot be tracked are logged again.
void forgetUntrackableDisks(DiskRun* disks);
// 1 when the file system whose identity is `instance` is mounted, or when
// that cannot be decided; 0 when its mount point is not in the mount table.
int driveExists(const char* instance);

#endif
