#include "resources/tokens.h"

#include <errno.h>
#include <limits.h>
#include <stdlib.h>
#include <string.h>

int isTokenSpace(int c) {
    return c == ' ' || c == '\t' || c == '\n' || c == '\v' || c == '\f' || c == '\r';
}

int readToken(FILE* stream, char* buffer, size_t size, size_t* length) {
    if (size > 0) buffer[0] = '\0';
    int c = getc(stream);
    while (c != EOF && isTokenSpace(c)) c = getc(stream);
    if (c == EOF) return -1;
    size_t n = 0, whole = 0;
    while (c != EOF && !isTokenSpace(c)) {
        if (n + 1 < size) buffer[n++] = (char)c;
        ++whole;
        c = getc(stream);
    }
    if (length != nullptr) *length = whole;
    if (c != EOF) ungetc(c, stream);
    if (size > 0) buffer[n] = '\0';
    return 1;
}

int readIntToken(FILE* stream, int* value) {
    char token[64];
    size_t whole = 0;
    if (readToken(stream, token, sizeof token, &whole) != 1) return -1;
    // A token that was cut or holds a NUL byte is no number, whatever its
    // first characters say.
    if (whole == 0 || whole != strlen(token)) return 0;
    char* end = nullptr;
    errno = 0;
    long v = strtol(token, &end, 10);
    if (end == token || *end != '\0' || errno == ERANGE || v < INT_MIN || v > INT_MAX) return 0;
    *value = (int)v;
    return 1;
}
