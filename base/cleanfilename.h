// The file-safe form of a text: the form in which an instance name becomes
// part of a trend-file name, and in which two disk identities are compared.
#ifndef VATIX_BASE_CLEANFILENAME_H
#define VATIX_BASE_CLEANFILENAME_H

#include <stddef.h>

// Copies source into destination (room for strlen(source) + 1), replacing
// each of / : space * ? " > < | by '_'. Every other byte, non-ASCII bytes
// included, is copied unchanged, so a text in UTF-8 stays UTF-8 (those nine
// characters never occur inside a multi-byte sequence). Returns 1.
int cleanfilename(const char* source, char* destination);

// The same into a buffer of size bytes: at most size - 1 bytes and a NUL.
// Returns 1 when the whole text fitted, 0 when it was cut (or size is 0, when
// nothing is written).
int cleanfilenameBounded(const char* source, char* destination, size_t size);

#endif
