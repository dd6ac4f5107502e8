// The machine's mount table as tests that run the real df see it. Mount
// points and device names may hold blanks, newlines, backslashes or
// brackets (a USB stick labelled "Backup (old)"); df prints such names
// differently from /proc/mounts, which escapes them in octal. A test that
// compares the real df with the real table wants neither to depend on what
// the machine has mounted.
#ifndef VATIX_TESTS_SUPPORT_MOUNTS_H
#define VATIX_TESTS_SUPPORT_MOUNTS_H

#include <string>
#include <vector>

struct MountEntry {
    std::string source, mountPoint;  // decoded: "\040" is a blank again
};

// The mounts of /proc/self/mountinfo, in its order.
std::vector<MountEntry> readMountInfo();

// True when the name holds a byte outside letters, digits and / . _ - + : = @ ,
bool isOddMountName(const std::string& name);

// Gives this process a mount table without odd names: when the table has
// any, the process moves to a private mount namespace of its own (which
// needs CAP_SYS_ADMIN) and detaches the odd mounts there; the machine's
// table is untouched. Returns "" on success, else why not (the caller
// skips). The namespace lasts for the rest of the process.
std::string usePlainMountTable();

#endif
