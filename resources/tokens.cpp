#include "resources/tokens.h"

#include "base/decimal.h"
#include "base/tokens.h"

int isTokenSpace(int c) { return isTextSpace(c, TEXT_SPACE_C); }

int readToken(FILE* stream, char* buffer, size_t size, size_t* length) {
    TextCursor cursor = streamCursor(stream);
    return readBoundedToken(&cursor, TEXT_SPACE_C, TOKEN_SURPLUS_DROPPED, buffer, size, length);
}

int readIntToken(FILE* stream, int* value) {
    char token[64];
    size_t whole = 0;
    if (readToken(stream, token, sizeof token, &whole) != 1) return -1;
    // A token that was cut is no number, whatever its first characters say.
    if (whole >= sizeof token) return 0;
    return parseWholeInt(token, whole, value);
}
