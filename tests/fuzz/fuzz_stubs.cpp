// Fixed enumeration results for the fuzz targets: two file systems, one of
// them twice (as after a wrapped df row), and no processes.
#include <string.h>

#include "acquisition/LX_DAQ_Subs.h"

int GetNumberOfdisks() { return 3; }

int Retrievedisks(int n, char* entries) {
    const char* rows[] = {"/dev/hda1 /", "/dev/hda2 /boot", "/dev/hda2 /boot"};
    for (int i = 0; i < n; ++i) strncpy(entries + (size_t)i * DISK_ENTRY_SIZE, rows[i < 3 ? i : 2], DISK_ENTRY_SIZE - 1);
    return n;
}

int GetNumberOfPIDsPerProcess(const char*, const char*) { return 0; }
int RetrievePIDsGivenProcess(const char*, const char*, int, int*) { return 0; }
