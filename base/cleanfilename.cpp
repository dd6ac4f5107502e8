/*
 * Both copiers take their characters from one mapping, so the bounded form writes the same bytes
 * as the unbounded one until it cuts.
 */
#include "base/cleanfilename.h"

static char fileSafeChar(char c) {
    switch (c) {
        case '/': case ':': case ' ': case '*': case '?':
        case '"': case '>': case '<': case '|':
            return '_';
        default:
            return c;
    }
}

int cleanfilename(const char* source, char* destination) {
    for (;; ++source, ++destination) {
        char c = fileSafeChar(*source);
        *destination = c;
        if (c == '\0') break;
    }
    return 1;
}

int cleanfilenameBounded(const char* source, char* destination, size_t size) {
    if (size == 0) return 0;
    size_t n = 0;
    // With size 4, "a/bcd" becomes "a_b" and the result is 0.
    for (; source[n] != '\0' && n + 1 < size; ++n) destination[n] = fileSafeChar(source[n]);
    destination[n] = '\0';
    return source[n] == '\0';
}
