// Archive trimming.
#ifndef VATIX_ACQUISITION_TRIM_H
#define VATIX_ACQUISITION_TRIM_H

// Once the archive at path is more than a tenth above maxfilesizeinMB
// (a negative maximum counts as 0), cuts it back to its newest whole lines
// of at most that size, through the file "temp". Returns 1 whatever
// happened: on a failure the archive stays as it was, and the failure is
// reported (a fatal event or a log line) when it begins.
int trim(const char* path, int maxfilesizeinMB);
// The size of the file in bytes, or -1 when path is null or the file
// cannot be examined (reported as a fatal event when that begins).
long long getfilesize(const char* path);

#endif
