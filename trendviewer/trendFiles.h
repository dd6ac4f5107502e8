// Deletion of trend files and culprit reports.
#ifndef VATIX_TRENDVIEWER_TRENDFILES_H
#define VATIX_TRENDVIEWER_TRENDFILES_H

#include "resources/records.h"

// Removes every file of the Clasp's data home directory whose name ends in
// ".cul", "BM.ini" or ".gnp" and does not begin with '.'. Returns 1 (also
// for a missing or unreadable directory), or the error number when the
// directory cannot be listed for want of memory or file descriptors (then
// logged and reported as a fatal event).
int deleteTrendFiles(Clasp* clasp);
// deleteTrendFiles under the trend-file lock (without it when the take
// fails); a failure is logged.
void deleteTrendFilesSynchronized(Clasp* clasp);
// Removes the trend files of one resource, as prediction/trendNames.h
// places and names them: only files of the directory where they lie, never
// elsewhere; nothing for a resource whose NameIs holds a '/'. Returns 1, or
// the error number as deleteTrendFiles does.
int deleteResourceTrendFiles(Link* link);
// deleteResourceTrendFiles under the trend-file lock; a failure is logged.
void deleteResourceTrendFilesSynchronized(Link* link);

#endif
