/*
 * Copies at most size - 1 bytes, with memmove so that src may overlap dst.
 */
#include "base/fields.h"

#include <string.h>

void copyField(char* dst, const char* src, unsigned long size) {
    if (size == 0) return;
    if (src == nullptr) {
        dst[0] = '\0';
        return;
    }
    unsigned long n = strnlen(src, size - 1);
    memmove(dst, src, n);
    dst[n] = '\0';
}
