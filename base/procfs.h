// Where the agent finds /proc and the optional kernel header. The agent
// always reads the real files; tests point these at a fixture tree.
#ifndef VATIX_BASE_PROCFS_H
#define VATIX_BASE_PROCFS_H

#include <stddef.h>

// Builds the path of `relative` (such as "loadavg" or "1234/stat") under the
// proc root into out. Returns out.
char* procPath(char* out, size_t size, const char* relative);
// Path of the kernel header "/usr/src/linux/include/linux/tasks.h".
const char* tasksHeaderPath();

// Test seam: a root of null restores "/proc"; a header of null restores the
// real header path.
void setProcRootForTesting(const char* root);
void setTasksHeaderForTesting(const char* path);

#endif
