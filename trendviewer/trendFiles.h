// Deletion of trend files and culprit reports.
#ifndef VATIX_TRENDVIEWER_TRENDFILES_H
#define VATIX_TRENDVIEWER_TRENDFILES_H

#include "resources/records.h"

int deleteTrendFiles(Clasp* clasp);
void deleteTrendFilesSynchronized(Clasp* clasp);
int deleteResourceTrendFiles(Link* link);
void deleteResourceTrendFilesSynchronized(Link* link);

#endif
