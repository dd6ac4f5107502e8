/*
 * Copies a string one character at a time, turning path separators, wildcards and spaces into
 * underscores.
 */
#include "prediction/cleanfilename.h"

int cleanfilename(const char* source, char* destination) {
    for (;; ++source, ++destination) {
        char c = *source;
        switch (c) {
            case '/': case ':': case ' ': case '*': case '?':
            case '"': case '>': case '<': case '|':
                c = '_';
                break;
            default:
                break;
        }
        *destination = c;
        // Tested after the store, so the terminator is copied too.
        if (c == '\0') break;
    }
    return 1;
}
