/*
 * Splits text into tokens through one cursor that hides whether characters come from a stream or
 * from memory. readBoundedToken copies a token by way of cursorGet and cursorUnget, and
 * cursorFindLabel repeats it until a label turns up. cursorNextWord scans memory directly and
 * moves the same offset, so the two ways of reading can be mixed on one text.
 */
#include "base/tokens.h"

#include <ctype.h>
#include <string.h>

int isTextSpace(int c, TextSpace space) {
    if (c == EOF) return 0;
    switch (space) {
        case TEXT_SPACE_BLANKS:
            return c == ' ' || c == '\t';
        case TEXT_SPACE_LINE:
            return c == ' ' || c == '\t' || c == '\v' || c == '\f' || c == '\r';
        case TEXT_SPACE_C:
            return c == '\n' || isTextSpace(c, TEXT_SPACE_LINE);
        case TEXT_SPACE_LOCALE:
            return isspace(c) != 0;
    }
    return 0;
}

TextCursor streamCursor(FILE* stream) { return TextCursor{stream, nullptr, 0, 0}; }

TextCursor textCursor(const char* text, size_t length) {
    return TextCursor{nullptr, text, text != nullptr ? length : 0, 0};
}

int cursorGet(TextCursor* cursor) {
    if (cursor->stream != nullptr) return getc(cursor->stream);
    if (cursor->offset >= cursor->length) return EOF;
    // Without the cast, a byte 0xFF would equal EOF where char is signed and end the text early.
    return (unsigned char)cursor->text[cursor->offset++];
}

void cursorUnget(TextCursor* cursor, int c) {
    if (c == EOF) return;
    if (cursor->stream != nullptr) ungetc(c, cursor->stream);
    else if (cursor->offset > 0) --cursor->offset;
}

int readBoundedToken(TextCursor* cursor, TextSpace space, TokenSurplus surplus, char* buffer, size_t size,
                     size_t* whole) {
    if (size > 0) buffer[0] = '\0';
    int c = cursorGet(cursor);
    while (isTextSpace(c, space)) c = cursorGet(cursor);
    if (c == EOF) return -1;
    size_t n = 0, length = 0;
    while (c != EOF && !isTextSpace(c, space)) {
        // One byte stays free for the NUL. With size 4, "abcdef" stores "abc"; the surplus "def"
        // is dropped (*whole is 6) or becomes the next token (*whole is 3).
        if (n + 1 < size) {
            buffer[n++] = (char)c;
        } else if (surplus == TOKEN_SURPLUS_CONTINUES && size > 1) {
            break;  // (a buffer without room for one character drops all)
        }
        ++length;
        c = cursorGet(cursor);
    }
    // Here c is the separator, the first surplus character or EOF, which cursorUnget ignores.
    cursorUnget(cursor, c);
    if (size > 0) buffer[n] = '\0';
    if (whole != nullptr) *whole = length;
    return 1;
}

int cursorNextWord(TextCursor* cursor, TextSpace space, const char** word, size_t* n) {
    if (cursor->stream != nullptr) return 0;
    const char* text = cursor->text;
    size_t p = cursor->offset;
    while (p < cursor->length && isTextSpace((unsigned char)text[p], space)) ++p;
    if (p >= cursor->length) {
        cursor->offset = p;
        return 0;
    }
    size_t start = p;
    while (p < cursor->length && !isTextSpace((unsigned char)text[p], space)) ++p;
    *word = text + start;
    *n = p - start;
    cursor->offset = p;
    return 1;
}

int cursorFindLabel(TextCursor* cursor, TextSpace space, TokenSurplus surplus, const char* label, char* buffer,
                    size_t size) {
    // Cut tokens are compared, so with TOKEN_SURPLUS_DROPPED size must be at least the label's
    // length plus 2 to tell it from a longer token beginning alike.
    while (readBoundedToken(cursor, space, surplus, buffer, size) == 1)
        if (strcmp(buffer, label) == 0) return 1;
    return 0;
}
