#include "base/procfs.h"

#include <stdio.h>

#include "base/fields.h"

// The agent reads the real /proc and kernel header. Tests may point both at a
// fixture tree; the roots are kept in fixed fields and copied with a bound.
static const char kRealProcRoot[] = "/proc";
static const char kRealTasksHeader[] = "/usr/src/linux/include/linux/tasks.h";

static char procRoot[512] = "/proc";
static char tasksHeader[512] = "/usr/src/linux/include/linux/tasks.h";

char* procPath(char* out, size_t size, const char* relative) {
    if (out == nullptr || size == 0) return out;
    snprintf(out, size, "%s/%s", procRoot, relative ? relative : "");
    return out;
}

const char* tasksHeaderPath() { return tasksHeader; }

void setProcRootForTesting(const char* root) {
    copyField(procRoot, root ? root : kRealProcRoot, sizeof procRoot);
}

void setTasksHeaderForTesting(const char* path) {
    copyField(tasksHeader, path ? path : kRealTasksHeader, sizeof tasksHeader);
}
