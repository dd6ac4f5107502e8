/*
 * Reads decimal integers through a single digit loop over a cursor, so streams and texts in memory
 * saturate alike. parseDecimal turns the cursor's offset into a byte count, and parseWholeInt
 * compares that count with the length to refuse trailing characters.
 */
#include "base/decimal.h"

#include <limits.h>

int readDecimal(TextCursor* cursor, TextSpace space, long long* value, int* overflow) {
    int c = cursorGet(cursor);
    while (isTextSpace(c, space)) c = cursorGet(cursor);
    int negative = 0;
    if (c == '+' || c == '-') {
        negative = c == '-';
        c = cursorGet(cursor);
    }
    if (c < '0' || c > '9') {
        cursorUnget(cursor, c);
        return 0;
    }
    // The magnitude is gathered up to the bound of its sign and held there.
    const unsigned long long limit = negative ? (unsigned long long)LLONG_MAX + 1 : (unsigned long long)LLONG_MAX;
    unsigned long long magnitude = 0;
    int held = 0;
    for (; c >= '0' && c <= '9'; c = cursorGet(cursor)) {
        unsigned digit = (unsigned)(c - '0');
        // Tested before multiplying, so the magnitude cannot wrap. For a positive number at
        // 922337203685477580, a digit 7 still fits exactly, while 8 sets held; later digits are
        // then consumed but not added.
        if (held || magnitude > (limit - digit) / 10) {
            held = 1;
            continue;
        }
        magnitude = magnitude * 10 + digit;
    }
    cursorUnget(cursor, c);
    if (held) magnitude = limit;
    // The magnitude of LLONG_MIN does not fit a long long, so it is mapped directly instead of
    // negated.
    if (negative) *value = magnitude > (unsigned long long)LLONG_MAX ? LLONG_MIN : -(long long)magnitude;
    else *value = (long long)magnitude;
    if (overflow != nullptr) *overflow = held;
    return 1;
}

size_t parseDecimal(const char* text, size_t length, TextSpace space, long long* value, int* overflow) {
    TextCursor cursor = textCursor(text, length);
    return readDecimal(&cursor, space, value, overflow) == 1 ? cursor.offset : 0;
}

int parseWholeInt(const char* text, size_t length, int* value) {
    // Leading white space must be refused here because readDecimal would skip it.
    if (length == 0 || isTextSpace((unsigned char)text[0], TEXT_SPACE_C)) return 0;
    long long v = 0;
    int overflow = 0;
    if (parseDecimal(text, length, TEXT_SPACE_C, &v, &overflow) != length) return 0;
    if (overflow || v < INT_MIN || v > INT_MAX) return 0;
    *value = (int)v;
    return 1;
}

int clampToInt(long long value) {
    if (value > INT_MAX) return INT_MAX;
    if (value < INT_MIN) return INT_MIN;
    return (int)value;
}
