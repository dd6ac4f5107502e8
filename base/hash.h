// A cheap 64-bit hash of a text (FNV-1a), for remembering which texts were
// already seen without keeping the texts themselves.
#ifndef VATIX_BASE_HASH_H
#define VATIX_BASE_HASH_H

#include <stddef.h>
#include <stdint.h>

inline uint64_t textHash(const char* text, size_t n) {
    uint64_t h = 14695981039346656037ull;
    for (size_t i = 0; i < n; ++i) h = (h ^ (unsigned char)text[i]) * 1099511628211ull;
    return h;
}

#endif
