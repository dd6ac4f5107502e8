// Archive trimming.
#ifndef VATIX_ACQUISITION_TRIM_H
#define VATIX_ACQUISITION_TRIM_H

int trim(const char* path, int maxfilesizeinMB);
long long getfilesize(const char* path);

#endif
