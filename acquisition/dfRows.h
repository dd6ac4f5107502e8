// The rows of a df capture and the identity of a disk: the one reading of a
// df row that discovery (Retrievedisks), sampling (ReadRawData for
// "LogicalDisk") and the mount check (driveExists) share, so that all three
// see a file system under the same identity.
//
// A capture is df's standard output: a header line, then one row per file
// system with the columns file-system name, size, used, available, use
// percentage and mount point, separated by blanks. A name too long for its
// column stands alone on its line and the other columns follow on the next
// one, indented. A figure column holds digits, or "-" where df has no
// figure (the inode columns of btrfs, for instance); the percentage holds
// digits with a '%', or "-". The mount point is taken up to its first
// blank: "/mnt/my disk" is seen as "/mnt/my" by all three readers.
//
// The disk identity is the name and the mount point joined by one blank
// ("%s %s"), as in "/dev/hda1 /boot".
//
// Everything here but dfReadCaptureFile is pure: text in, result out.
#ifndef VATIX_ACQUISITION_DFROWS_H
#define VATIX_ACQUISITION_DFROWS_H

#include <stddef.h>

#include "base/readfile.h"

// The longest identity an instance name (Descriptor1, 127 characters and a
// NUL) holds whole. A disk with a longer identity cannot be tracked: cut, it
// would match no row and name no mount point.
#define DISK_IDENTITY_MAX 127

// One row of a capture. The texts point into the capture and are not
// NUL-terminated.
struct DfRow {
    const char* name;
    size_t nameLength;
    const char* mount;  // the mount point up to its first blank
    size_t mountLength;
    int figuresKnown;   // 1 when size, used and available are all numbers
    int percentageKnown;  // 0 when the percentage is "-": df found no share
    long long size, used, available;  // 0 where unknown; saturated at LLONG_MAX
};

// The most of a capture that is read, its NUL included: 16 MiB, some 150000
// rows. Rows beyond it are not seen.
#define DF_CAPTURE_TEXT_LIMIT (16u << 20)

// Reads the capture file at path whole into *capture (a buffer made with a
// limit of DF_CAPTURE_TEXT_LIMIT; fileTextFree releases it). A capture
// longer than its limit is kept up to its last whole line there.
// Returns 1 when read; 0 when it does not open (the text is empty); -1 when
// a read failed (the text holds what was read before).
int dfReadCaptureFile(const char* path, FileText* capture);

// The number of lines of a capture, a last line without its line break
// included.
int dfCaptureLines(const char* text, size_t length);

// The offset of the first row: just past the header's line break.
// Returns 1 with *offset set, or 0 when the capture has no line break.
int dfSkipHeader(const char* text, size_t length, size_t* offset);

// Reads the next row at or after *offset, passing over lines that are no
// row (messages, blank lines, a row cut short). Returns 1 with *row filled
// and *offset just past the row's last line, or 0 at the end of the text
// (*offset = length).
int dfNextRow(const char* text, size_t length, size_t* offset, DfRow* row);

// Writes the row's identity into out (size bytes, at most size - 1
// characters and a NUL; nothing when size is 0). Returns the length of the
// whole identity, which exceeds size - 1 when it was cut.
size_t dfRowIdentity(const DfRow* row, char* out, size_t size);

// The mount point of a disk identity: its second blank-separated word, into
// out (size bytes, cut to size - 1 characters). Returns 1, or 0 (out empty)
// when the text has no second word and so names no mount point (the
// cleaned form of an identity, "_Total").
int diskIdentityMountPoint(const char* identity, char* out, size_t size);

#endif
