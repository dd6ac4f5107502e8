#include "trendviewer/trendFiles.h"
// Placeholder until its issue builds it: succeeds and does nothing.
int deleteTrendFiles(Clasp*) { return 1; }
void deleteTrendFilesSynchronized(Clasp*) {}
int deleteResourceTrendFiles(Link*) { return 1; }
void deleteResourceTrendFilesSynchronized(Link*) {}
